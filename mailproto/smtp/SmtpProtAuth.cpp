// SMTP AUTH (RFC 4954): PLAIN, LOGIN, CRAM-MD5, CRAM-SHA1, NTLM, XOAUTH2, OAUTHBEARER and the
// automatic choice with its 504 fall-back.
#include "SmtpProt.h"

#include "NetNtlm.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr quint32 kNtlmLevel = 3;   // NTLMv2 answers only
}

QByteArray SmtpPlainPayload(const QByteArray &user, const QByteArray &password)
{
    // Example: user "u" and password "p" give the bytes 00 75 00 70, which encode as "AHUAcA==".
    return (QByteArray(1, '\0') + user + '\0' + password).toBase64();
}

void TCustomSmtpClient::Auth()
{
    m_requestDoneFlag = false;
    // Without an EHLO-confirmed ESMTP session the request fails before anything is sent.
    // m_requestType is set only for a standalone call, so a high-level request keeps its own type.
    if (!m_esmtpSupported) {
        if (!m_highLevelFlag)
            m_requestType = smtpAuth;
        FailRequest("500 ESMTP not supported.");
        return;
    }
    m_fctPrv = smtpFctAuth;
    TSmtpAuthType mech = AuthType;
    // Auto-select picks the first mechanism in kSmtpAutoOrder whose wire name the server listed,
    // in any letter case. If none is listed, it tries CRAM-MD5.
    if (mech == smtpAuthAutoSelect) {
        mech = smtpAuthCramMD5;
        for (TSmtpAuthType t : kSmtpAutoOrder) {
            const QString wire = QString::fromLatin1(SmtpLoginMech(t)->wire);
            if (m_authTypesSupported.contains(wire, Qt::CaseInsensitive)) {
                mech = t;
                break;
            }
        }
    }
    if (mech == smtpAuthNone) {
        if (!m_highLevelFlag)
            m_requestType = smtpAuth;
        FailRequest("500 No Authentication Type Selected.");
        return;
    }
    // Remembered so that authFirstRefused knows where the fall-back continues in kSmtpAutoOrder.
    m_authMech = mech;
    authStart(mech, false);
}

void TCustomSmtpClient::authStart(TSmtpAuthType mech, bool step)
{
    const QByteArray user = Username.toUtf8();
    const QByteArray pass = Password.toUtf8();
    // The first command of a fall-back is a step inside the running request.
    const auto exec = [this, step](const QByteArray &cmd, std::initializer_list<int> ok, TSmtpNextProc done,
                                   bool cred) {
        if (step)
            ExecStep(smtpAuth, cmd, ok, std::move(done), cred);
        else
            ExecAsync(smtpAuth, cmd, ok, std::move(done), cred);
    };
    switch (mech) {
    case smtpAuthPlain:
        exec(AuthCommand(smtpAuthPlain) + ' ' + SmtpPlainPayload(user, pass), {235}, [this] {
            if (m_requestResult != 0)
                authFirstRefused(smtpAuthPlain);
            else
                TriggerRequestDone(0);
        }, true);
        return;
    case smtpAuthLogin:
        // Three exchanges: the command and the user name each expect 334, and the password expects
        // 235. Only a refusal of the first command can lead to a fall-back; a refused user name
        // ends the request with its code.
        exec(AuthCommand(smtpAuthLogin), {334}, [this, user, pass] {
            if (m_requestResult != 0) {
                authFirstRefused(smtpAuthLogin);
                return;
            }
            ExecStep(smtpAuth, user.toBase64(), {334}, [this, pass] {
                if (m_requestResult != 0) {
                    TriggerRequestDone(m_requestResult);
                    return;
                }
                // No continuation is given, so NextExecAsync reports the final result itself.
                ExecStep(smtpAuth, pass.toBase64(), {235}, {}, true);
            }, true);
        }, false);
        return;
    case smtpAuthCramMD5:
    case smtpAuthCramSha1: {
        const bool sha1 = mech == smtpAuthCramSha1;
        exec(AuthCommand(mech), {334}, [this, mech, sha1] {
            if (m_requestResult != 0)
                authFirstRefused(mech);
            else
                cramAnswer(sha1);
        }, false);
        return;
    }
    case smtpAuthNtlm:
        exec(AuthCommand(smtpAuthNtlm) + ' ' + NtlmGetMessage1({}, {}, kNtlmLevel), {334}, [this] {
            if (m_requestResult != 0)
                authFirstRefused(smtpAuthNtlm);
            else
                ntlmAnswer();
        }, true);
        return;
    case smtpAuthXOAuth2:
        exec(AuthCommand(smtpAuthXOAuth2) + ' ' + SaslXOAuth2Payload(user, OAuthToken.toUtf8()), {235}, [this] {
            // A 334 here carries the server's error report rather than a success. XOAUTH2 answers
            // it with an empty line and OAUTHBEARER with "AQ==".
            if (m_statusCode == 334)
                oauthRefused(QByteArray());
            else
                TriggerRequestDone(m_requestResult);
        }, true);
        return;
    case smtpAuthOAuthBearer:
        exec(AuthCommand(smtpAuthOAuthBearer) + ' ' + SaslOAuthBearerPayload(user, Host.toUtf8(), Port.toUtf8(), OAuthToken.toUtf8()),
             {235}, [this] {
                 if (m_statusCode == 334)
                     oauthRefused("AQ==");
                 else
                     TriggerRequestDone(m_requestResult);
             }, true);
        return;
    default:
        FailRequest("500 No Authentication Type Selected.");
        return;
    }
}

void TCustomSmtpClient::authFirstRefused(TSmtpAuthType mech)
{
    // Fall-back applies only to auto-select. A mechanism chosen explicitly reports the refusal as
    // it is.
    if (AuthType != smtpAuthAutoSelect) {
        TriggerRequestDone(m_requestResult);
        return;
    }
    // A 504 moves to the next mechanism in kSmtpAutoOrder. For example, a 504 for the first entry
    // starts the second one as a step. A 504 for the last entry ends the request with 504.
    if (m_requestResult == 504) {
        // The server does not know this mechanism: the next weaker one at once.
        const auto *it = std::find(kSmtpAutoOrder.begin(), kSmtpAutoOrder.end(), mech);
        if (it != kSmtpAutoOrder.end() && it + 1 != kSmtpAutoOrder.end()) {
            m_authMech = *(it + 1);
            authStart(m_authMech, true);
            return;
        }
        TriggerRequestDone(504);
        return;
    }
    // Any other refusal ends auto-select without trying further mechanisms.
    m_errorMessage = u"500 Authentication Type could not be determined."_s;
    TriggerRequestDone(m_requestResult);
}

void TCustomSmtpClient::cramAnswer(bool sha1)
{
    // The line must be longer than the four characters of "334 " to hold a challenge; the Base64
    // text after them is decoded and hashed.
    if (m_lastResponse.size() <= 4) {
        FailRequest((sha1 ? "500 Malformed SHA1 Challenge: " : "500 Malformed MD5 Challenge: ") + m_lastResponse);
        return;
    }
    const QByteArray challenge = QByteArray::fromBase64(m_lastResponse.sliced(4));
    ExecStep(smtpAuth, SaslCramResponse(Username.toUtf8(), Password.toUtf8(), challenge, sha1), {235}, {}, true);
}

void TCustomSmtpClient::ntlmAnswer()
{
    if (m_lastResponse.size() <= 4) {
        FailRequest("500 Malformed NtlmMsg2: " + m_lastResponse);
        return;
    }
    // An unreadable challenge, or one whose answer cannot be written, fails as a short one does.
    const QByteArray answer = NtlmGetMessage3({}, {}, Username.toUtf8(), Password.toUtf8(),
                                              NtlmGetMessage2(m_lastResponse.sliced(4)), 0, kNtlmLevel);
    // An empty answer from NtlmGetMessage3 is treated the same as a challenge that is too short.
    if (answer.isEmpty()) {
        FailRequest("500 Malformed NtlmMsg2: " + m_lastResponse);
        return;
    }
    ExecStep(smtpAuth, answer, {235}, {}, true);
}

void TCustomSmtpClient::oauthRefused(const QByteArray &emptyAnswer)
{
    // RFC 7628 3.2.3: a 334 carries the server's error report and waits for one more response
    // before its final refusal; answer it, so the next command is not read as that response.
    m_errorMessage = u"334  "_s + wireText(QByteArray::fromBase64(m_lastResponse.sliced(qMin<qsizetype>(4, m_lastResponse.size()))));
    ExecStep(smtpAuth, emptyAnswer, {}, [this] {
        // The request fails with the server's final status when it is 400 or higher, otherwise
        // with 334.
        const int code = m_statusCode >= 400 ? m_statusCode : 334;
        m_requestResult = code;
        TriggerRequestDone(code);
    }, true);
}
