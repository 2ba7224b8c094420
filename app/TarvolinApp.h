// TarvolinApp: the application object, which keeps exceptions from crossing the event loop, and
// the last-resort handler for errors that end the program.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

// Routes an exception that escapes an event handler to the "Unhandled Application Error" handler
// instead of letting it unwind through Qt.
class TarvolinApplication : public QApplication {
    Q_OBJECT
public:
    using ErrorHandler = std::function<void(const QString &message)>;

    TarvolinApplication(int &argc, char **argv);

    // Application.OnException: gets the exception's message. Without a handler the exception
    // ends the program through the terminate handler.
    void SetErrorHandler(ErrorHandler handler) { m_onException = std::move(handler); }

    bool notify(QObject *receiver, QEvent *event) override;

private:
    ErrorHandler m_onException;
};

// The message and the class name of an exception, for the reports.
struct ExceptionInfo {
    QString message;
    QString className;
};
[[nodiscard]] ExceptionInfo DescribeException(const std::exception_ptr &e);

// Installs the terminate handler. When the program is about to end through std::terminate it
// hands the report line to `reporter` (which logs it and writes the log file out), prints it on
// standard error and aborts.
using CrashReporter = std::function<void(const QString &report)>;
void InstallCrashHandler();
void SetCrashReporter(CrashReporter reporter);
// The report line: "Unhandled Error; " + message + " - " + class name.
[[nodiscard]] QString CrashReportLine(const ExceptionInfo &info);
