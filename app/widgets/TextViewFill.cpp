// TextViewFill: the parts of a long text go in at the view's end, each ended at a line break.
#include "TextViewFill.h"

#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QPlainTextEdit>

#include <algorithm>

namespace {

constexpr qsizetype kPartChars = qsizetype(64) * 1024;
constexpr qint64 kTurnMs = 25;   // the most one turn of the event loop spends filling

} // namespace

TTextViewFill::TTextViewFill(QPlainTextEdit &view, QObject *parent) : QObject(parent), m_view(view)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
}

int TTextViewFill::Percent() const
{
    return m_text.isEmpty() ? 100 : int(m_at * 100 / m_text.size());
}

void TTextViewFill::Start(QString text, std::function<void(int)> progress, std::function<void()> done)
{
    Stop();
    if (text.size() <= kAtOnceChars) {
        m_view.setPlainText(text);
        if (done)
            done();
        return;
    }
    m_view.clear();
    m_view.document()->setUndoRedoEnabled(false);   // a read-only view keeps no history of its fill
    m_text = std::move(text);
    m_at = 0;
    m_progress = std::move(progress);
    m_done = std::move(done);
    step();   // the first part is there at once, so the view shows the message's start
    if (m_at < m_text.size())
        m_timer.start();
}

void TTextViewFill::Stop()
{
    m_timer.stop();
    m_text = QString();   // the copy of a big text goes with the fill
    m_at = 0;
    m_progress = nullptr;
    m_done = nullptr;
}

void TTextViewFill::Finish()
{
    if (!Filling())
        return;
    m_timer.stop();
    QTextCursor cursor(m_view.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(m_text).sliced(m_at).toString());
    const std::function<void()> done = std::move(m_done);
    Stop();
    if (done)
        done();
}

void TTextViewFill::step()
{
    QElapsedTimer turn;
    turn.start();
    QTextCursor cursor(m_view.document());
    cursor.movePosition(QTextCursor::End);
    while (m_at < m_text.size() && turn.elapsed() < kTurnMs) {
        qsizetype end = std::min(m_text.size(), m_at + kPartChars);
        if (end < m_text.size()) {
            // At a line break, unless the line is longer than a part; never inside a pair.
            if (const qsizetype lf = m_text.lastIndexOf(u'\n', end - 1); lf >= m_at)
                end = lf + 1;
            else if (m_text.at(end - 1).isHighSurrogate())
                --end;
        }
        cursor.insertText(QStringView(m_text).sliced(m_at, end - m_at).toString());
        m_at = end;
    }
    if (m_at < m_text.size()) {
        if (m_progress)
            m_progress(Percent());
        return;
    }
    m_timer.stop();
    const std::function<void()> done = std::move(m_done);
    Stop();
    if (done)
        done();
}
