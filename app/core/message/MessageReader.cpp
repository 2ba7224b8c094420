// MessageReader: the body store and the RETR/TOP read.
#include "message/MessageReader.h"

#include "ExceptionText.h"
using namespace Qt::Literals::StringLiterals;

void TBodyStore::Clear()
{
    m_body.clear();
    m_truncated = false;
    m_source = Source::None;
    m_messNr = -1;
    m_uidl.clear();
}

void TBodyStore::BeginServerRead(qint64 messNr, const QString &uidl)
{
    Clear();
    m_source = Source::Reading;
    m_messNr = messNr;
    m_uidl = uidl;
}

void TBodyStore::RestartBody()
{
    m_body.clear();
    m_truncated = false;
}

void TBodyStore::AppendLine(QByteArrayView line)
{
    // The 2 counts the CR LF appended below. For example, with 10 bytes of room left, a 9-byte
    // line needs 11 and marks the body truncated. Once truncated, even short later lines are
    // dropped, so the body never has a gap in the middle.
    if (m_truncated || m_body.size() + line.size() + 2 > MaxBodyBytes) {
        m_truncated = true;
        return;
    }
    m_body.append(line);
    m_body.append("\r\n");
}

void TBodyStore::EndServerRead(bool ok)
{
    // Only a read in progress can end. A completion that arrives after Clear or SetArchived leaves
    // the new owner's body alone.
    if (m_source != Source::Reading)
        return;
    // A failed read keeps its bytes but owns no message, so HoldsServerMessage refuses it and the
    // next view downloads again.
    m_source = ok ? Source::Server : Source::None;
    m_body.squeeze();   // kept after the view closes: without the room it grew into
}

void TBodyStore::SetArchived(QByteArray body)
{
    Clear();
    m_body = std::move(body);
    m_source = Source::Archive;
}

bool TBodyStore::HoldsServerMessage(qint64 messNr, const QString &uidl) const
{
    // An empty body or a message number of 0 or below never counts as already downloaded, even
    // when the numbers and UIDL match.
    return m_source == Source::Server && !m_body.isEmpty() && messNr > 0 && m_messNr == messNr &&
           m_uidl == uidl;
}

bool TMessageReader::ReadBody(qint64 messNr, bool relay, int maxLines, const QString &uidl,
                              QString *error)
{
    // The store is claimed before the request is sent, so every line that arrives is bound to this
    // message and UIDL.
    m_store.BeginServerRead(messNr, uidl);
    m_relay = relay;
    try {
        m_pop3.MsgNum = messNr;
        if (maxLines <= 0 || relay) {
            m_request = pop3Retr;
            m_pop3.Retr();
        } else {
            m_pop3.MsgLines = maxLines;
            m_request = pop3Top;
            m_pop3.Top();
        }
    } catch (const std::exception &e) {
        m_store.EndServerRead(false);
        if (error)
            *error = ExceptionText(e);
        return false;
    }
    m_busy = true;
    return true;
}

void TMessageReader::MessageBegin()
{
    // A reply that starts again drops the bytes collected so far but keeps the owner and the
    // Reading state.
    if (m_busy)
        m_store.RestartBody();
}

void TMessageReader::MessageLine(QByteArrayView line)
{
    if (!m_busy)
        return;
    m_store.AppendLine(line);
    if (OnProgress)
        OnProgress(m_store.Size());
}

void TMessageReader::MessageCut()
{
    if (m_busy)
        m_store.MarkTruncated();
}

bool TMessageReader::RequestDone(TPop3Request rqType, quint16 error)
{
    // A completion of another request type, or any completion while idle, returns false so the
    // session can handle it itself.
    if (!m_busy || rqType != m_request)
        return false;
    // m_busy is cleared before OnBodyDone, so the callback may start the next read.
    m_busy = false;
    m_store.EndServerRead(error == 0);
    if (OnBodyDone)
        OnBodyDone(m_relay, error);
    return true;
}

void TMessageReader::Attach()
{
    // These assignments replace any handlers the client already had, so Attach suits only a client
    // with no other listener.
    m_pop3.OnMessageBegin = [this](TCustomPop3Cli *) { MessageBegin(); };
    m_pop3.OnMessageLine = [this](TCustomPop3Cli *c) { MessageLine(c->LastResponse()); };
    m_pop3.OnRequestDone = [this](TCustomPop3Cli *, TPop3Request rq, quint16 err) {
        RequestDone(rq, err);
    };
}
