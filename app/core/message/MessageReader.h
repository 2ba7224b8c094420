// MessageReader: the message body held for display, and the POP3 read that fills it.
#pragma once

#include "Pop3Prot.h"

#include <QByteArray>
#include <QString>

#include <functional>

// BodyStream and the message it belongs to. Every filler (the POP3 read, the archive reader, a
// relay) says whose body it holds, so "Body Already Downloaded" can never show another message.
class TBodyStore {
public:
    // A hostile server cannot grow memory without bound: lines beyond this are dropped and the
    // body counts as partial.
    static constexpr qsizetype MaxBodyBytes = qsizetype(256) * 1024 * 1024;

    [[nodiscard]] const QByteArray &BodyStream() const { return m_body; }
    [[nodiscard]] qint64 Size() const { return m_body.size(); }
    [[nodiscard]] bool Truncated() const { return m_truncated; }
    [[nodiscard]] bool FromArchive() const { return m_source == Source::Archive; }

    // Empties the stream; it belongs to no message until a fill completes.
    void Clear();
    // A server read of message `messNr` (its UIDL when known) starts / completes.
    void BeginServerRead(qint64 messNr, const QString &uidl);
    void RestartBody();                     // the reply starts: bytes go, the owner stays
    void AppendLine(QByteArrayView line);   // adds the line and CR LF
    // The sender of the lines dropped the rest of the message: the body is partial.
    void MarkTruncated() { m_truncated = true; }
    void EndServerRead(bool ok);
    // The whole body of an archived message.
    void SetArchived(QByteArray body);

    // True when the stream holds the complete server read of that message.
    [[nodiscard]] bool HoldsServerMessage(qint64 messNr, const QString &uidl) const;

private:
    QByteArray m_body;
    bool m_truncated = false;
    enum class Source { None, Reading, Server, Archive } m_source = Source::None;
    qint64 m_messNr = -1;
    QString m_uidl;
};

// Starts RETR or TOP for one message and collects its lines into a TBodyStore. The session owns
// the POP3 client's events and forwards the message events and the completion of a read here;
// Attach() wires them directly where nothing else listens (tests, a standalone reader).
class TMessageReader {
public:
    TMessageReader(TCustomPop3Cli &pop3, TBodyStore &store) : m_pop3(pop3), m_store(store) {}

    // ReadBody: true when the request started. `maxLines` 0, or a relay, reads the whole message
    // (RETR); otherwise TOP with that many body lines. On refusal `error` holds the client's text.
    [[nodiscard]] bool ReadBody(qint64 messNr, bool relay, int maxLines, const QString &uidl,
                                QString *error);
    [[nodiscard]] bool Busy() const { return m_busy; }
    [[nodiscard]] bool Relay() const { return m_relay; }

    void MessageBegin();
    void MessageLine(QByteArrayView line);
    // The lines forwarded are only the first part of the message (the session cut it).
    void MessageCut();
    // True when the completion was this reader's request (then OnBodyDone has run).
    bool RequestDone(TPop3Request rqType, quint16 error);

    void Attach();

    // A line arrived; the bytes held so far.
    std::function<void(qint64 done)> OnProgress;
    // The read ended: error 0 for a complete message.
    std::function<void(bool relay, quint16 error)> OnBodyDone;

private:
    TCustomPop3Cli &m_pop3;
    TBodyStore &m_store;
    bool m_busy = false;
    bool m_relay = false;
    TPop3Request m_request = pop3Retr;
};
