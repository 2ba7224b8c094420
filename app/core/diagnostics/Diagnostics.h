// Diagnostics: the program's debug lines (AddDebug, AddDebugTime), their way to the log file and
// to the debug window.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class DailyLogWriter;

// Collects diagnostic lines while diagnostics are on (`debugflag`): each line goes into the
// pending text `BuffDiags`, which the one-second timer moves into the debug window, and into the
// daily log file when saving the log is on. Nothing is recorded while diagnostics are off.
// Credentials the session registers are masked unless the user turned password display on.
class Diagnostics {
public:
    using TimeText = std::function<QString()>;   // the time of day as shown to the user

    explicit Diagnostics(TimeText timeText = {});

    [[nodiscard]] bool debugflag() const { return m_debugflag; }
    // Turning diagnostics on or off tells OnDebugflagChanged, so work already running (an open
    // mailbox session) follows at once.
    void setDebugflag(bool on)
    {
        if (std::exchange(m_debugflag, on) != on && OnDebugflagChanged)
            OnDebugflagChanged(on);
    }
    std::function<void(bool on)> OnDebugflagChanged;

    // The log writer (not owned; null for none) and whether "Save Log to Disk" is ticked.
    void SetLogWriter(DailyLogWriter *writer) { m_writer = writer; }
    void SetSaveLog(std::function<bool()> saveLog) { m_saveLog = std::move(saveLog); }

    // One line; CR LF is added.
    void AddDebug(const QString &info);
    // The time of day, " - " and the line.
    void AddDebugTime(const QString &info);

    [[nodiscard]] const QString &BuffDiags() const { return m_buffDiags; }
    // Empties the pending text; returns it when diagnostics are on, else nothing.
    [[nodiscard]] QString TakePending();

    // Password display (`DisPwFlag`): on once the user has had passwords shown.
    void SetShowPasswords(bool show) { m_showPasswords = show; }
    [[nodiscard]] bool ShowPasswords() const { return m_showPasswords; }

private:
    TimeText m_timeText;
    bool m_debugflag = false;
    QString m_buffDiags;
    DailyLogWriter *m_writer = nullptr;
    std::function<bool()> m_saveLog;
    bool m_showPasswords = false;
};

// What the debug window's memo offers to the trimming below. Text crosses this interface with
// CR LF line ends, the way the character count is kept.
class IDebugMemo {
public:
    virtual ~IDebugMemo() = default;
    virtual void AppendLines(const QString &text) = 0;   // no final line end
    [[nodiscard]] virtual QString Text() const = 0;      // a memo shows no final line end
    virtual void SetText(const QString &text) = 0;       // a final line end starts no empty line
    virtual void ScrollToEnd() = 0;
};

inline constexpr int kDebugWindowMax = 100000;    // characters the window may hold
inline constexpr int kDebugWindowTrim = 80000;    // what a trim leaves, new text included
inline constexpr int kDebugWindowMinKeep = 2000;  // keep no old text when less than this would stay

// Moves the pending text `buff` (ending in CR LF) into the memo, trimming old text so the memo
// holds at most about kDebugWindowMax characters; `winDiagLen` counts what the memo holds.
void MoveDebugText(IDebugMemo &memo, int &winDiagLen, const QString &buff);
