#include "diagnostics/Diagnostics.h"

#include "diagnostics/DailyLogWriter.h"

#include <QLocale>
#include <QTime>

using namespace Qt::Literals::StringLiterals;

Diagnostics::Diagnostics(TimeText timeText) : m_timeText(std::move(timeText))
{
    if (!m_timeText)
        m_timeText = [] { return QLocale().toString(QTime::currentTime(), QLocale::LongFormat); };
}

void Diagnostics::AddDebug(const QString &info)
{
    if (!m_debugflag)
        return;
    QString line = info;
    line.replace(QChar(u'\0'), u' ');   // a NUL from a server reply would cut the text short
    m_buffDiags += line;
    m_buffDiags += u"\r\n"_s;
    if (m_writer && m_saveLog && m_saveLog()) {
        try {
            m_writer->WriteLine(line);
        } catch (...) {
            // a failing log file must not stop the program; the line is still pending
        }
    }
}

void Diagnostics::AddDebugTime(const QString &info)
{
    if (!m_debugflag)
        return;
    AddDebug(m_timeText() + u" - "_s + info);
}

QString Diagnostics::TakePending()
{
    QString text = std::exchange(m_buffDiags, {});
    if (!m_debugflag)
        text.clear();
    return text;
}

void MoveDebugText(IDebugMemo &memo, int &winDiagLen, const QString &buff)
{
    const int n = int(buff.size());
    if (n == 0)
        return;
    if (qint64(winDiagLen) + n <= kDebugWindowMax) {
        QString text = buff;
        if (text.endsWith(u"\r\n"_s))
            text.chop(2);
        memo.AppendLines(text);
        winDiagLen += n;
    } else {
        const int k = kDebugWindowTrim - n;
        if (k > kDebugWindowMinKeep) {
            // The memo's last line has no line end of its own: it gets one before the new lines.
            QString whole = memo.Text();
            if (!whole.isEmpty() && !whole.endsWith(u"\r\n"_s))
                whole += u"\r\n"_s;
            QString kept = whole.right(k);
            const qsizetype cr = kept.indexOf(u'\r');
            kept = cr >= 0 ? kept.sliced(cr) : QString();   // start at a line end
            memo.SetText(kept + buff);
            winDiagLen = n + int(kept.size());
        } else {
            memo.SetText(buff);
            winDiagLen = n;
        }
    }
    memo.ScrollToEnd();
}
