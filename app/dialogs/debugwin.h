// debugwin: the debug window TDebug, which shows the diagnostic lines.
#pragma once

#include "diagnostics/Diagnostics.h"

#include <QPlainTextEdit>
#include <QWidget>

class IniStore;
class QAction;

// The read-only memo of the debug window: a double-click empties it.
class TDebugMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
Q_SIGNALS:
    void doubleClicked();
protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override;
};

// A modeless window holding one memo `dwindow`; closing only hides it, and diagnostics stay on.
// Its placement lives in the window-storage section "Debug".
class TDebug : public QWidget, private IDebugMemo {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 1900;
    static constexpr int kMaxHeight = 1024;
    static constexpr int kShowMaxHeight = 1028;   // the cut applied when the window is shown

    explicit TDebug(IniStore &placementStore, QWidget *parent = nullptr);

    TDebugMemo *dwindow = nullptr;
    QAction *Copy1 = nullptr;
    QAction *Paste1 = nullptr;
    QAction *SelectAll1 = nullptr;
    QAction *CopyAll1 = nullptr;
    QAction *ClearAll1 = nullptr;

    // Characters the memo holds, as counted by the trimming.
    [[nodiscard]] int WinDiagLen() const { return m_winDiagLen; }

    // A first showing needs this much room beside the main window to go there rather than over it.
    static constexpr int kMinBesideWidth = 320;
    static constexpr int kMinBesideHeight = 160;

    // Shows the window; `bringForward` also raises it above the others and gives it the focus (the
    // menu command). Asked while the main window is still on its way to the screen, it follows
    // that window, so it never starts beneath it.
    void Present(bool bringForward);

    // Moves pending diagnostic text (ending in CR LF) into the memo.
    void MoveText(const QString &buff);
    void ClearAll();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void AppendLines(const QString &text) override;
    [[nodiscard]] QString Text() const override;
    void SetText(const QString &text) override;
    void ScrollToEnd() override;
    bool handleKey(QKeyEvent *e);
    void savePlacement();
    void placeOnScreen();
    void present(bool bringForward, bool deferred);

    IniStore &m_store;
    int m_winDiagLen = 0;
    bool m_placed = false;   // a stored placement or a first showing has placed the window
};
