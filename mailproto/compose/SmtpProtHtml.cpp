// SmtpProt: THtmlSmtpCli, the message builder: a plain-text message, or a MIME tree of a plain
// and an HTML alternative with embedded images and attachments, one line per pump step.
#include "SmtpProtHtml.h"

#include "MimeUtils.h"
#include "NetCharset.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace Qt::Literals::StringLiterals;

namespace {

// Formats the value as upper-case hex padded on the left to 8 digits. For example, 0x1A2B gives
// "00001A2B". A quint32 never needs more than 8 digits, so the result is always exactly 8
// characters.
QByteArray hex8(quint32 v)
{
    return QByteArray::number(v, 16).toUpper().rightJustified(8, '0');
}

// Ends every line with CR LF, the last one too, so the text handed to SetText is always
// CRLF-terminated. An empty list gives an empty string.
QString joinLines(const QStringList &lines)
{
    QString text;
    for (const QString &l : lines)
        text += l + u"\r\n"_s;
    return text;
}

// How many times OpenPartFile calls OpenFileStream for one part while OnAfterFileOpen keeps
// answering retry.
constexpr int kMaxOpenRetries = 3;

} // namespace

// Defaults to smtpHtml, so a new builder sends the MIME tree unless the caller switches
// ContentType to smtpPlainText.
THtmlSmtpCli::THtmlSmtpCli(QObject *owner) : TSslSmtpCli(owner)
{
    m_htmlCodePage = NetSystemCodePage();
    m_htmlCharSet = QString::fromLatin1(CodePageToMimeCharset(uint(CodePage())));
    SetContentType(smtpHtml);
}

THtmlSmtpCli::~THtmlSmtpCli() = default;

// The name is trimmed and lower-cased before lookup. An empty name selects the system code page.
// An unknown name also falls back to the system code page before the exception leaves, so the HTML
// part still has a charset the converter knows.
void THtmlSmtpCli::SetHtmlCharSet(const QString &Value)
{
    const QString name = Value.trimmed().toLower();
    const auto useSystem = [this] {
        m_htmlCodePage = NetSystemCodePage();
        m_htmlCharSet = QString::fromLatin1(CodePageToMimeCharset(m_htmlCodePage));
        m_htmlIsMultiByteCP = NetIsMultiByteCodePage(m_htmlCodePage);
    };
    if (name.isEmpty()) {
        useSystem();
        return;
    }
    uint cp = 0;
    if (!MimeCharsetToCodePage(name.toLatin1(), cp)) {
        useSystem();
        throw SmtpException(u"Charset \""_s + Value + u"\" is not supported"_s);
    }
    m_htmlCharSet = name;
    m_htmlCodePage = cp;
    m_htmlIsMultiByteCP = NetIsMultiByteCodePage(cp);
}

// AddExistingFiles raises at the first missing file, so a list with a missing image is refused.
void THtmlSmtpCli::SetEmailImages(const QStringList &images)
{
    AddExistingFiles(m_emailImages, images);
}

// A negative index or a null stream is ignored. The list is padded with nulls up to the index:
// SetImageStream(3, s) on an empty list gives [null, null, null, s]. The list holds raw pointers
// only, and clearing it deletes nothing.
void THtmlSmtpCli::SetImageStream(int Index, QIODevice *Stream)
{
    if (Index < 0 || !Stream)
        return;
    while (m_streamArray.size() <= Index)
        m_streamArray.append(nullptr);
    m_streamArray[Index] = Stream;
}

QIODevice *THtmlSmtpCli::GetImageStream(int Index) const
{
    return Index >= 0 && Index < m_streamArray.size() ? m_streamArray.at(Index) : nullptr;
}

// All three boundaries share the time prefix and the random suffix and differ only in _0, _1 and
// _2. Each nesting level therefore gets a distinct marker that no other level's marker contains as
// a whole. The millisecond clock is cut to its low 32 bits.
void THtmlSmtpCli::GenerateBoundaries()
{
    const QByteArray tick = hex8(quint32(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray random = hex8(QRandomGenerator::system()->bounded(2147483647u));
    const QByteArray t = "----=_NextPart_000_" + tick;
    m_outsideBoundary = t + "_0." + random;
    m_insideBoundary = t + "_1." + random;
    m_innerBoundary = t + "_2." + random;
}

void THtmlSmtpCli::PrepareEMail()
{
    // Resets per-message state so that a second message sent on the same client starts from the
    // intro again.
    ResetBody();
    m_lineOffset = 0;
    m_htmlQueue.clear();
    m_imageNumber = 0;
    if (ContentType() == smtpPlainText) {
        // OwnHeaders is passed as asIs: a caller's complete message then goes out line for line,
        // only cut at 998 bytes.
        m_mailMsgText.SetText(joinLines(PlainText), uint(CodePage()), IsMultiByteCP(),
                              ConvertToCharset(), DefaultEncoding, Allow8bitChars, WrapMessageText,
                              WrapMsgMaxLineLen(), OwnHeaders);
        PrepareAttachments();
        return;
    }
    // The HTML form builds its whole tree itself.
    m_mailMsgText.SetText(QString(), uint(CodePage()), false, true, smtpEnc7bit, true, false, 76);
    // Without a body list or boundary, the inherited body step has nothing of its own to add in
    // the HTML form.
    m_emailBody.clear();
    m_mimeBoundary.clear();
    m_mimeState = smtpMimeIntro;
}

void THtmlSmtpCli::TriggerProcessHeader(TSmtpHeaderLines &HdrLines)
{
    // Fresh boundaries are made for each message, before the headers are written, because the
    // body's part lines use them later.
    if (ContentType() == smtpHtml) {
        m_mimeState = smtpMimeIntro;
        GenerateBoundaries();
        for (qsizetype i = 0; i < HdrLines.size(); ++i) {
            // The prefix is at most 13 bytes, so a header line shorter than "content-type:" is
            // compared whole instead of being read past its end.
            if (HdrLines.at(i).first(qMin<qsizetype>(13, HdrLines.at(i).size())).toLower()
                != "content-type:")
                continue;
            // With attachments the top level is multipart/mixed; without them, multipart/related
            // is the outermost level. Only the first Content-Type line is replaced, and its
            // boundary goes on an inserted continuation line.
            HdrLines[i] = EmailFiles().isEmpty()
                              ? QByteArray("Content-Type: multipart/related; type=\"multipart/alternative\";")
                              : QByteArray("Content-Type: multipart/mixed;");
            HdrLines.insert(i + 1, "\tboundary=\"" + m_outsideBoundary + '"');
            break;
        }
    }
    TSslSmtpCli::TriggerProcessHeader(HdrLines);
}

void THtmlSmtpCli::NextBodyLine(int LineNum, QByteArray &MsgLine, int MaxLen, bool &More)
{
    // In plain-text form the text part comes first, taken while the body list is empty and
    // m_bodyFlag is set. Once the text is used up, m_bodyLine advances and the flag drops, so the
    // inherited step moves on to the attachments.
    if (ContentType() == smtpPlainText) {
        // The text part, then straight on to the attachments: no OnGetData lines in this form.
        if (m_emailBody.isEmpty() && m_bodyFlag) {
            if (!m_mailMsgText.AtEnd()) {
                MsgLine = m_mailMsgText.NextLineAsString();
                return;
            }
            ++m_bodyLine;
            m_bodyFlag = false;
        }
        TSslSmtpCli::NextBodyLine(LineNum, MsgLine, MaxLen, More);
        return;
    }
    // Every line the builder writes itself, and the end, is offered to OnGetData; text lines not.
    const bool builderLine = !m_htmlQueue.isEmpty() || NextHtmlSection(LineNum, MsgLine, More);
    if (builderLine)
        MsgLine = m_htmlQueue.takeFirst();
    // OnGetData sees builder lines and the final call where More turns false, and may change or
    // end them. Converted text lines bypass it.
    if ((builderLine || !More) && OnGetData)
        OnGetData(this, LineNum, MsgLine, MaxLen, More);
}

// Hands out a text line (false), or queues the builder's next lines (true).
bool THtmlSmtpCli::NextHtmlSection(int LineNum, QByteArray &MsgLine, bool &More)
{
    // With attachments the alternative part is nested inside related, which is inside mixed, so it
    // uses the inner boundary. Without attachments, related is the top level and the alternative
    // uses the inside boundary.
    const bool withFiles = !EmailFiles().isEmpty();
    const QByteArray &alt = withFiles ? m_innerBoundary : m_insideBoundary;
    const QByteArray q = "\"";
    switch (m_mimeState) {
    case smtpMimeIntro:
        // The preamble and a blank line come before the first boundary, as MIME readers skip that
        // text.
        m_htmlQueue << "This is a multipart MIME formatted message." << QByteArray()
                    << "--" + m_outsideBoundary;
        if (withFiles)
            m_htmlQueue << "Content-Type: multipart/related;"
                        << "\ttype=" + q + "multipart/alternative" + q + ';'
                        << "\tboundary=" + q + m_insideBoundary + q << QByteArray()
                        << "--" + m_insideBoundary;
        // Opens the alternative part and writes the header of its plain-text sub-part.
        m_htmlQueue << "Content-Type: multipart/alternative;" << "\tboundary=" + q + alt + q
                    << QByteArray() << "--" + alt
                    << "Content-Type: text/plain; charset=" + q + CharSet().toLatin1() + q
                    << "Content-Transfer-Encoding: quoted-printable" << QByteArray();
        m_mimeState = smtpMimePlainText;
        // Both alternatives are sent quoted-printable, wrapped at 76, with 8-bit bytes not
        // allowed, whatever DefaultEncoding says.
        m_mailMsgText.SetText(joinLines(PlainText), uint(CodePage()), IsMultiByteCP(), true,
                              smtpEncQuotedPrintable, false, true, 76);
        m_lineOffset = LineNum;
        return true;
    case smtpMimePlainText:
        if (!m_mailMsgText.AtEnd()) {
            MsgLine = m_mailMsgText.NextLineAsString();
            return false;
        }
        // A blank line ends the plain part, then the HTML sub-part opens in its own charset and
        // code page.
        m_htmlQueue << QByteArray() << "--" + alt
                    << "Content-Type: text/html; charset=" + q + m_htmlCharSet.toLatin1() + q
                    << "Content-Transfer-Encoding: quoted-printable" << QByteArray();
        m_mimeState = smtpMimeHtmlText;
        m_mailMsgText.SetText(joinLines(HtmlText), m_htmlCodePage, m_htmlIsMultiByteCP, true,
                              smtpEncQuotedPrintable, false, true, 76);
        return true;
    case smtpMimeHtmlText:
        if (!m_mailMsgText.AtEnd()) {
            MsgLine = m_mailMsgText.NextLineAsString();
            return false;
        }
        // Closes the alternative part. Image numbering starts at 1, matching the IMAGE1, IMAGE2,
        // ... Content-IDs.
        m_htmlQueue << QByteArray() << "--" + alt + "--" << QByteArray();
        m_mimeState = smtpMimeImages;
        m_imageNumber = 1;
        return true;
    case smtpMimeImages:
    case smtpMimeAttach:
        // Images and attachments share the counter m_imageNumber: 1..images are images, and
        // images+1..total are files.
        return NextFilePart();
    case smtpMimeDone:
        break;
    }
    // Once done, each call returns an empty line with More false, which ends the pump.
    MsgLine.clear();
    More = false;
    return false;
}

bool THtmlSmtpCli::NextFilePart()
{
    const int images = int(m_emailImages.size());
    const int total = images + int(EmailFiles().size());
    const bool withFiles = !EmailFiles().isEmpty();
    // While a part's file is open, each call queues one encoded piece. After the last piece, a
    // blank line ends the part and the counter moves to the next part.
    if (m_fileStarted) {
        bool fileMore = false;
        m_htmlQueue << NextFilePiece(fileMore);
        if (!fileMore) {
            m_htmlQueue << QByteArray();
            ++m_imageNumber;
        }
        return true;
    }
    // After the last image, when files follow, the related part is closed so the attachments sit
    // in the mixed part. For 2 images and 1 file, part 3 first closes the inside boundary here and
    // then gets its header.
    if (m_mimeState == smtpMimeImages && withFiles && m_imageNumber > images) {
        m_htmlQueue << "--" + m_insideBoundary + "--" << QByteArray();
        m_mimeState = smtpMimeAttach;
        return true;
    }
    // Continuing that example, number 4 exceeds the total of 3, so the outer boundary is closed.
    if (m_imageNumber > total) {
        m_htmlQueue << "--" + m_outsideBoundary + "--";
        m_mimeState = smtpMimeDone;
        return true;
    }
    QueuePartHeader();
    return true;
}

void THtmlSmtpCli::QueuePartHeader()
{
    const int images = int(m_emailImages.size());
    const int n = m_imageNumber;
    const bool isImage = n <= images;
    // For 2 images, n = 3 picks EmailFiles().at(0).
    const QString path = isImage ? m_emailImages.at(n - 1) : EmailFiles().at(n - images - 1);
    const AttachmentHead head = AttachmentHeadFor(n, path, 1022);
    // Images use the inside boundary only when files exist; otherwise related is the outer level
    // and they use the outside boundary.
    const QByteArray boundary = isImage && !EmailFiles().isEmpty() ? m_insideBoundary : m_outsideBoundary;
    // A single queued element can hold a folded header ("\r\n\t"), so one entry may be several
    // wire lines.
    m_htmlQueue << "--" + boundary << "Content-Type: " + head.contentType + ";\r\n\tname=" + head.name
                << QByteArray("Content-Transfer-Encoding: ") + head.encoding
                << (isImage ? "Content-Disposition: inline;\r\n\tfilename=" + head.name
                            : "Content-Disposition: attachment;\r\n\tfilename=" + head.name)
                << (isImage ? "Content-ID: <IMAGE" + QByteArray::number(n)
                                  + HtmlImageCidSuffix.toUtf8() + '>'
                            : "X-File-ID: <FILE" + QByteArray::number(n - images) + '>');
    QByteArrayList noHeader;
    TriggerAttachHeader(n, head.fileName, noHeader);
    // The blank line ends the part header before its body.
    m_htmlQueue << QByteArray();
    OpenPartFile(n, path);
}

// Opens the part's file. A part whose file is skipped or cannot be opened stays empty: its
// header lines are out already, so the builder goes on with the next part.
void THtmlSmtpCli::OpenPartFile(int n, const QString &path)
{
    // With no OnBeforeFileOpen the file is opened. An answer of next skips the loop, leaving the
    // part empty.
    TSmtpBeforeOpenFileAction before = smtpBeforeOpenFileNone;
    if (OnBeforeFileOpen)
        OnBeforeFileOpen(this, n, path, before);
    if (before == smtpBeforeOpenFileAbort)
        throw SmtpException(u"Attachment aborted: "_s + path);
    // The loop runs only for a "none" answer. A handler answering retry every time gets attempts
    // 0, 1 and 2, and then the part is left empty. An answer of next stops after one attempt.
    for (int attempt = 0; before == smtpBeforeOpenFileNone; ++attempt) {
        const TSmtpAfterOpenFileAction after = OpenFileStream(n, path);
        if (after == smtpAfterOpenFileNone) {
            // m_fileStarted makes NextFilePart pump this file's pieces on the following calls.
            m_fileStarted = true;
            return;
        }
        if (after == smtpAfterOpenFileNext || attempt + 1 >= kMaxOpenRetries)
            break;
    }
    m_htmlQueue << QByteArray();   // the empty part ends here
    ++m_imageNumber;
}
