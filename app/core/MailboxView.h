// MailboxView: everything the mailbox session asks of the main window; the window implements it,
// tests record it.
#pragma once

#include "MailItem.h"

#include <QString>

#include <optional>

// The three answers of the deletion question.
enum class TConfirmAnswer { Yes, No, Cancel };

class IMailboxView {
public:
    virtual ~IMailboxView() = default;

    // PopStatus; `repaintNow` asks for the label to be painted before the call returns.
    virtual void SetStatus(const QString &text, bool repaintNow) = 0;
    // PopItems and PopSize.
    virtual void SetItemsSize(const QString &items, const QString &size) = 0;
    // DispState changed: enable the commands for it (SetReadBodyOpts).
    virtual void SetDispState(TDispState state) = 0;
    virtual void EnableOpen(bool on) = 0;
    virtual void EnableClose(bool on) = 0;
    virtual void SetCloseCaption(const QString &caption, const QString &hint) = 0;
    virtual void EnableMessage(bool on) = 0;
    virtual void SetMessageHint(const QString &hint) = 0;
    virtual void EnableSendMail(bool on) = 0;
    virtual void Beep() = 0;
    virtual void SetBusy(bool busy) = 0;   // hourglass cursor
    virtual void ShowDebugWindow() = 0;
    // One diagnostics line (the session calls it only while diagnostics are on).
    virtual void AddDebug(const QString &line) = 0;

    // The header list: a new row count (0 empties it and resets the sort marks), a repaint, and
    // the end of header reading (show it, first row into view, hide the updating panel).
    virtual void SetHeaderRows(int rows) = 0;
    virtual void RefreshHeaders() = 0;
    virtual void HeadersDone() = 0;
    // Empty while every new message went into the archive; else the failure for the status line
    // at the end of header reading and at the close ("Failed to Archive 3 Messages - ...").
    [[nodiscard]] virtual QString ArchiveProblem() const { return {}; }

    // A body being read: percent 0 to 100 and the bytes so far.
    virtual void ShowProgress(int percent, qint64 doneBytes) = 0;

    // "Confirm Delete N Messages?" with Yes, No and Cancel.
    virtual TConfirmAnswer Confirm(const QString &question) = 0;
    // The password dialog; nullopt when it was cancelled.
    virtual std::optional<QString> AskPassword() = 0;
};
