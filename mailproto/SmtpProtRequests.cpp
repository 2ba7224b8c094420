// The SMTP requests, the EHLO capability scan, the recipient loop and the request-chain engine.
#include "SmtpProt.h"

#include <QHostInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray signOnName(const QString &signOn)
{
    QString name = signOn.isEmpty() ? QHostInfo::localHostName() : signOn;
    // The name goes out as the single argument of HELO or EHLO, so spaces in it become
    // underscores.
    name.replace(u' ', u'_');
    return name.toUtf8();
}

QByteArray bareAddress(const QString &text)
{
    QString friendly;
    // Only the bare address is kept; the friendly name is discarded.
    return ParseEmail(text, friendly).toUtf8();
}

} // namespace

void TCustomSmtpClient::Helo()
{
    m_fctPrv = smtpFctHelo;
    // HELO reports no extensions, so the size limit learned from an earlier EHLO is cleared.
    m_sizeSupported = false;
    m_maxMessageSize = 0;
    ExecAsync(smtpHelo, "HELO " + signOnName(SignOn), {250}, {});
}

void TCustomSmtpClient::Ehlo()
{
    m_fctPrv = smtpFctEhlo;
    m_authTypesSupported.clear();
    m_sizeSupported = false;
    m_sizeSeen = false;
    m_maxMessageSize = 0;
    ExecAsync(smtpEhlo, "EHLO " + signOnName(SignOn), {250}, [this] {
        // The ESMTP flag is set only on success, and nothing here clears it.
        if (m_requestResult == 0)
            m_esmtpSupported = true;
        TriggerRequestDone(m_requestResult);
    });
}

void TCustomSmtpClient::ehloScan()
{
    const QByteArray line = m_lastResponse.trimmed().toUpper();
    // The 4-byte reply prefix such as "250-" is skipped. "250-AUTH LOGIN PLAIN" adds LOGIN and
    // PLAIN, and "250-AUTH=LOGIN" adds LOGIN. The words are upper case because the line was
    // uppercased, and duplicates are skipped without regard to case.
    if (line.size() > 9) {
        const QByteArray rest = line.sliced(4);
        if (rest.startsWith("AUTH ") || rest.startsWith("AUTH=")) {
            QByteArray words = rest.sliced(5);
            words.replace('=', ' ');
            for (const QByteArray &w : words.split(' ')) {
                const QString word = QString::fromLatin1(w);
                if (!word.isEmpty() && !m_authTypesSupported.contains(word, Qt::CaseInsensitive))
                    m_authTypesSupported.append(word);
            }
        }
    }
    // The raw response is matched, not the uppercased one, and only the first SIZE line is used.
    // "250-SIZE 10240000" gives 10240000. A bare "250-SIZE", a non-number or a value outside
    // 0..0x7fffffff leaves the limit at 0.
    if (!m_sizeSeen && m_lastResponse.indexOf("SIZE") == 4) {
        m_sizeSeen = true;
        m_sizeSupported = true;
        if (m_lastResponse.size() > 9) {
            bool ok = false;
            const qint64 n = m_lastResponse.sliced(8).trimmed().toLongLong(&ok);
            m_maxMessageSize = ok && n >= 0 && n <= 0x7fffffff ? n : 0;
        }
    }
}

void TCustomSmtpClient::Vrfy()
{
    m_fctPrv = smtpFctVrfy;
    ExecAsync(smtpVrfy, "VRFY " + HdrTo.toUtf8(), {250}, {});
}

void TCustomSmtpClient::MailFrom()
{
    m_fctPrv = smtpFctMailFrom;
    ExecAsync(smtpMailFrom, "MAIL FROM:<" + bareAddress(FromName) + '>', {250}, {});
}

void TCustomSmtpClient::MailFromSIZE()
{
    m_fctPrv = smtpFctMailFromSIZE;
    ExecAsync(smtpMailFromSIZE, "MAIL FROM:<" + bareAddress(FromName) + "> SIZE=" + QByteArray::number(m_msgSize),
              {250}, {});
}

void TCustomSmtpClient::RcptTo()
{
    // This throws before any state is changed.
    if (RcptName.isEmpty())
        throw SmtpException(u"RcptName list is empty"_s);
    m_fctPrv = smtpFctRcptTo;
    // The index starts at -1, so the first rcptToNext moves it to 0.
    m_itemCount = -1;
    rcptToNext();
}

void TCustomSmtpClient::rcptToNext()
{
    // A recipient was refused, and the handler decides what happens next, with abort as the
    // default. Ignore moves on to the next recipient. Any other choice leaves the index unchanged,
    // so the same recipient is sent again.
    if (m_itemCount >= 0 && m_requestResult != 0) {
        TSmtpRcptToErrorAction action = srteAbort;
        if (OnRcptToError)
            OnRcptToError(this, quint16(m_requestResult), m_itemCount, action);
        if (action == srteAbort) {
            TriggerRequestDone(m_requestResult);
            return;
        }
        if (action == srteIgnore)
            ++m_itemCount;
    } else {
        ++m_itemCount;
    }
    // With 3 recipients, index 2 is last. It gets no continuation, so its reply ends the request.
    const bool last = m_itemCount >= RcptName.size() - 1;
    const QByteArray cmd = "RCPT TO:<" + bareAddress(RcptName.at(m_itemCount)) + '>';
    TSmtpNextProc next;
    if (!last)
        next = [this] { rcptToNext(); };
    // The first recipient is sent through ExecAsync, and every later one through ExecStep.
    if (m_itemCount == 0)
        ExecAsync(smtpRcptTo, cmd, {250, 251}, std::move(next));
    else
        ExecStep(smtpRcptTo, cmd, {250, 251}, std::move(next));
}

void TCustomSmtpClient::Quit()
{
    m_fctPrv = smtpFctQuit;
    // When not connected, QUIT completes at once with result 0 and sends nothing. The request type
    // is recorded only when QUIT is called outside a chain.
    if (!m_connected) {
        if (!m_highLevelFlag)
            m_requestType = smtpQuit;
        m_requestDoneFlag = false;
        m_requestResult = 0;
        TriggerRequestDone(0);
        return;
    }
    ExecAsync(smtpQuit, "QUIT", {221}, {});
}

void TCustomSmtpClient::Rset()
{
    m_fctPrv = smtpFctRset;
    ExecAsync(smtpRset, "RSET", {250}, {});
}

void TCustomSmtpClient::Open()
{
    // Authentication uses EHLO, because ehloScan collects the AUTH types from its reply. Without
    // authentication, plain HELO is used.
    if (AuthType != smtpAuthNone)
        HighLevelAsync(smtpOpen, {smtpFctConnect, smtpFctEhlo, smtpFctAuth});
    else
        HighLevelAsync(smtpOpen, {smtpFctConnect, smtpFctHelo});
}

void TCustomSmtpClient::Mail()
{
    HighLevelAsync(smtpMail, {smtpFctMailFrom, smtpFctRcptTo, smtpFctData});
}

void TCustomSmtpClient::StartTlsStep() {}

// Chains --------------------------------------------------------------------------------------

void TCustomSmtpClient::HighLevelAsync(TSmtpRequest rqType, TSmtpFctSet fcts)
{
    // A chain that starts with Connect is refused while already connected.
    if (m_connected && fcts.contains(smtpFctConnect))
        throw SmtpException(u"SMTP component already connected"_s);
    CheckReady();
    m_requestType = rqType;
    m_requestResult = 0;
    m_fctSet = fcts;
    m_fctPrv = smtpFctNone;
    m_highLevelResult = 0;
    m_highLevelFlag = true;
    m_lastResponse.clear();
    m_errorMessage.clear();
    DoHighLevelAsync();
}

void TCustomSmtpClient::DoHighLevelAsync()
{
    // After an abort, the remaining steps are dropped and the chain reports 426.
    if (m_state == smtpAbort) {
        m_fctSet.clear();
        m_highLevelResult = 426;
        m_requestResult = 426;
        m_errorMessage = u"426 Operation aborted."_s;
    }
    // Each finished step calls back into this method, which then starts the next step.
    m_nextRequest = [this] { DoHighLevelAsync(); };
    if (m_requestResult != 0 && m_state != smtpAbort) {
        if (m_fctPrv == smtpFctEhlo && !m_fctSet.contains(smtpFctStartTls)) {
            // A server that refuses EHLO is greeted with HELO; what followed EHLO is dropped.
            // Not while STARTTLS is still to come: HELO would send the mail in clear.
            m_fctSet = {smtpFctHelo};
        } else {
            m_highLevelResult = m_requestResult;
            // After a failed step, the rest of the chain is dropped, but a QUIT not yet run stays
            // so the connection still closes. The failure code, such as 550 from MAIL FROM,
            // becomes the chain's result.
            const bool quitPending = m_fctSet.contains(smtpFctQuit) && m_fctPrv != smtpFctQuit;
            m_fctSet.clear();
            if (quitPending)
                m_fctSet.add(smtpFctQuit);
        }
    }
    // Steps always run in this fixed order, whatever order the set was built in.
    static constexpr TSmtpFct order[] = {
        smtpFctConnect, smtpFctHelo, smtpFctEhlo, smtpFctStartTls, smtpFctAuth, smtpFctVrfy,
        smtpFctMailFrom, smtpFctRcptTo, smtpFctData, smtpFctQuit, smtpFctCalcMsgSize, smtpFctMailFromSIZE};
    for (TSmtpFct f : order) {
        if (!m_fctSet.contains(f))
            continue;
        m_fctSet.remove(f);
        m_fctPrv = f;
        // Only one step is started per call; the next step waits for the callback.
        runStep(f);
        return;
    }
    m_fctSet.clear();
    m_nextRequest = nullptr;
    m_requestDoneFlag = false;
    // The result is 0 unless a step failed. For example, an EHLO refused and then followed by a
    // successful HELO reports 0.
    TriggerRequestDone(m_highLevelResult);
}

void TCustomSmtpClient::runStep(TSmtpFct f)
{
    try {
        switch (f) {
        case smtpFctConnect: Connect(); break;
        case smtpFctHelo: Helo(); break;
        case smtpFctEhlo: Ehlo(); break;
        case smtpFctStartTls: StartTlsStep(); break;
        case smtpFctAuth: Auth(); break;
        case smtpFctVrfy: Vrfy(); break;
        case smtpFctMailFrom: MailFrom(); break;
        case smtpFctRcptTo: RcptTo(); break;
        case smtpFctData: Data(); break;
        case smtpFctQuit: Quit(); break;
        case smtpFctCalcMsgSize: CalcMsgSize(); break;
        case smtpFctMailFromSIZE: MailFromSIZE(); break;
        default: break;
        }
    } catch (const std::exception &e) {
        // An exception thrown by a step becomes result 500, with the exception's class and text in
        // the message. The chain then ends at once, and no QUIT is kept.
        const QString cls = dynamic_cast<const SmtpException *>(&e) ? u"SmtpException"_s : NetExceptionClassName(e);
        const QString text = dynamic_cast<const SmtpException *>(&e)
                                 ? static_cast<const SmtpException &>(e).Message() : QString::fromUtf8(e.what());
        m_highLevelResult = 500;
        m_requestResult = 500;
        m_errorMessage = u"500 Internal client error "_s + cls + u": \""_s + text + u'"';
        m_fctSet.clear();
        m_nextRequest = nullptr;
        m_requestDoneFlag = false;
        TriggerRequestDone(m_highLevelResult);
    }
}
