// The build's protections at run time: a fortified call given a size larger
// than its buffer, or a write over a function's stack guard, ends the program
// at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr std::size_t kOverrun = 64;

// snprintf told that a 4-byte array holds `size` bytes: the fortified call
// compares that with the array's size, although it writes only one byte.
[[gnu::noipa]] void fortified_call_overrun(std::size_t size) {
    char small[4];
    std::snprintf(small, size, "%s", "");
    asm volatile("" : : "r"(small) : "memory");
}

// memset through a pointer the compiler cannot see through, so no fortified
// check applies: only the guard checked on return catches it.
[[gnu::noipa]] void stack_overrun(std::size_t size) {
    char small[4];
    void* (*volatile set)(void*, int, std::size_t) = std::memset;
    set(small, 'x', size);
    asm volatile("" : : "r"(small) : "memory");
}

struct Protection {
    const char* name;
    void (*overrun)(std::size_t size);
    const char* message;  // what the C library prints before it aborts
};

void PrintTo(const Protection& row, std::ostream* out) { *out << row.name; }

const Protection kProtections[] = {
    {"FortifiedCall", fortified_call_overrun, "buffer overflow detected"},
    {"StackGuard", stack_overrun, "stack smashing detected"},
};

#ifdef _WIN32
// libssp writes its message to the console, not to standard error, and ends
// the program with a trap (ud2). The filter lets it end there, with the trap's
// code, rather than wait in a crash report or a debugger. Without the
// protections the overruns end otherwise: not at all, or by an access violation.
LONG WINAPI end_at_once(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
#endif

class HardeningDeathTest : public testing::TestWithParam<Protection> {};

TEST_P(HardeningDeathTest, OverrunEndsTheProgram) {
#ifndef TARVO_HARDENED
    GTEST_SKIP() << "built with TARVO_HARDENING=OFF";
#endif
    const Protection& row = GetParam();
#ifdef _WIN32
    SetUnhandledExceptionFilter(end_at_once);
    EXPECT_EXIT(row.overrun(kOverrun), testing::ExitedWithCode(static_cast<int>(EXCEPTION_ILLEGAL_INSTRUCTION)), "");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(row.overrun(kOverrun), row.message);
#endif
}

INSTANTIATE_TEST_SUITE_P(Rows, HardeningDeathTest, testing::ValuesIn(kProtections),
                         [](const testing::TestParamInfo<Protection>& row) { return std::string(row.param.name); });

}  // namespace
