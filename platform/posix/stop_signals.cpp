/*
 * Routes SIGINT and SIGTERM to one caller-given function through a lock-free atomic pointer, so
 * the installed handler only loads a pointer before calling it; the caller's function then runs in
 * signal context.
 */
#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

std::atomic<void (*)(int)> handler{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);

void forward(int signal) {
    if (const auto on_stop = handler.load()) on_stop(signal);
}

}  // namespace

void catch_stop_signals(void (*on_stop)(int signal)) {
    handler.store(on_stop);
    struct sigaction action{};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART a blocking call cut short by the signal fails with EINTR instead of
    // resuming, so the run can notice the stop.
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::string signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
    }
}

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
