// SmtpProtCompose: the message composer of the SMTP client: the message text and its attachments,
// handed to the engine's data pump line by line (SmtpProtBody.cpp).
#pragma once

#include "SmtpProtClient.h"

// ---- Composing: message text and attachment events (SmtpProtBody.cpp) ---------------------------

enum TSmtpBeforeOpenFileAction { smtpBeforeOpenFileNone, smtpBeforeOpenFileNext, smtpBeforeOpenFileAbort };
enum TSmtpAfterOpenFileAction {
    smtpAfterOpenFileNone, smtpAfterOpenFileNext, smtpAfterOpenFileRetry, smtpAfterOpenFileAbort
};
enum TSmtpMimeState {
    smtpMimeIntro, smtpMimePlainText, smtpMimeHtmlText, smtpMimeImages, smtpMimeAttach, smtpMimeDone
};

// "7bit", "8bit", "quoted-printable", "base64".
[[nodiscard]] const char *SmtpEncodingName(TSmtpDefaultEncoding enc);
// The header's value as RFC 2047 encoded words with the list's charset, letter and code page.
[[nodiscard]] QByteArray SmtpEncodeHeaderWords(const TSmtpHeaderLines &hdr, const QString &value,
                                               int width, bool fold);
// The offset of a date-time's zone as "+hhmm" or "-hhmm" (RFC 5322 3.3).
[[nodiscard]] QString TimeZoneBias(const QDateTime &t);

// The text part of a message: converted to the message's code page once, handed out line by line
// in the transfer encoding chosen for it.
class TSmtpMessageText {
public:
    // With `asIs` (a caller's complete message) the lines go out unchanged, only cut at 998 bytes.
    void SetText(const QString &text, uint codePage, bool isMultiByteCP, bool convertToCharset,
                 TSmtpDefaultEncoding defaultEncoding, bool allow8Bit, bool wrap, int wrapWidth,
                 bool asIs = false);
    [[nodiscard]] QByteArray NextLineAsString();
    [[nodiscard]] bool AtEnd() const { return FCurrentIdx < 0 && FPending.isEmpty(); }
    [[nodiscard]] TSmtpDefaultEncoding TransferEncoding() const { return FTransferEncoding; }
    [[nodiscard]] const QByteArray &Text() const { return FText; }

private:
    TSmtpDefaultEncoding FTransferEncoding = smtpEnc7bit;
    bool FWrapText = false;
    bool FAsIs = false;
    int FMaxLineLength = 76;
    uint FCodePage = 65001;
    bool FIsMultiByteCP = false;
    QByteArray FText;
    qsizetype FCurrentIdx = -1;   // next unread byte; -1 when nothing is left
    qsizetype FLineEnd = -1;     // end of the text line being quoted-printable encoded
    QByteArrayList FPending;
};

class TSmtpCli;
using TSmtpBeforeFileOpenEvent = std::function<void(TSmtpCli *sender, int Idx, const QString &FileName,
                                                    TSmtpBeforeOpenFileAction &Action)>;
using TSmtpFileOpenEvent = std::function<void(TSmtpCli *sender, int Idx, const QString &FileName,
                                              std::unique_ptr<QIODevice> &Stream)>;
// `E` is the exception raised while opening, or null.
using TSmtpAfterFileOpenEvent = std::function<void(TSmtpCli *sender, int Idx, const QString &FileName,
                                                   const std::exception *E, TSmtpAfterOpenFileAction &Action)>;
using TSmtpAttachmentEvent = std::function<void(TSmtpCli *sender, int FileNumber, QString &FileName,
                                                QString &ContentType)>;
using TSmtpAttachmentEventEh = std::function<void(TSmtpCli *sender, int FileNumber, QString &FileName,
                                                  QString &ContentType, TSmtpEncoding &AttEncoding)>;
using TSmtpAttachHeader = std::function<void(TSmtpCli *sender, int FileNumber, const QString &FileName,
                                             QByteArrayList &HdrLines)>;

// ---- end of composing declarations ---------------------------------------------------------------

// Adds the message body for the pump: the text of MailMessage and the lines of OnGetData.
class TSmtpCli : public TCustomSmtpClient {
    Q_OBJECT
public:
    explicit TSmtpCli(QObject *owner = nullptr);
    ~TSmtpCli() override;

    void Data() override;

protected:
    // Readies the body before the header block is built (run by Data).
    virtual void PrepareEMail();
    void TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more) override;

    // ---- Composing: attachments and body (SmtpProtBody.cpp) ----
public:
    // Files sent as attachments; setting refuses a missing file ("File not found '...'").
    [[nodiscard]] const QStringList &EmailFiles() const { return m_emailFiles; }
    void SetEmailFiles(const QStringList &files);
    void Abort() override;

    TSmtpBeforeFileOpenEvent OnBeforeFileOpen;
    TSmtpFileOpenEvent OnFileOpen;
    TSmtpAfterFileOpenEvent OnAfterFileOpen;
    TSmtpAttachmentEvent OnAttachContentType;
    TSmtpAttachmentEventEh OnAttachContentTypeEh;
    TSmtpAttachHeader OnAttachHeader;

protected:
    virtual void TriggerAttachContentType(int FileNumber, QString &FileName, QString &ContentType);
    virtual void TriggerAttachContentTypeEh(int FileNumber, QString &FileName, QString &ContentType,
                                            TSmtpEncoding &AttEncoding);
    virtual void TriggerAttachHeader(int FileNumber, const QString &FileName, QByteArrayList &HdrLines);
    void TriggerHeaderLine(QByteArray &msg) override;
    // The body step behind TriggerGetData (so the blocking client's time-out follows every line);
    // the HTML builder replaces it.
    virtual void NextBodyLine(int lineNum, QByteArray &msgLine, int maxLen, bool &more);
    void ResetBody();
    void PrepareAttachments();
    // Fills `into` with the trimmed, non-empty names; raises "File not found '...'" at a missing file.
    static void AddExistingFiles(QStringList &into, const QStringList &files);
    [[nodiscard]] QByteArray AttachmentHeaderName(const QString &name, int width) const;
    // What an attachment's part header says, after OnAttachContentType(Eh) had their say: the
    // file name, the content type, the name as the header writes it and the encoding's name.
    struct AttachmentHead {
        QString fileName;
        QByteArray contentType;
        QByteArray name;
        const char *encoding;
    };
    AttachmentHead AttachmentHeadFor(int fileNumber, const QString &path, int nameWidth);
    // Opens an attachment into m_stream (OnFileOpen, else the file) and asks OnAfterFileOpen;
    // the stream stays open only for smtpAfterOpenFileNone. Raises for an abort, and for a
    // failure that no handler took on.
    TSmtpAfterOpenFileAction OpenFileStream(int idx, const QString &path);
    // The next encoded piece of the open attachment; closes it after the last.
    [[nodiscard]] QByteArray NextFilePiece(bool &fileMore);

    QByteArrayList m_emailBody;        // lines handed out before anything else
    QStringList m_emailFiles;
    qsizetype m_currentFile = 0;
    QByteArray m_mimeBoundary;         // empty without attachments
    TSmtpEncoding m_attachmentEncoding = smtpEncodeBase64;
    bool m_fileStarted = false;
    bool m_bodyFlag = false;
    int m_bodyLine = 0;
    TSmtpMessageText m_mailMsgText;
    std::unique_ptr<QIODevice> m_stream;   // the attachment being encoded

private:
    void NextAttachmentLine(QByteArray &msgLine, bool &more);
    void NextFile();
    void OpenAttachment();
    // ---- end of composing members ----
};
