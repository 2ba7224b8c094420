// MainFormMailboxView: the mailbox session's view of the main window (IMailboxView).
#pragma once

#include "WaitCursor.h"
#include "MailboxView.h"

#include <QElapsedTimer>

#include <functional>
#include <optional>

class TMainForm;
class HeaderListModel;
class IMessageBoxes;
class MailboxSession;
class QAction;

// What the mailbox view needs of the main window beyond its public face.
struct MailboxViewPort {
    IMessageBoxes *Messages = nullptr;            // the window's message boxes; required
    std::function<bool()> Exiting;                // the shut-down has begun
    std::function<void()> PresentDebug;           // shows the debug window without raising it
    std::function<void(bool)> EnableMessage;      // the read-message button
    std::function<void()> ReadBodyCommandsChanged;
    std::function<void()> EndHeaderArchiving;
    std::function<void()> ReleaseArchiving;
    std::function<QString()> ArchiveProblem;     // the archive's failures of this session
    std::function<void()> SaveColumnWidths;
};

// What the session asks of the main window, painted on its controls.
class TMainFormMailboxView : public IMailboxView {
public:
    TMainFormMailboxView(TMainForm &form, MailboxViewPort port) : m_form(form), m_port(std::move(port)) {}
    static constexpr qint64 kRepaintMs = 40;

    void SetStatus(const QString &text, bool repaintNow) override;
    void SetItemsSize(const QString &items, const QString &size) override;
    void SetDispState(TDispState state) override;
    void EnableOpen(bool on) override;
    void EnableClose(bool on) override;
    void SetCloseCaption(const QString &caption, const QString &hint) override;
    // The read-message button and the send command arrive with the message display and the
    // mail queue.
    void EnableMessage(bool on) override;
    void SetMessageHint(const QString &) override {}
    void EnableSendMail(bool) override {}
    void Beep() override;
    void SetBusy(bool busy) override;
    void ShowDebugWindow() override;
    void AddDebug(const QString &line) override;
    void SetHeaderRows(int rows) override;
    void RefreshHeaders() override;
    void HeadersDone() override;
    [[nodiscard]] QString ArchiveProblem() const override;
    // The body of the message being read, line by line (LabelPercent, LabelDoneBytes).
    void ShowProgress(int percent, qint64 doneBytes) override;
    TConfirmAnswer Confirm(const QString &question) override;
    std::optional<QString> AskPassword() override;

    HeaderListModel *m_model = nullptr;
    MailboxSession *m_session = nullptr;
    QAction *m_downloadAgain = nullptr;

private:
    // The end of header reading and of a session enable the timer again (an error in a tick
    // may have stopped it).
    void restartTimer();

    TMainForm &m_form;
    MailboxViewPort m_port;
    QElapsedTimer m_repainted;   // the last synchronous repaint of the status
    TWaitCursor m_wait;   // shown while the work reports busy
};
