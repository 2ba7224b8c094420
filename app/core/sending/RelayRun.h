// RelayRun: relaying messages of the open mailbox or archive to another address through the
// mail queue, each as it stands with its own headers, one after the other, the bodies read from
// the archive or fetched with RETR.
#pragma once

#include "MailItem.h"
#include "sending/MailSending.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// What a relay run needs of the main window.
class IRelayWindow {
public:
    virtual ~IRelayWindow() = default;
    // The header entries: entry 0 holds the highest message number.
    [[nodiscard]] virtual int MailTot() const = 0;
    [[nodiscard]] virtual TMailItem *Item(int index) = 0;
    [[nodiscard]] virtual bool Connected() const = 0;     // the POP3 client
    [[nodiscard]] virtual bool ArchiveOpen() const = 0;   // ArchiveFlag
    // Reads the body of entry `index` of the mailbox's archive; empty on success, else the error
    // text.
    [[nodiscard]] virtual QString ReadArchiveBody(int index, const ServSettings &mailbox, QByteArray &body) = 0;
    // Starts fetching message `messNr` whole; false when the request could not start.
    [[nodiscard]] virtual bool StartRetr(qint64 messNr) = 0;
    // The most of a message a fetched body holds (the mailbox session's cap); a larger one
    // arrives cut.
    [[nodiscard]] virtual qint64 MaxBodyBytes() const = 0;
    virtual void Progress(const QString &text) = 0;       // LabelProgress, logged
    virtual void Log(const QString &text) = 0;            // AddDebugTime
    // The run starts ("Stop Relaying" on the close button, progress overlay) or ends.
    virtual void SetRelaying(bool running) = 0;
    virtual void ItemChanged(int index) = 0;
    // The run is over: the list is shown again and the marks saved (DoneHeaders), and the status
    // line shows `outcome` ("Mail Relay Finished", with what went wrong or stopped it).
    virtual void RelayFinished(const QString &outcome) = 0;
    [[nodiscard]] virtual QString NowPacked() const = 0;  // RelayDate of a relayed message
};

namespace relaytext {
inline constexpr QStringView kMustSelect = u"Must Select One or More Messages to Relay";
inline constexpr QStringView kNoneSelected = u"No Messages Selected to Relay";
inline constexpr QStringView kCount = u"Number of Emails to Relay: ";
inline constexpr QStringView kAlreadyDownloaded = u"Body Already Downloaded";
inline constexpr QStringView kReadingBody = u"Reading Body to Relay: ";
inline constexpr QStringView kReadingNext = u"Reading body to Relay";
inline constexpr QStringView kRelayingNr = u"Relaying Message Nr: ";
inline constexpr QStringView kMismatched = u"Mismatched Relay Body, Stopped";
inline constexpr QStringView kNoServer = u"Can Not Relay, No SMTP Server Specified";
inline constexpr QStringView kNotStarted = u"Mail Queue Failed to Start, Can Not Relay Email";
inline constexpr QStringView kStartError = u"Error Starting Mail Queue - ";
inline constexpr QStringView kTooShort = u"Body Too Short to Relay, lines ";
inline constexpr QStringView kRelaying = u"Relaying: ";
inline constexpr QStringView kQueued = u"Queued Relay Email OK";
inline constexpr QStringView kQueueFailed = u"Failed to Queue Relay Email";
// The body the run holds is only the first part of the message (the mailbox session's cap).
inline constexpr QStringView kTooLarge = u"Message Too Large to Relay, Not Sent";
inline constexpr QStringView kStopped = u"Relaying Stopped";
inline constexpr QStringView kReadFailed = u"Failed to Read Email Body";
inline constexpr QStringView kError = u"Error Queuing Relay Email - ";
inline constexpr QStringView kFinished = u"Mail Relay Finished";
} // namespace relaytext

// Removes the header lines a relay must not pass on ("X-UIDL:", "X-Envelope-To:", "X-Rcpt-To:",
// "X-Envelope-From:", "X-BLTSYMAVREINSERT:", exact case) from the header block of a message's
// lines; their folded continuation lines and the body stay.
void RemoveRelayHeaders(QList<QByteArray> &lines);
// A message's lines, without their CR LF; a final line break adds no empty line.
[[nodiscard]] QList<QByteArray> MessageLines(const QByteArray &message);

class RelayRun {
public:
    // Where the messages go, fixed for one run.
    struct Target {
        QString RelayTo;          // as typed or taken from the book
        ServSettings Serv;        // the mailbox's settings
        SmtpOAuthPrep OAuth;
    };

    RelayRun(IRelayWindow &window, IMailQueuePort &queue);

    // Relays the message shown (entry `index`), whose whole text is `body`. A `cut` body (only
    // the first part of the message) is refused, never sent.
    void StartShown(int index, const QByteArray &body, const Target &target, bool cut = false);
    // Relays the entries of the selected rows' message numbers (in row order). Empty when the
    // run started, else the text shown.
    void StartSelected(const QList<int> &messNrs, const Target &target);
    // The body fetched for the run arrived (message `messNr`); `cut` as for StartShown.
    void BodyArrived(qint64 messNr, const QByteArray &body, bool cut = false);
    // The mailbox closed while a body was awaited: the run ends.
    void ConnectionLost();
    // "Stop Relaying": the run ends after the current message.
    void Stop() { m_stop = true; }

    [[nodiscard]] bool Running() const { return m_mailState != MStateNone; }
    [[nodiscard]] TMailState MailState() const { return m_mailState; }

private:
    void RelayMail(int index);
    bool prepareServers();
    void mark(int index);
    // When the server listed entry `index` larger than a fetched body holds, takes it as a cut
    // body without fetching it (it could only arrive cut, and is refused as such): true.
    [[nodiscard]] bool refuseUnfetched(int index);
    void finish();
    // A text that ends the run or fails a message: shown now, and again in the run's outcome.
    void problem(const QString &text);

    IRelayWindow &m_win;
    IMailQueuePort &m_queue;
    Target m_target;
    QByteArray m_body;             // BodyStream: the message being relayed
    bool m_bodyCut = false;        // ... or only its first part, which is never sent
    int m_relayNr = -1;
    TMailState m_mailState = MStateNone;
    bool m_stop = false;
    QString m_problem;             // the last thing that went wrong in this run, or the stop
    QHash<int, TMailState> m_before;   // the state of each entry this run marked
};
