// SmtpProtClient: the SMTP client engine (RFC 5321, 4954, 3207): one connection, its requests and
// the data pump. The message composer (compose/) and the blocking and TLS clients build on it;
// SmtpProt.h gives the whole chain.
#pragma once

#include "LineCli.h"
#include "MailChoices.h"
#include "ParseEmail.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>

// Misuse of the client before anything is sent.
class SmtpException : public TLineCliException {
public:
    using TLineCliException::TLineCliException;
    [[nodiscard]] QString ClassName() const override { return QStringLiteral("SmtpException"); }
};

// A reply line without a numeric code.
constexpr int smtpProtocolError = 20600;

// The line client's states under the names of this protocol, and one of its own.
enum TSmtpState {
    smtpReady = lineReady, smtpDnsLookup = lineDnsLookup, smtpConnecting = lineConnecting,
    smtpConnected = lineConnected, smtpInternalReady = lineInternalReady, smtpWaitingBanner = lineWaitingBanner,
    smtpWaitingResponse = lineWaitingResponse, smtpAbort = lineAbort,
    smtpInternalBusy   // a request that does not talk to the server runs (SendToFile, CalcMsgSize)
};

enum TSmtpRequest {
    smtpConnect, smtpHelo, smtpMailFrom, smtpVrfy, smtpRcptTo, smtpData, smtpQuit, smtpRset,
    smtpOpen, smtpMail, smtpEhlo, smtpAuth, smtpStartTls, smtpCalcMsgSize, smtpMailFromSIZE,
    smtpToFile, smtpCustom
};

enum TSmtpFct {
    smtpFctNone, smtpFctHelo, smtpFctConnect, smtpFctMailFrom, smtpFctRcptTo, smtpFctData,
    smtpFctVrfy, smtpFctQuit, smtpFctRset, smtpFctEhlo, smtpFctAuth, smtpFctStartTls,
    smtpFctCalcMsgSize, smtpFctMailFromSIZE
};

using TSmtpFctSet = TLineFctSet<TSmtpFct>;

enum TSmtpProxyType { smtpNoProxy, smtpSocks4, smtpSocks4A, smtpSocks5, smtpHttpProxy };
enum TSmtpRcptToErrorAction { srteAbort, srteRetry, srteIgnore };
enum TSmtpShareMode {
    smtpShareCompat, smtpShareExclusive, smtpShareDenyWrite, smtpShareDenyRead, smtpShareDenyNone
};
enum TSmtpPriority {
    smtpPriorityNone, smtpPriorityHighest, smtpPriorityHigh, smtpPriorityNormal, smtpPriorityLow,
    smtpPriorityLowest
};
enum TSmtpContentType { smtpHtml, smtpPlainText };
enum TSmtpSendMode { smtpToSocket, smtpToStream, smtpCopyToStream };
enum TSmtpDefaultEncoding { smtpEnc7bit, smtpEnc8bit, smtpEncQuotedPrintable, smtpEncBase64 };
enum TSmtpEncoding { smtpEncodeNone, smtpEncodeBase64, smtpEncodeQP };

// The component version that XMailer's "%VER%" stands for.
inline constexpr char SmtpCliVersion[] = "8.68";

// What one server reply may carry: a reply of more lines fails its request and ends the
// connection; authentication words of an EHLO reply past the cap are not taken. Real servers
// stay far below both; a hostile one could otherwise keep the client reading for ever.
inline constexpr int SmtpMaxReplyLines = 200;
inline constexpr int SmtpMaxAuthWords = 64;

// The header block of one message under construction: one entry per physical header line, as
// bytes (a folded header holds several entries; continuations begin with a TAB or a blank).
class TSmtpHeaderLines : public QByteArrayList {
public:
    bool FAllow8Bit = true;
    TSmtpDefaultEncoding FDefaultEncoding = smtpEnc7bit;
    QByteArray FCharset;
    quint32 FCodePage = 65001;
    bool FIsMultiByteCP = false;
    bool FFoldLines = false;
    bool FConvertToCharset = true;
    char FEncType = 'Q';

    void SetDefaultEncoding(TSmtpDefaultEncoding enc)
    {
        FDefaultEncoding = enc;
        FEncType = enc == smtpEncBase64 ? 'B' : 'Q';
    }
    // A plain header and an address header ("Subject: ", value); the text cut at CR LF pairs.
    void AddHdr(const QByteArray &HdrName, const QString &HdrBody);
    void AddAddrHdr(const QByteArray &HdrName, const QString &HdrBody);
    void AddFoldedHeader(const QByteArray &Hdr);
};

class TCustomSmtpClient;
using TSmtpNextProc = TLineProc;
using TSmtpNotify = std::function<void(TCustomSmtpClient *sender)>;
using TSmtpDisplay = std::function<void(TCustomSmtpClient *sender, const QString &msg)>;
using TSmtpResponse = std::function<void(TCustomSmtpClient *sender, const QByteArray &msg)>;
using TSmtpRequestDone = std::function<void(TCustomSmtpClient *sender, TSmtpRequest rqType, quint16 errorCode)>;
using TSmtpSessionEvent = std::function<void(TCustomSmtpClient *sender, quint16 errCode)>;
using TSmtpRcptToErrorEvent = std::function<void(TCustomSmtpClient *sender, quint16 errorCode, int rcptNameIdx,
                                                 TSmtpRcptToErrorAction &action)>;
// A body line: fill `msgLine` (the whole line, no CR LF); set `more` false when there is none.
// `maxLen` is advisory: the pump never cuts a line.
using TSmtpGetDataEvent = std::function<void(TCustomSmtpClient *sender, int lineNum, QByteArray &msgLine,
                                             int maxLen, bool &more)>;
using TSmtpHeaderLineEvent = std::function<void(TCustomSmtpClient *sender, QByteArray &msg)>;
using TSmtpProcessHeaderEvent = std::function<void(TCustomSmtpClient *sender, TSmtpHeaderLines &hdrLines)>;
using TSmtpDataSentEvent = std::function<void(TCustomSmtpClient *sender, int size)>;

// The SMTP client engine: one connection, one command at a time, fixed request chains, every
// request ending in exactly one posted OnRequestDone.
class TCustomSmtpClient : public TCustomLineCli {
    Q_OBJECT
public:
    explicit TCustomSmtpClient(QObject *owner = nullptr);
    ~TCustomSmtpClient() override;

    // Requests (each returns at once; the end arrives through OnRequestDone).
    virtual void Connect();
    virtual void Helo();
    virtual void Ehlo();
    virtual void Auth();
    virtual void Vrfy();
    virtual void MailFrom();
    virtual void RcptTo();
    virtual void Data();
    virtual void Quit();
    virtual void Rset();
    void Abort() override;
    virtual void Open();
    virtual void Mail();
    virtual void MailFromSIZE();
    virtual void SendToFile(const QString &FileName);
    virtual void CalcMsgSize();
    void HighLevelAsync(TSmtpRequest rqType, TSmtpFctSet fcts);
    // Appends the recipients of three address lists (items split at "," and ";" outside double
    // quotes) to RcptName, each whole item trimmed; RcptName is not emptied first.
    void RcptNameAdd(const QString &ToList, const QString &CcList, const QString &BccList);

    // Properties.
    QString SignOn;
    QString Username;
    QString Password;
    TSmtpAuthType AuthType = smtpAuthNone;
    QString OAuthToken;
    QDateTime TokenExpireDT;
    QString FromName;
    QString HdrFrom, HdrTo, HdrCc, HdrReplyTo, HdrReturnPath, HdrSubject, HdrSender;
    TSmtpPriority HdrPriority = smtpPriorityNone;
    bool ConfirmReceipt = false;
    bool WrapMessageText = false;
    bool FoldHeaders = false;
    bool Allow8bitChars = true;
    TSmtpDefaultEncoding DefaultEncoding = smtpEnc7bit;
    TSmtpSendMode SendMode = smtpToSocket;
    bool OwnHeaders = false;
    QString XMailer = QStringLiteral("Net SMTP Component V%VER%");
    TSmtpProxyType ProxyType = smtpNoProxy;
    QString ProxyServer, ProxyPort, ProxyUserCode, ProxyPassword;
    THttpTunnelAuthType ProxyHttpAuthType = htatBasic;

    // The envelope recipients, one per line, and the message text of TSmtpCli's body.
    QStringList RcptName;
    QStringList MailMessage;

    [[nodiscard]] const QString &CharSet() const { return m_charSet; }
    void SetCharSet(const QString &value);   // raises SmtpException for an unknown name
    [[nodiscard]] int CodePage() const { return m_codePage; }
    [[nodiscard]] bool IsMultiByteCP() const { return m_isMultiByteCP; }
    [[nodiscard]] bool ConvertToCharset() const { return true; }
    void SetConvertToCharset(bool) {}          // always on
    [[nodiscard]] int WrapMsgMaxLineLen() const { return m_wrapMsgMaxLineLen; }
    void SetWrapMsgMaxLineLen(int value);      // held within 16..1022
    [[nodiscard]] TSmtpContentType ContentType() const { return m_contentType; }
    [[nodiscard]] const QByteArray &ContentTypeText() const { return m_contentTypeText; }
    virtual void SetContentType(TSmtpContentType value);
    [[nodiscard]] TSmtpShareMode ShareMode() const;
    void SetShareMode(TSmtpShareMode value);

    [[nodiscard]] TSmtpState State() const { return TSmtpState(m_state); }
    [[nodiscard]] bool Connected() const { return m_connected; }
    [[nodiscard]] const QByteArray &LastResponse() const { return m_lastResponse; }
    [[nodiscard]] const QString &ErrorMessage() const { return m_errorMessage; }
    [[nodiscard]] int StatusCode() const { return m_statusCode; }
    // The code of the reply whose line OnResponse shows, as far as it has come: its first line's
    // code, 0 once a line carries another (RFC 5321 4.2.1: one code for every line of a reply).
    [[nodiscard]] int ReplyCode() const { return m_replyCode; }
    [[nodiscard]] int RequestResult() const { return m_requestResult; }
    [[nodiscard]] TSmtpRequest RequestType() const { return TSmtpRequest(m_requestType); }
    [[nodiscard]] const QStringList &AuthTypesSupported() const { return m_authTypesSupported; }
    [[nodiscard]] bool SizeSupported() const { return m_sizeSupported; }
    [[nodiscard]] qint64 MaxMessageSize() const { return m_maxMessageSize; }
    [[nodiscard]] bool ESmtpSupported() const { return m_esmtpSupported; }
    [[nodiscard]] const QByteArray &MessageID() const { return m_messageID; }
    [[nodiscard]] qint64 MessageSize() const { return m_msgSize; }
    [[nodiscard]] TWSocket *CtrlSocket() { return &sock(); }
    // The stream of the stream modes; the client owns it and frees it when the output ends.
    [[nodiscard]] QIODevice *OutStream() const { return m_outStream.get(); }
    void SetOutStream(std::unique_ptr<QIODevice> stream);
    // "%VER%" of XMailer (any letter case) replaced by the component version.
    [[nodiscard]] QString GetXMailerValue() const;

    // Events.
    TSmtpRequestDone OnRequestDone;
    TSmtpNotify OnStateChange;
    TSmtpDisplay OnDisplay;
    TSmtpDisplay OnCommand;
    TSmtpResponse OnResponse;
    TSmtpSessionEvent OnSessionConnected;
    TSmtpSessionEvent OnSessionClosed;
    TSmtpRcptToErrorEvent OnRcptToError;
    TSmtpNotify OnGetNewToken;
    TSmtpGetDataEvent OnGetData;
    TSmtpHeaderLineEvent OnHeaderLine;
    TSmtpProcessHeaderEvent OnProcessHeader;
    TSmtpDataSentEvent OnMessageDataSent;
    TSmtpNotify OnBeforeOutStreamFree;

protected:
    virtual std::unique_ptr<TWSocket> CreateSocket();
    virtual void TriggerDisplay(const QString &msg);
    virtual void TriggerCommand(const QString &msg);
    virtual void TriggerResponse(const QByteArray &msg);
    void TriggerStateChange() override;
    // The next body line; false when there is none (`more` false). Overridden by TSmtpCli.
    virtual void TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more);
    virtual void TriggerHeaderLine(QByteArray &msg);
    virtual void TriggerMessageDataSent(int size);
    virtual void TriggerProcessHeader(TSmtpHeaderLines &hdrLines);
    void TriggerSessionConnected(int errCode) override;
    void TriggerSessionClosed(int errCode) override;
    virtual void SendCommand(const QByteArray &cmd, bool credential = false);
    virtual void WMSmtpRequestDone(int error, TSmtpRequest request);
    // Builds the header block into m_hdrLines for Data (without OwnHeaders).
    virtual void BuildHeaderBlock();

    // The engine's SMTP side: socket, greeting, replies, texts, chain steps.
    [[noreturn]] void raise(const QString &text) const override;
    void ExecAsync(TSmtpRequest rqType, const QByteArray &cmd, std::initializer_list<int> okResponses,
                   TSmtpNextProc doneAsync, bool credential = false);
    // A continuation's next command: back to InternalReady without OnStateChange, then ExecAsync.
    void ExecStep(TSmtpRequest rqType, const QByteArray &cmd, std::initializer_list<int> okResponses,
                  TSmtpNextProc doneAsync, bool credential = false);
    // TriggerCommand, when a handler could see it (the text is made only then).
    void TriggerCommandLine(const QByteArray &cmd);
    bool WndProc(TNetWndMessage &msg) override;

    std::unique_ptr<TWSocket> newSocket() override { return CreateSocket(); }
    void requestDoneMessage(int error, int requestType) override
    {
        WMSmtpRequestDone(error, static_cast<TSmtpRequest>(requestType));
    }
    void fireDisplay(const QString &msg) override { TriggerDisplay(msg); }
    [[nodiscard]] bool hasDisplay() const override { return bool(OnDisplay); }
    void responseReceived() override;
    void greeting() override;
    [[nodiscard]] QByteArray connectFailureLine(int error) override;
    [[nodiscard]] int connectFailureResult(int) const override { return 500; }
    [[nodiscard]] int connectRaisedResult() override;
    [[nodiscard]] bool closeEndsRequest() const override { return m_requestType == smtpQuit && !m_highLevelFlag; }
    void callStep(int f) override;
    [[nodiscard]] bool rerouteFailedStep() override;
    void stepRaised(const std::exception &e) override;
    void tlsStartFailed(const QString &failure, bool implicit) override;

    // Chain steps the TLS client adds.
    virtual void StartTlsStep();
    // Seconds a blocking call waits at most; 0: no limit (only the blocking client has calls).
    [[nodiscard]] virtual int BlockingTimeout() const { return 0; }

    bool m_esmtpSupported = false;
    int m_okResponses[17] = {};
    int m_itemCount = -1;
    QByteArray m_proxyMessage;   // the proxy's text of its last failure
    QStringList m_authTypesSupported;   // upper-cased, each once
    int m_replyLines = 0;            // lines of the reply being read so far
    int m_replyCode = 0;             // ReplyCode
    QByteArray m_replyFirst;         // the first line of the reply being read
    bool m_sizeSupported = false;
    qint64 m_maxMessageSize = 0;
    bool m_sizeSeen = false;

    // The data pump.
    std::unique_ptr<TSmtpHeaderLines> m_hdrLines;
    int m_lineNum = 0;
    bool m_moreLines = false;
    QByteArray m_messageID;
    std::unique_ptr<QIODevice> m_outStream;
    int m_currSize = 0;
    qint64 m_msgSize = 0;
    bool m_msgSizeFlag = false;
    TSmtpSendMode m_oldSendMode = smtpToSocket;
    TSmtpDisplay m_oldOnDisplay;

private:
    void setProxy(TWSocket &s);
    void NextExecAsync();
    // The code of the reply whose last line m_lastResponse is (its `lastCode`), 0 when its lines
    // disagree; such a reply fails, and ErrorMessage names its graver line.
    [[nodiscard]] int wholeReplyCode(int lastCode);
    void ehloScan();
    // Counts a continuation line; a reply past SmtpMaxReplyLines fails its request and drops.
    void takeContinuation();
    void rcptToNext(bool first);
    void DataNext();
    bool nextPumpLine(QByteArray &line);
    bool sendLineToStream(const QByteArray &line);
    void EndSendToStream();
    void authStart(TSmtpAuthType mech, bool step);
    void authFirstRefused(TSmtpAuthType mech);
    void cramAnswer(bool sha1);
    void ntlmAnswer();
    void oauthRefused(const QByteArray &emptyAnswer);

    QString m_charSet = QStringLiteral("utf-8");
    int m_codePage = 65001;
    bool m_isMultiByteCP = false;
    int m_wrapMsgMaxLineLen = 76;
    TSmtpContentType m_contentType = smtpPlainText;
    QByteArray m_contentTypeText = "text/plain";
    int m_shareMode = 32;
    int m_msgDataNext = 0;
    bool m_pumpFailed = false;
    QString m_pumpFailure;
    QByteArrayList m_pending;     // pieces of the line in hand, not yet handed out
    QByteArray m_pumpTail;        // the message's last lines, sent with its "."
    qsizetype m_pendingIdx = 0;
    TSmtpAuthType m_authMech = smtpAuthNone;
};
