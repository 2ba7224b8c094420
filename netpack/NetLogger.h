// NetLogger: the components' logger; a component hands it lines for the options it has.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

enum TLogOption { loDestEvent, loDestFile, loDestOutDebug, loSslErr, loSslInfo, loSslDevel,
                  loProtSpecErr, loProtSpecInfo, loProtSpecDump };

// Receives the log lines of the components it is attached to, for the options it has.
class TNetLogger {
public:
    using TLogEvent = std::function<void(QObject *sender, TLogOption option, const QString &msg)>;

    quint32 LogOptions = 0;                 // bit (1 << option) per option
    TLogEvent OnLog;

    [[nodiscard]] bool HasOption(TLogOption option) const { return (LogOptions & (1u << option)) != 0; }
    void SetOption(TLogOption option, bool on)
    {
        LogOptions = on ? LogOptions | (1u << option) : LogOptions & ~(1u << option);
    }
    void DoDebugLog(QObject *sender, TLogOption option, const QString &msg) const
    {
        if (HasOption(option) && OnLog)
            OnLog(sender, option, msg);
    }
};
