/*
 * Checks two things about exception reporting. Once the crash handler is installed, an exception
 * that reaches terminate has its text passed to the reporter before the process ends.
 * ExceptionText, CurrentExceptionText and DescribeException also give one trimmed message for a
 * POP3, an SMTP and a standard exception. The death test runs its body in a child process and
 * matches that child's stderr, while the table test rethrows each stored exception to reach the
 * helpers that need a catch.
 */
#include "TarvolinApp.h"

#include "ExceptionText.h"
#include "Pop3Prot.h"
#include "SmtpProt.h"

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
    // The threadsafe style runs the death test's body in a freshly started copy of the test
    // program, so the handler and reporter are installed in that child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern wants the reporter's line first, then a second line with the same text, both
    // from the child's stderr.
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

// Every report of an exception (status line, debug window, crash report) shows the same text:
// the client's own message, trimmed, whatever the exception's kind.
TEST(ExceptionText, OneTextForEveryKind)
{
    // Each row keeps its exception as an exception_ptr so one loop can rethrow any kind; the texts
    // carry CR/LF or blanks to show trimming, so " no sender " must come back as "no sender".
    const struct {
        const char *name;
        std::exception_ptr e;
        QString text, className;
    } rows[] = {
        {"POP3 client", std::make_exception_ptr(Pop3Exception(QStringLiteral("-ERR gone away\r\n"))),
         QStringLiteral("-ERR gone away"), QStringLiteral("Pop3Exception")},
        {"SMTP client", std::make_exception_ptr(SmtpException(QStringLiteral(" no sender "))),
         QStringLiteral("no sender"), QStringLiteral("SmtpException")},
        {"standard", std::make_exception_ptr(std::runtime_error("disk gone\n")), QStringLiteral("disk gone"),
         QStringLiteral("std::runtime_error")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            std::rethrow_exception(r.e);
        } catch (const std::exception &e) {
            EXPECT_EQ(ExceptionText(e), r.text);
            EXPECT_EQ(CurrentExceptionText(), r.text);
        }
        // DescribeException works on the stored pointer itself, outside any catch.
        const ExceptionInfo info = DescribeException(r.e);
        EXPECT_EQ(info.message, r.text);
        EXPECT_EQ(info.className, r.className);
    }
    // An int is no std::exception, so CurrentExceptionText falls back to its fixed text.
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(CurrentExceptionText(), QStringLiteral("unknown error"));
    }
}
