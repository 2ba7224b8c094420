/*
 * Keeps exceptions from unwinding through Qt's event dispatch and reports those that end the
 * program. notify catches whatever a receiver throws and hands its message to the error handler
 * when one is set. DescribeException rethrows a stored exception to get its text and demangled
 * type name. InstallCrashHandler makes onTerminate the terminate handler, which passes the
 * CrashReportLine to the reporter from SetCrashReporter, writes it to standard error and aborts.
 */
#include "TarvolinApp.h"

#include "ExceptionText.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// The one process-wide place a terminate handler can reach; set by the main window.
CrashReporter &crashReporter()
{
    static CrashReporter reporter;
    return reporter;
}

QString demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    &std::free);
    // If demangling fails, the raw mangled name is used.
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

[[noreturn]] void onTerminate()
{
    const ExceptionInfo info = DescribeException(std::current_exception());
    const QString line = CrashReportLine(info);
    try {
        if (crashReporter())
            crashReporter()(line);
    } catch (...) {
        // nothing more can be done; the line still goes to standard error
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::abort();
}

} // namespace

TarvolinApplication::TarvolinApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TarvolinApplication::notify(QObject *receiver, QEvent *event)
{
    if (!m_onException)
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        m_onException(DescribeException(std::current_exception()).message);
    }
    // An event whose handler threw counts as not handled.
    return false;
}

ExceptionInfo DescribeException(const std::exception_ptr &e)
{
    if (!e)
        return {u"No exception"_s, {}};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return {ExceptionText(ex), demangle(typeid(ex).name())};
    } catch (...) {
        const std::type_info *t = abi::__cxa_current_exception_type();
        // A non-std exception still reports its type through the ABI's current exception type,
        // when there is one.
        return {u"Unknown exception"_s, t ? demangle(t->name()) : QString()};
    }
}

void InstallCrashHandler()
{
    std::set_terminate(&onTerminate);
}

void SetCrashReporter(CrashReporter reporter)
{
    crashReporter() = std::move(reporter);
}

QString CrashReportLine(const ExceptionInfo &info)
{
    return u"Unhandled Error; "_s + info.message + u" - "_s + info.className;
}
