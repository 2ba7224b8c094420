// POP3 logins: USER/PASS, RPOP, APOP (RFC 1939), AUTH (RFC 5034) with LOGIN, CRAM-MD5, CRAM-SHA1,
// NTLM, XOAUTH2 and OAUTHBEARER (RFC 7628), and the Login choice between them.
#include "Pop3Prot.h"

#include "NetNtlm.h"

#include <QCryptographicHash>

using namespace Qt::Literals::StringLiterals;

namespace {

// Leading and trailing bytes up to the blank are not part of a user name or password.
QByteArray trimmed(const QString &s)
{
    QByteArray b = s.toUtf8();
    qsizetype a = 0, e = b.size();
    while (a < e && quint8(b[a]) <= 32)
        ++a;
    while (e > a && quint8(b[e - 1]) <= 32)
        --e;
    return b.sliced(a, e - a);
}

QByteArray b64(const QByteArray &b) { return b.toBase64(); }

} // namespace

QByteArray Pop3ApopDigest(const QByteArray &timeStamp, const QByteArray &password)
{
    return QCryptographicHash::hash(timeStamp + password, QCryptographicHash::Md5).toHex();
}

void TCustomPop3Cli::User()
{
    if (m_protocolState > pop3WaitingUser)
        raiseGuard(u"-ERR USER command invalid now"_s);
    m_fctPrv = pop3FctUser;
    ExecAsync(pop3User, "USER " + trimmed(UserName), {}, pop3WaitingPass);
}

void TCustomPop3Cli::Pass()
{
    if (m_protocolState > pop3WaitingPass)
        raiseGuard(u"-ERR PASS command invalid now"_s);
    m_fctPrv = pop3FctPass;
    ExecAsync(pop3Pass, "PASS " + trimmed(PassWord), {}, pop3Transaction, true);
}

void TCustomPop3Cli::RPop()
{
    if (m_protocolState > pop3WaitingPass)
        raiseGuard(u"-ERR RPOP command invalid now"_s);
    m_fctPrv = pop3FctRPop;
    ExecAsync(pop3RPop, "RPOP " + trimmed(PassWord), {}, pop3Transaction, true);
}

void TCustomPop3Cli::APop()
{
    if (m_protocolState != pop3WaitingUser)
        raiseGuard(u"-ERR APOP command invalid now"_s);
    if (m_timeStamp.isEmpty())
        raiseGuard(u"-ERR Server does not support APOP (no timestamp)"_s);
    m_fctPrv = pop3FctAPop;
    ExecAsync(pop3APop, "APOP " + trimmed(UserName) + ' ' + Pop3ApopDigest(m_timeStamp, PassWord.toUtf8()),
              {}, pop3Transaction, true);
}

void TCustomPop3Cli::Login()
{
    if (m_protocolState != pop3WaitingUser)
        raiseGuard(u"-ERR APOP and USER commands invalid now"_s);
    if (!m_highLevelFlag)
        m_requestType = pop3Login;
    m_fctPrv = pop3FctLogin;
    if (RequestUtf8 && !m_utf8Asked) {
        askUtf8();   // comes back here once UTF8 is settled
        return;
    }
    if (AuthType != popAuthNone)
        Auth();
    else if (!m_timeStamp.isEmpty())
        APop();
    else
        HighLevelAsync(TPop3Request(m_requestType), {pop3FctUser, pop3FctPass});
}

// RFC 6856 ------------------------------------------------------------------------------------

void TCustomPop3Cli::askUtf8()
{
    // The capabilities are asked here, in the AUTHORIZATION state (after STLS, so a man in the
    // middle cannot add or strip them): UTF8 is valid only before the login.
    m_utf8Asked = true;
    m_utf8Listed = false;
    loginStep("CAPA", true, [this](bool ok) {
        if (!ok || !m_utf8Listed) {
            Login();
            return;
        }
        loginStep("UTF8", false, [this](bool ok) {
            m_utf8Enabled = ok;
            Login();
        });
    });
}

// One command of the login whose refusal is no failure: `after` learns whether it was taken; a
// lost connection ends the request as any other.
void TCustomPop3Cli::loginStep(const QByteArray &cmd, bool multiLine, std::function<void(bool ok)> after)
{
    const TPop3NextProc outer = m_nextRequest;
    const QString keptError = m_errorMessage;
    m_nextRequest = [this, outer, keptError, after = std::move(after)] {
        m_nextRequest = outer;
        m_requestDoneFlag = false;
        if (!m_connected || m_state == pop3Abort) {
            TriggerRequestDone(m_requestResult != 0 ? m_requestResult : 10004);
            return;
        }
        const bool ok = m_requestResult == 0;
        m_requestResult = 0;
        m_errorMessage = keptError;
        after(ok);
    };
    m_state = pop3InternalReady;   // directly: a login step is no visible change of state
    TPop3NextProc done;
    if (multiLine) {
        done = [this] {
            StartMultiLine([this] {
                const QByteArray word = m_lastResponse.trimmed().split(' ').value(0);
                if (word.compare("UTF8", Qt::CaseInsensitive) == 0)
                    m_utf8Listed = true;
            }, nullptr, nullptr, nullptr);
        };
    }
    ExecAsync(pop3Login, cmd, std::move(done), m_protocolState);
}

// AUTH ----------------------------------------------------------------------------------------

void TCustomPop3Cli::authSend(TPop3Request rqType, const QByteArray &line, TPop3NextProc done,
                              TPop3ProtocolState next, bool credential)
{
    m_state = pop3InternalReady;   // directly: a login step is no visible change of state
    ExecAsync(rqType, line, std::move(done), next, credential);
}

bool TCustomPop3Cli::challenge(QByteArray &out, const char *malformedPrefix)
{
    if (m_lastResponse.size() < 3) {
        m_lastResponse = QByteArray(malformedPrefix) + m_lastResponse;
        SetErrorMessage();
        m_requestResult = 500;
        TriggerRequestDone(500);
        return false;
    }
    out = QByteArray::fromBase64(m_lastResponse.sliced(2));
    return true;
}

void TCustomPop3Cli::Auth()
{
    if (m_protocolState > pop3WaitingUser)
        raiseGuard(u"-ERR AUTH command invalid now"_s);
    m_fctPrv = pop3FctLogin;
    m_oauthPayloadSent = AuthType == popAuthOAuthBearer;   // its payload goes with the command
    const QByteArray user = UserName.toUtf8();
    const QByteArray pass = PassWord.toUtf8();
    switch (AuthType) {
    case popAuthNone:
        User();
        return;
    case popAuthLogin:
        ExecAsync(pop3Auth, AuthCommand(popAuthLogin), [this, user, pass] {
            authSend(pop3User, b64(user), [this, pass] {
                authSend(pop3Pass, b64(pass), {}, pop3Transaction, true);
            }, pop3WaitingUser, true);
        }, pop3WaitingUser);
        return;
    case popAuthCramMD5:
    case popAuthCramSHA1: {
        const bool sha1 = AuthType == popAuthCramSHA1;
        ExecAsync(pop3Auth, AuthCommand(AuthType), [this, user, pass, sha1] {
            QByteArray ch;
            if (!challenge(ch, sha1 ? "-ERR Malformed SHA1 Challenge: " : "500 Malformed MD5 Challenge: "))
                return;
            authSend(pop3Pass, Pop3CramResponse(user, pass, ch, sha1), {}, pop3Transaction, true);
        }, pop3WaitingUser);
        return;
    }
    case popAuthNTLM:
        ExecAsync(pop3Auth, AuthCommand(popAuthNTLM), [this, user, pass] {
            authSend(pop3Auth, NtlmGetMessage1({}, {}, LmCompatLevel), [this, user, pass] {
                // An unreadable challenge, or one whose answer cannot be written, fails here.
                const QByteArray answer = m_lastResponse.size() < 3
                    ? QByteArray()
                    : NtlmGetMessage3({}, {}, user, pass, NtlmGetMessage2(m_lastResponse.sliced(2)), 0,
                                      LmCompatLevel);
                if (answer.isEmpty()) {
                    m_lastResponse = "-ERR Malformed NtlmMsg2: " + m_lastResponse;
                    SetErrorMessage();
                    m_requestResult = 500;
                    TriggerRequestDone(500);
                    return;
                }
                authSend(pop3Auth, answer, {}, pop3Transaction, true);
            }, pop3Transaction, true);
        }, pop3WaitingUser);
        return;
    case popAuthXOAuth2:
        ExecAsync(pop3Auth, AuthCommand(popAuthXOAuth2), [this] { oauthStep(); }, pop3Transaction);
        return;
    case popAuthOAuthBearer:
        ExecAsync(pop3Auth, AuthCommand(popAuthOAuthBearer) + ' '
                                  + Pop3OAuthBearerLine(user, Host.toUtf8(), Port.toUtf8(), OAuthToken.toUtf8()),
                  [this] { oauthStep(); }, pop3Transaction, true);
        return;
    }
}

void TCustomPop3Cli::oauthStep()
{
    if (m_lastResponse.trimmed() == "+" && !m_oauthPayloadSent) {
        m_oauthPayloadSent = true;
        authSend(pop3Auth, Pop3XOAuth2Line(UserName.toUtf8(), OAuthToken.toUtf8()),
                 [this] { oauthStep(); }, pop3Transaction, true);
        return;
    }
    if (m_oauthPayloadSent && !m_lastResponse.startsWith("+OK")) {
        // RFC 7628 section 3.2.2: "+ <data>" after the payload is the server's failure report. It
        // wants an empty line back and then refuses; keep its decoded text as the error.
        m_errorMessage = wireText(QByteArray::fromBase64(m_lastResponse.sliced(1).trimmed()));
        m_state = pop3InternalReady;
        ExecAsync(pop3Auth, QByteArray(), [this] {
            m_requestResult = 500;   // whatever the server says now, the login failed
            TriggerRequestDone(500);
        }, pop3WaitingUser);
        return;
    }
    if (m_lastResponse.startsWith("+OK"))
        m_protocolState = pop3Transaction;
    TriggerRequestDone(0);
}
