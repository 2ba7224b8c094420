// TextViewFill: fills a text view with a long plain text a part at a time from the event loop,
// so the window answers while a big message goes into its view.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QPlainTextEdit;

class TTextViewFill : public QObject {
public:
    // A text up to this many characters is set at once: its layout takes no noticeable time.
    static constexpr qsizetype kAtOnceChars = qsizetype(512) * 1024;

    explicit TTextViewFill(QPlainTextEdit &view, QObject *parent = nullptr);

    // Replaces the view's text by `text`. A short text is set before this returns (`done` runs
    // then too); a long one goes in by parts, each turn of the event loop adding what fits in a
    // few milliseconds, `progress` told the percent filled after each turn and `done` at the end.
    void Start(QString text, std::function<void(int percent)> progress, std::function<void()> done);
    // No more parts go in: the view keeps what it holds, and `done` is not called.
    void Stop();
    // The rest goes in now (Save As and Print take the whole text), and `done` runs.
    void Finish();
    [[nodiscard]] bool Filling() const { return m_timer.isActive(); }
    [[nodiscard]] int Percent() const;

private:
    void step();

    QPlainTextEdit &m_view;
    QString m_text;
    qsizetype m_at = 0;
    QTimer m_timer;
    std::function<void(int)> m_progress;
    std::function<void()> m_done;
};
