// SmtpProt: the body of an outgoing message (the text in its transfer encoding, the lines of
// OnGetData, attachments in a multipart/mixed body).
#include "SmtpProtCompose.h"

#include "MimeUtils.h"
#include "NetCharset.h"
#include "TextControls.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace Qt::Literals::StringLiterals;

namespace {

// RFC 5322 2.1.1 / RFC 2045 2.8: longest line a 7bit or 8bit body may carry.
constexpr qsizetype kMaxBodyLine = 998;
constexpr int kQpBodyWidth = 75;
constexpr QByteArrayView kTextBreakChars = "\t ,-.";

const char *const SmtpDefEncArray[] = {"7bit", "8bit", "quoted-printable", "base64"};

// True when the text holds a line over 998 bytes or a byte an 8bit body may not carry: NUL, or
// a CR or LF that is not part of a CR LF pair.
bool needsQuotedPrintable(QByteArrayView text)
{
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0')
            return true;
        if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n')
                return true;
            if (i - lineStart > kMaxBodyLine)
                return true;
            ++i;
            lineStart = i + 1;
        } else if (c == '\n') {
            return true;
        }
    }
    return text.size() - lineStart > kMaxBodyLine;
}

QByteArray quotedParam(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    return out + '"';
}

} // namespace

const char *SmtpEncodingName(TSmtpDefaultEncoding enc)
{
    return SmtpDefEncArray[int(enc)];
}

// ---- The text part, converted once and handed out line by line in its transfer encoding ----------

void TSmtpMessageText::SetText(const QString &text, uint codePage, bool isMultiByteCP,
                               bool convertToCharset, TSmtpDefaultEncoding defaultEncoding,
                               bool allow8Bit, bool wrap, int wrapWidth, bool asIs)
{
    Q_UNUSED(convertToCharset)   // always converted
    FText = NetUnicodeToBuffer(text, codePage);
    FCodePage = codePage;
    FIsMultiByteCP = isMultiByteCP;
    FMaxLineLength = wrapWidth;
    FAsIs = asIs;
    FPending.clear();
    FLineEnd = -1;
    if (FText.isEmpty()) {
        FWrapText = false;
        FTransferEncoding = smtpEnc7bit;
        FCurrentIdx = -1;
        return;
    }
    FCurrentIdx = 0;
    FWrapText = wrap && !asIs;
    const bool n = NeedsEncoding(FText);
    TSmtpDefaultEncoding enc = defaultEncoding;
    if (!n && defaultEncoding == smtpEnc8bit)
        enc = smtpEnc7bit;
    else if (n && allow8Bit && defaultEncoding == smtpEnc7bit)
        enc = smtpEnc8bit;
    else if (n && !allow8Bit && (defaultEncoding == smtpEnc7bit || defaultEncoding == smtpEnc8bit))
        enc = smtpEncQuotedPrintable;
    if (asIs)   // a complete message with its own headers: nothing may be re-encoded
        enc = n ? smtpEnc8bit : smtpEnc7bit;
    else if ((enc == smtpEnc7bit || enc == smtpEnc8bit)
             && (IsMbcsEncodeCodePage(codePage) || needsQuotedPrintable(FText)))
        enc = smtpEncQuotedPrintable;
    FTransferEncoding = enc;
}

QByteArray TSmtpMessageText::NextLineAsString()
{
    if (!FPending.isEmpty())
        return FPending.takeFirst();
    if (FCurrentIdx < 0 || FCurrentIdx >= FText.size()) {
        FCurrentIdx = -1;
        return {};
    }
    QByteArray line;
    switch (FTransferEncoding) {
    case smtpEnc7bit:
    case smtpEnc8bit: {
        // A piece that starts a line keeps its indentation; a wrapped continuation does not.
        const bool startsLine = FCurrentIdx == 0 || (FCurrentIdx >= 2 && FText[FCurrentIdx - 1] == '\n');
        const qsizetype eol = FText.indexOf("\r\n", FCurrentIdx);
        const qsizetype lineEnd = eol < 0 ? FText.size() : eol;
        if (!FWrapText && lineEnd - FCurrentIdx <= kMaxBodyLine) {
            // A line that fits the limit goes out whole, however close to it a blank stands.
            line = FText.mid(FCurrentIdx, lineEnd - FCurrentIdx);
            FCurrentIdx = eol < 0 ? WrapTextDone : eol + 2;
        } else {
            line = NetWrapTextEx(FText, "\r\n", kTextBreakChars,
                                 FWrapText ? FMaxLineLength : int(kMaxBodyLine), QByteArrayView(),
                                 FCurrentIdx, !FWrapText, FCodePage, FIsMultiByteCP);
        }
        if (FAsIs)
            break;
        qsizetype e = line.size();
        while (e > 0 && uchar(line[e - 1]) < 33)
            --e;
        line.truncate(e);
        if (!startsLine) {
            qsizetype b = 0;
            while (b < line.size() && uchar(line[b]) < 33)
                ++b;
            line.remove(0, b);
        }
        break;
    }
    case smtpEncQuotedPrintable: {
        // RFC 2045 6.7: the text's line breaks stay line breaks; each line is encoded on its own
        // and a blank at its end is escaped so that no transport can strip it.
        if (FLineEnd < 0) {
            FLineEnd = FText.indexOf("\r\n", FCurrentIdx);
            if (FLineEnd < 0)
                FLineEnd = FText.size();
        }
        const QByteArrayView rest(FText.constData(), FLineEnd);
        line = StrEncodeQPEx(rest, kQpBodyWidth, QByteArrayView(), false, FCurrentIdx, true,
                             FCodePage, false);
        if (FCurrentIdx >= FLineEnd) {
            if (line.endsWith(' ') || line.endsWith('\t')) {
                const char last = line.back();
                line.chop(1);
                const QByteArray escaped = last == ' ' ? "=20" : "=09";
                if (line.size() + 3 <= kQpBodyWidth + 1) {
                    line += escaped;
                } else {
                    line += '=';
                    FPending.append(escaped);
                }
            }
            FCurrentIdx = FLineEnd + 2;   // past the CR LF
            FLineEnd = -1;
        }
        break;
    }
    case smtpEncBase64:
        line = Base64EncodeEx(FText, 76, FCurrentIdx, FCodePage, false);
        break;
    }
    if (FCurrentIdx >= FText.size() && FPending.isEmpty()) {
        // a text that ends in CR LF ends with that line: no empty line after it
        FCurrentIdx = -1;
    }
    return line;
}

// ---- The body pump: text, then attachments, one line per step -------------------------------------

TSmtpCli::TSmtpCli(QObject *owner) : TCustomSmtpClient(owner) {}

TSmtpCli::~TSmtpCli() = default;

void TSmtpCli::AddExistingFiles(QStringList &into, const QStringList &files)
{
    into.clear();
    for (const QString &f : files) {
        const QString name = f.trimmed();
        if (name.isEmpty())
            continue;
        const QFileInfo fi(name);
        if (!fi.exists())
            throw SmtpException(u"File not found '"_s + name + u'\'');
        // A FIFO or a device would never end (or never open): only files are attached.
        if (!fi.isFile())
            throw SmtpException(u"Not a regular file '"_s + name + u'\'');
        into.append(name);   // the names before a missing one stay
    }
}

void TSmtpCli::SetEmailFiles(const QStringList &files)
{
    AddExistingFiles(m_emailFiles, files);
}

void TSmtpCli::Data()
{
    PrepareEMail();
    TCustomSmtpClient::Data();
}

void TSmtpCli::Abort()
{
    EndFileEncBase64(m_stream);
    m_fileStarted = false;
    TCustomSmtpClient::Abort();
}

void TSmtpCli::ResetBody()
{
    m_bodyFlag = true;
    m_currentFile = 0;
    m_bodyLine = 0;
    m_fileStarted = false;
    EndFileEncBase64(m_stream);
}

void TSmtpCli::PrepareEMail()
{
    ResetBody();
    QString text;
    for (const QString &l : std::as_const(MailMessage))
        text += l + u"\r\n"_s;
    m_mailMsgText.SetText(text, uint(CodePage()), IsMultiByteCP(), ConvertToCharset(),
                          DefaultEncoding, Allow8bitChars, WrapMessageText, WrapMsgMaxLineLen(),
                          OwnHeaders);
    PrepareAttachments();
}

void TSmtpCli::PrepareAttachments()
{
    m_emailBody.clear();
    if (m_emailFiles.isEmpty()) {
        m_mimeBoundary.clear();
        return;
    }
    // The time keeps the boundary readable; the random part keeps two messages of one minute
    // apart, and the text part is checked so that the boundary never occurs in it (RFC 2046 5.1.1).
    const QByteArray stamp = QDateTime::currentDateTime().toString(u"MMddyyhhmm"_s).toLatin1();
    do {
        QByteArray random;
        for (int i = 0; i < 16; ++i)
            random += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[QRandomGenerator::system()->bounded(36)];
        m_mimeBoundary = "= Multipart Boundary " + stamp + '.' + random;
    } while (m_mailMsgText.Text().contains(m_mimeBoundary));
    m_emailBody << "This is a multipart MIME message." << QByteArray() << "--" + m_mimeBoundary
                << "Content-Type: " + ContentTypeText() + "; charset=\"" + CharSet().toLatin1() + '"'
                << QByteArray("Content-Transfer-Encoding: ")
                       + SmtpEncodingName(m_mailMsgText.TransferEncoding())
                << QByteArray();
}

void TSmtpCli::TriggerHeaderLine(QByteArray &msg)
{
    if (!m_mimeBoundary.isEmpty()) {
        if (msg.first(qMin<qsizetype>(13, msg.size())).toUpper() == "CONTENT-TYPE:")
            msg = "Content-Type: multipart/mixed;\r\n\tboundary=\"" + m_mimeBoundary + '"';
    } else if (msg.first(qMin<qsizetype>(18, msg.size())).toUpper() == "CONTENT-TYPE: TEXT"
               && m_mailMsgText.TransferEncoding() != smtpEnc7bit) {
        msg += QByteArray("\r\nContent-Transfer-Encoding: ")
               + SmtpEncodingName(m_mailMsgText.TransferEncoding());
    }
    TCustomSmtpClient::TriggerHeaderLine(msg);
}

void TSmtpCli::TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more)
{
    NextBodyLine(lineNum, msgLine, maxLen, more);
}

void TSmtpCli::NextBodyLine(int lineNum, QByteArray &msgLine, int maxLen, bool &more)
{
    Q_UNUSED(lineNum)
    if (!m_emailBody.isEmpty()) {
        msgLine = m_emailBody.takeFirst();
        return;
    }
    if (m_bodyFlag) {
        if (!m_mailMsgText.AtEnd()) {
            msgLine = m_mailMsgText.NextLineAsString();
            return;
        }
        ++m_bodyLine;
        bool fromHandler = true;
        TCustomSmtpClient::TriggerGetData(m_bodyLine, msgLine, maxLen, fromHandler);
        if (fromHandler)
            return;
        msgLine.clear();
        m_bodyFlag = false;
    }
    NextAttachmentLine(msgLine, more);
}

QByteArray TSmtpCli::NextFilePiece(bool &fileMore)
{
    fileMore = false;
    QByteArray piece;
    switch (m_attachmentEncoding) {
    case smtpEncodeBase64:
        if (m_msgSizeFlag)   // counted from the file's size, not read
            m_msgSize += CalcBase64AttachmentGrow(m_stream->size()) - 2;
        else
            piece = DoFileEncBase64(*m_stream, fileMore);
        break;
    case smtpEncodeQP:
        piece = DoFileEncQuotedPrintable(*m_stream, fileMore);
        break;
    case smtpEncodeNone:
        piece = DoTextFileReadNoEncoding(*m_stream, fileMore);
        break;
    }
    if (!fileMore) {
        EndFileEncBase64(m_stream);
        m_fileStarted = false;
    }
    return piece;
}

TSmtpAfterOpenFileAction TSmtpCli::OpenFileStream(int idx, const QString &path)
{
    TSmtpAfterOpenFileAction after = smtpAfterOpenFileNone;
    m_stream.reset();
    try {
        if (OnFileOpen)
            OnFileOpen(this, idx, path, m_stream);
        if (!m_stream)
            m_stream = InitFileEncBase64(path, quint16(ShareMode()));
    } catch (const std::exception &e) {
        m_stream.reset();
        if (!OnAfterFileOpen)
            throw;
        OnAfterFileOpen(this, idx, path, &e, after);
        if (after == smtpAfterOpenFileNone)
            throw;
    }
    if (m_stream && OnAfterFileOpen)
        OnAfterFileOpen(this, idx, path, nullptr, after);
    if (after != smtpAfterOpenFileNone)
        EndFileEncBase64(m_stream);
    if (after == smtpAfterOpenFileAbort)
        throw SmtpException(u"Attachment aborted: "_s + path);
    return after;
}

void TSmtpCli::NextAttachmentLine(QByteArray &msgLine, bool &more)
{
    if (m_fileStarted) {
        bool fileMore = false;
        msgLine = NextFilePiece(fileMore);
        if (!fileMore)
            NextFile();
        return;
    }
    if (m_currentFile < m_emailFiles.size()) {
        msgLine.clear();   // the empty line before the part
        OpenAttachment();
        return;
    }
    more = false;
}

void TSmtpCli::NextFile()
{
    ++m_currentFile;
    if (m_currentFile >= m_emailFiles.size())
        m_emailBody << QByteArray() << "--" + m_mimeBoundary + "--";
}

// Attachment names in part headers: encoded words where 8-bit header text is not allowed, else
// folded when asked, else as they are; quotes and backslashes escaped (RFC 2045 5.1 quoted-string).
QByteArray TSmtpCli::AttachmentHeaderName(const QString &name, int width) const
{
    TSmtpHeaderLines hl;   // the header settings of this message
    hl.SetDefaultEncoding(DefaultEncoding);
    hl.FCharset = CharSet().toLatin1();
    hl.FCodePage = quint32(CodePage());
    hl.FIsMultiByteCP = IsMultiByteCP();
    // A file name is a header value like any other: a line break in it must not add part lines.
    const QString clean = BlankControls(name, ControlSet::ControlsButTab);
    const QByteArray bytes = NetUnicodeToBuffer(clean, hl.FCodePage);
    if (!Allow8bitChars && (NeedsEncoding(bytes) || hl.FCodePage == CP_UTF7))
        return '"' + SmtpEncodeHeaderWords(hl, clean, width, false) + '"';
    if (FoldHeaders && bytes.size() > width + 1)
        return quotedParam(FoldString(bytes, " 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                      width, 0, false));
    return quotedParam(bytes);
}

void TSmtpCli::OpenAttachment()
{
    const int idx = int(m_currentFile);
    const QString path = m_emailFiles.at(idx);
    TSmtpBeforeOpenFileAction before = smtpBeforeOpenFileNone;
    if (OnBeforeFileOpen)
        OnBeforeFileOpen(this, idx, path, before);
    if (before == smtpBeforeOpenFileNext) {
        NextFile();
        return;
    }
    if (before == smtpBeforeOpenFileAbort)
        throw SmtpException(u"Attachment aborted: "_s + path);
    switch (OpenFileStream(idx, path)) {
    case smtpAfterOpenFileNone:
        break;
    case smtpAfterOpenFileNext:
        NextFile();
        return;
    case smtpAfterOpenFileRetry:   // opened again at the next line
    case smtpAfterOpenFileAbort:
        return;
    }

    const AttachmentHead head = AttachmentHeadFor(idx, path, 63);
    m_emailBody << "--" + m_mimeBoundary << "Content-Type: " + head.contentType + ';'
                << "\tname=" + head.name << QByteArray("Content-Transfer-Encoding: ") + head.encoding
                << "Content-Disposition: attachment;" << "\tfilename=" + head.name;
    TriggerAttachHeader(idx, head.fileName, m_emailBody);
    m_emailBody << QByteArray();
    m_fileStarted = true;
}

TSmtpCli::AttachmentHead TSmtpCli::AttachmentHeadFor(int fileNumber, const QString &path, int nameWidth)
{
    QString fileName = QFileInfo(path).fileName();
    QString contentType = FilenameToContentType(fileName);
    TriggerAttachContentType(fileNumber, fileName, contentType);
    m_attachmentEncoding = smtpEncodeBase64;
    TriggerAttachContentTypeEh(fileNumber, fileName, contentType, m_attachmentEncoding);
    const char *encoding = m_attachmentEncoding == smtpEncodeBase64 ? "base64"
                           : m_attachmentEncoding == smtpEncodeQP   ? "quoted-printable"
                                                                    : "7bit";
    QByteArray name = AttachmentHeaderName(fileName, nameWidth);
    return {std::move(fileName), contentType.toLatin1(), std::move(name), encoding};
}

void TSmtpCli::TriggerAttachContentType(int FileNumber, QString &FileName, QString &ContentType)
{
    if (OnAttachContentType)
        OnAttachContentType(this, FileNumber, FileName, ContentType);
}

void TSmtpCli::TriggerAttachContentTypeEh(int FileNumber, QString &FileName, QString &ContentType,
                                          TSmtpEncoding &AttEncoding)
{
    if (OnAttachContentTypeEh)
        OnAttachContentTypeEh(this, FileNumber, FileName, ContentType, AttEncoding);
}

void TSmtpCli::TriggerAttachHeader(int FileNumber, const QString &FileName, QByteArrayList &HdrLines)
{
    if (OnAttachHeader)
        OnAttachHeader(this, FileNumber, FileName, HdrLines);
}
