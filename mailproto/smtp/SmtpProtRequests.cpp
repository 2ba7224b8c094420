// The SMTP requests, the EHLO capability scan, the recipient loop and the request-chain engine.
#include "SmtpProt.h"

#include <QHostInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray signOnName(const QString &signOn)
{
    QString name = signOn.isEmpty() ? QHostInfo::localHostName() : signOn;
    name.replace(u' ', u'_');
    return name.toUtf8();
}

// The bare address for MAIL FROM and RCPT TO; a text with a line break is given whole, so the
// command check refuses it rather than sending the part ParseEmail happens to pick.
QByteArray bareAddress(const QString &text)
{
    if (text.contains(u'\r') || text.contains(u'\n'))
        return text.toUtf8();
    QString friendly;
    return ParseEmail(text, friendly).toUtf8();
}

} // namespace

void TCustomSmtpClient::Helo()
{
    m_fctPrv = smtpFctHelo;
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
        if (m_requestResult == 0)
            m_esmtpSupported = true;
        TriggerRequestDone(m_requestResult);
    });
}

void TCustomSmtpClient::ehloScan()
{
    // One pass over the line, each word looked up among the at most SmtpMaxAuthWords kept: an
    // endless list of words costs no more than reading it.
    const QByteArrayView line = QByteArrayView(m_lastResponse).trimmed();
    if (line.size() > 9) {
        const QByteArrayView rest = line.sliced(4);
        const QByteArrayView keyword = rest.first(5);
        if (keyword.compare("AUTH ", Qt::CaseInsensitive) == 0 || keyword.compare("AUTH=", Qt::CaseInsensitive) == 0) {
            const auto separator = [](char c) { return c == ' ' || c == '='; };
            for (qsizetype i = 5; i < rest.size() && m_authTypesSupported.size() < SmtpMaxAuthWords;) {
                if (separator(rest[i])) {
                    ++i;
                    continue;
                }
                const qsizetype start = i;
                while (i < rest.size() && !separator(rest[i]))
                    ++i;
                const QString word = QString::fromLatin1(rest.sliced(start, i - start).toByteArray().toUpper());
                if (!m_authTypesSupported.contains(word))
                    m_authTypesSupported.append(word);
            }
        }
    }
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
    if (RcptName.isEmpty())
        throw SmtpException(u"RcptName list is empty"_s);
    m_fctPrv = smtpFctRcptTo;
    m_itemCount = -1;
    rcptToNext(true);
}

void TCustomSmtpClient::rcptToNext(bool first)
{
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
    const bool last = m_itemCount >= RcptName.size() - 1;
    const QByteArray cmd = "RCPT TO:<" + bareAddress(RcptName.at(m_itemCount)) + '>';
    TSmtpNextProc next;
    if (!last)
        next = [this] { rcptToNext(false); };
    if (first)
        ExecAsync(smtpRcptTo, cmd, {250, 251}, std::move(next));
    else
        ExecStep(smtpRcptTo, cmd, {250, 251}, std::move(next));
}

void TCustomSmtpClient::Quit()
{
    CheckReady();
    m_fctPrv = smtpFctQuit;
    if (m_connected)
        ExecAsync(smtpQuit, "QUIT", {221}, {});
    else
        completeAtOnce(smtpQuit);   // nothing to end: still through the posted report
}

void TCustomSmtpClient::Rset()
{
    m_fctPrv = smtpFctRset;
    ExecAsync(smtpRset, "RSET", {250}, {});
}

void TCustomSmtpClient::Open()
{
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
    if (m_connected && fcts.contains(smtpFctConnect))
        throw SmtpException(u"SMTP component already connected"_s);
    startChain(rqType, fcts.bits());
}

bool TCustomSmtpClient::rerouteFailedStep()
{
    // A server that refuses EHLO is greeted with HELO; what followed EHLO is dropped. Not while
    // STARTTLS is still to come: HELO would send the mail in clear.
    if (m_fctPrv != smtpFctEhlo || stepPending(smtpFctStartTls) || !m_connected)
        return false;   // nor without a connection to send it on
    m_fctSet = 0;
    addStep(smtpFctHelo);
    return true;
}

void TCustomSmtpClient::stepRaised(const std::exception &e)
{
    m_highLevelResult = 500;
    m_requestResult = 500;
    m_errorMessage = u"500 Internal client error "_s + LineCliExceptionClass(e) + u": \""_s + LineCliExceptionMessage(e) + u'"';
    endChain(m_highLevelResult);
}

void TCustomSmtpClient::callStep(int f)
{
    switch (TSmtpFct(f)) {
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
    case smtpFctNone:
    case smtpFctRset:   // never a chain step
        break;
    }
}
