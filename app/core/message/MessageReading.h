// MessageReading: reading one message, showing it in the display formats, and closing the view.
#pragma once

#include "MailItem.h"
#include "message/MessageDisplay.h"
#include "message/MessageReader.h"
#include "store/ArchiveFiles.h"
#include "window/ReadBodyOpts.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// What reading a message needs of the main window: its state, its header list and its widgets.
class IMessageWindow {
public:
    virtual ~IMessageWindow() = default;

    // State owned by the window and the session.
    [[nodiscard]] virtual TDispState DispState() const = 0;
    virtual void SetDispState(TDispState state) = 0;
    [[nodiscard]] virtual bool ReadButtonEnabled() const = 0;   // doMessage
    [[nodiscard]] virtual bool RelayRunning() const = 0;        // MailState is not MStateNone
    [[nodiscard]] virtual bool ArchiveOpen() const = 0;         // ArchiveFlag
    [[nodiscard]] virtual bool SpamChecksTicked() const = 0;    // the open mailbox's delete options
    [[nodiscard]] virtual int MaxMessLines() const = 0;         // ServMaxMess
    [[nodiscard]] virtual QString SaveFolder() const = 0;       // preferences' save folder
    [[nodiscard]] virtual bool DebugOn() const = 0;             // debugflag
    [[nodiscard]] virtual TShowFormat ShowFormat() const = 0;   // the checked display format
    // The mailbox whose messages or archive are shown: an archived record is read only when it
    // holds that mailbox's message.
    [[nodiscard]] virtual ArchiveOwner ArchiveMailbox() const = 0;

    // The header list: the first selected row (-1 for none), its message number (0 for none),
    // the items and their count.
    [[nodiscard]] virtual int SelectedRow() const = 0;
    [[nodiscard]] virtual qint64 GetMessNr(int row) const = 0;
    [[nodiscard]] virtual qint64 MailTot() const = 0;
    [[nodiscard]] virtual std::vector<TMailItem> &MailItems() = 0;

    // Widgets.
    virtual void ApplyReadBodyOpts(const TReadBodyOpts &opts) = 0;
    virtual void ShowProgress(qint64 expectedSize) = 0;   // "Downloading Message Body", 0%
    virtual void HideProgress() = 0;
    virtual void UpdateProgress(qint64 done, qint64 expected) = 0;   // per body line
    virtual void ShowHeaderList(bool show) = 0;
    virtual void FocusRow(int row) = 0;                   // repaint, focus and select
    virtual void HideMessage() = 0;                       // text view, HTML view and title
    virtual void ShowTitle(const TDispTitle &title, bool visible) = 0;
    virtual void SetPartsButton(const QString &caption) = 0;   // empty hides it
    virtual void SetMessageButton(bool closeMessage) = 0;      // "Close Message" or "Read Message"
    virtual void ShowText(const QString &text) = 0;       // MBRead, plain text
    virtual void ShowHtml(const QString &html) = 0;       // the HTML view, rendered
    virtual void ShowImage(const QByteArray &bytes, const QString &name) = 0;
    virtual void StopImages() = 0;                        // remote image downloads, counters to 0
    virtual void LayOut() = 0;
    virtual void Status(const QString &text) = 0;         // PopStatus
    virtual void Log(const QString &text, bool timed) = 0;   // AddDebugTime / AddDebug
    virtual void Beep() = 0;
    // Asks before a saved attachment is opened; true to open it.
    [[nodiscard]] virtual bool ConfirmOpen(const QString &path) = 0;
    virtual void OpenFile(const QString &path) = 0;       // the desktop's opener
};

// The message view's decisions: where the body comes from, which format and part is shown, what
// is saved and opened, and which commands are enabled.
class TMessageReading {
public:
    TMessageReading(IMessageWindow &window, TCustomPop3Cli &pop3);

    // The entry points of the main window.
    void ReadDispBody();
    [[nodiscard]] bool GetSelectedItem();
    [[nodiscard]] bool ReadBody(qint64 messNr, bool relay);
    void DispMail(int item, int part);
    void ShowTypeChanged();
    // The attachments dialog closed with View on `part`.
    void ShowPart(int part);
    void CloseBody();
    void SetReadBodyOpts();
    // The attachments dialog may open: a message is shown and the format is not Raw.
    [[nodiscard]] bool CanShowAttachments() const;

    // A relay read (ReadBody with relay true) ended; BodyStream holds the message when error is 0.
    std::function<void(quint16 error)> OnRelayBodyDone;

    // The session forwards the POP3 client's message events and completions here (or Attach()).
    [[nodiscard]] TMessageReader &Reader() { return m_reader; }
    [[nodiscard]] TBodyStore &Body() { return m_body; }
    [[nodiscard]] TMimeDecodeEx &MimeDecode() { return m_mime; }

    [[nodiscard]] int CurMessItem() const { return m_curMessItem; }
    // The header item of the message shown, from the archive or the mailbox open; none for an
    // embedded message, which has no item.
    [[nodiscard]] const TMailItem *ShownItem();
    // The header of the message shown, also of an embedded one (replying and printing use it);
    // none before a message was shown.
    [[nodiscard]] const std::optional<TShownHeader> &ShownHeader() const { return m_shownHeader; }

private:
    void bodyDone(bool relay, quint16 error);
    void show(int item, int part, int depth);
    // Saves and opens an application part when it may be; the outcome for the status line.
    [[nodiscard]] QString saveAndOpen(const TDisplayResult &r);
    void statusLogged(const QString &text);
    // Logs a failure, closes the view and leaves the text in the status line.
    void failed(const QString &text);
    [[nodiscard]] TMailItem *itemAt(qint64 index);

    IMessageWindow &m_win;
    TCustomPop3Cli &m_pop3;
    TBodyStore m_body;
    TMessageReader m_reader;
    TMimeDecodeEx m_mime;                 // MimeDecode: the parts of the message shown last
    QByteArray m_embedded;                // an embedded message shown in place of BodyStream
    bool m_showingEmbedded = false;
    std::optional<TShownHeader> m_shownHeader;
    int m_curMessSel = -1;
    qint64 m_curMessNr = -1;
    int m_curMessItem = -1;
    qint64 m_curBodySize = 0;             // CurBodySize: the expected size, for the progress
};
