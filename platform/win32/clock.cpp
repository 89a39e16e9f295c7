/*
 * Reads local time and turns it into a DateTime, adding milliseconds as a fraction of a day.
 */
#include "platform/clock.h"

#include <windows.h>

namespace platform {
namespace {

class SystemClock final : public Clock {
public:
    DateTime now() const override {
        SYSTEMTIME local{};
        GetLocalTime(&local);
        // For example, 500 ms adds about 0.0000058 of a day.
        return encode({local.wYear, local.wMonth, local.wDay}, {local.wHour, local.wMinute, local.wSecond}) +
               local.wMilliseconds / 86400000.0;
    }
};

}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace platform
