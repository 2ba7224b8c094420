#include "TarvolinApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace {

// An exception nobody can handle: terminate runs while it is the current exception.
[[noreturn]] void failHard()
{
    try {
        throw std::runtime_error("disk gone");
    } catch (...) {
        std::terminate();
    }
}

TEST(CrashHandlerDeathTest, TerminateReportsTheErrorBeforeTheProgramEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            InstallCrashHandler();
            SetCrashReporter([](const QString &report) {
                std::fprintf(stderr, "reported: %s\n", report.toUtf8().constData());
            });
            failHard();
        },
        "reported: Unhandled Error; disk gone - std::runtime_error\n"
        "Unhandled Error; disk gone - std::runtime_error");
}

} // namespace
