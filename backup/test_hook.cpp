/*
 * Holds one process-wide hook in an atomic pointer; test_point calls it when one is set and
 * otherwise does nothing.
 */
#include "backup/test_hook.h"

#include <atomic>

namespace backup {
namespace {

std::atomic<void (*)(const char*)> hook{nullptr};

}  // namespace

void set_test_hook(void (*new_hook)(const char* point)) { hook.store(new_hook); }

void test_point(const char* point) {
    if (const auto called = hook.load()) called(point);
}

}  // namespace backup
