// SequenceFile: the ".ctl" file that numbers the archived messages of a mailbox (NewMailSeq).
#pragma once

#include "store/SavedHeaders.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

class SequenceFile {
public:
    // A message-pumping wait between attempts (sysDelay in the program; tests do not sleep).
    using WaitFn = std::function<void(int ms)>;
    // A random number below the bound.
    using RandomFn = std::function<quint32(quint32 bound)>;
    // The highest sequence number already used (from the index and saved headers).
    using HighestFn = std::function<qint32()>;

    // Another program holds the file only while it advances it; a short wait between attempts
    // takes the file as soon as it is let go, so a program archiving busily never starves the
    // other into stand-in numbers. Ten seconds in all before a stand-in.
    static constexpr int OpenAttempts = 1000;
    static constexpr int RetryWaitMs = 10;
    static constexpr qint32 FallbackBase = 0x100000;    // 1,048,576
    static constexpr quint32 FallbackRange = 0x6400000; // 104,857,600

    SequenceFile(QString fileName, LogFn log, WaitFn wait, RandomFn random = {});

    // Called when the file holds 0 or no number, so the file is repaired instead of giving
    // random numbers for ever.
    void SetHighestUsed(HighestFn highest) { m_highest = std::move(highest); }

    // The number for the message being archived; advances the file. When the file cannot be
    // opened (locked for all attempts) or written, a random number from FallbackBase on is
    // returned and nothing is stored, so the next call tries the file again. When the numbers
    // are used up (the file, or the highest number used, at the 32-bit top) 0 is returned and
    // the file is left as it is: numbers never wrap round to ones already used.
    [[nodiscard]] qint32 NewMailSeq();

    // The number at the start of the file's first 32 bytes, past a Unicode byte-order mark and
    // leading blanks; 0 when there is none, Exhausted when it is too large to advance.
    [[nodiscard]] static qint32 ParseSequence(QByteArrayView head);
    static constexpr qint32 Exhausted = -1;

    [[nodiscard]] const QString &FileName() const { return m_fileName; }

private:
    qint32 fallback();

    QString m_fileName;
    LogFn m_log;
    WaitFn m_wait;
    RandomFn m_random;
    HighestFn m_highest;
};
