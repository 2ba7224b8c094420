// TMimeDecode: the line reader and the state machine over header, body and part lines.
#include "MimeDec.h"
#include "MimeDecTokens.h"

#include "NetCharset.h"

#include <QFile>

#include <climits>
#include <utility>

using namespace Qt::Literals::StringLiterals;
using namespace MimeTokens;

namespace {

constexpr qsizetype kInitialBuffer = 2048;
constexpr qsizetype kReadChunk = 64 * 1024;

// Removes the brackets of "<...>" (a value of two or more bytes).
QByteArray stripAngles(QByteArray value)
{
    if (value.size() > 1 && value.startsWith('<') && value.endsWith('>'))
        return value.sliced(1, value.size() - 2);
    return value;
}

// Everything a header handler parses stops at a NUL byte.
QByteArrayView untilNul(QByteArrayView line)
{
    const qsizetype nul = line.indexOf('\0');
    return nul < 0 ? line : line.first(nul);
}

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

// "name:" (blanks allowed before the colon, as the obsolete syntax of RFC 5322 4.5 has them).
bool isHeaderField(QByteArrayView line)
{
    QByteArray name;
    char delim = 0;
    (void)GetToken(line, 0, name, delim);
    return delim == ':' && !name.isEmpty();
}

// Line and part counters of an endless stream stop at the top instead of wrapping.
int countUp(int &counter)
{
    if (counter < INT_MAX)
        ++counter;
    return counter;
}

// "--" + the lower-cased boundary parameter. A boundary never ends in a blank (RFC 2046 5.1.1),
// and boundary lines are compared without their trailing blanks, so none is kept here either.
QByteArray boundaryKey(const QByteArray &value)
{
    qsizetype len = value.size();
    while (len > 0 && isBlankByte(value[len - 1]))
        --len;
    return "--"_ba + value.first(len).toLower();
}

// Restores the per-decode state however the decode ends.
struct DecodeScope {
    QSet<QByteArray> &embedded;
    ~DecodeScope() { embedded.clear(); }
};

} // namespace

TMimeDecode::TMimeDecode() : FDefaultCodePage(NetSystemCodePage())
{
    FPartCodePage = FDefaultCodePage;
    FCodePage = FDefaultCodePage;
}

TMimeDecode::~TMimeDecode() = default;

void TMimeDecode::SetDefaultCodePage(uint codePage)
{
    if (!NetIsValidAnsiCodePage(codePage))
        throw EMimeDecodeError(u"Code page \"%1\"is not a valid ANSI code page or currently not installed"_s
                                   .arg(codePage));
    FDefaultCodePage = codePage;
}

void TMimeDecode::DecodeFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EMimeDecodeError(u"Cannot open file \"%1\". %2"_s.arg(fileName, file.errorString()));
    DecodeStream(file);
}

// Cuts the stream into lines. Inside a header block a line whose LF is followed by a blank is
// folded: its CR, LF and that blank become fold marks and the logical line goes on.
void TMimeDecode::DecodeStream(QIODevice &stream)
{
    cUUFilename.clear();
    FEmbeddedBoundary.clear();
    const DecodeScope scope{FEmbeddedBoundary};

    QByteArray buf;
    buf.reserve(kInitialBuffer);
    qsizetype start = 0;   // first unprocessed byte
    qsizetype scan = 0;    // where the search for LF resumes
    bool eof = false;
    bool pieceOpen = false;   // the last line handed on was a piece of an over-long line

    const auto readMore = [&]() {
        if (eof)
            return false;
        if (start > 0 && start >= buf.size() / 2) {   // amortised: moves each byte a bounded number of times
            buf.remove(0, start);
            scan -= start;
            start = 0;
        }
        const qsizetype old = buf.size();
        buf.resize(old + kReadChunk);
        const qint64 got = stream.read(buf.data() + old, kReadChunk);
        buf.resize(old + (got > 0 ? qsizetype(got) : 0));
        if (got <= 0)
            eof = true;
        return got > 0;
    };

    MessageBegin();
    for (;;) {
        const qsizetype lf = buf.indexOf('\n', scan);
        if (lf < 0) {
            scan = buf.size();
            if (buf.size() - start >= MimeMaxLineLength) {   // hostile line: hand it on in pieces
                qsizetype len = MimeMaxLineLength;
                if (buf[start + len - 1] == '\r')   // a CR stays with the LF that may follow it
                    --len;
                const QByteArray piece = buf.sliced(start, len);
                start += len;
                scan = start;
                pieceOpen = true;
                dispatchLine(piece);
                continue;
            }
            if (!readMore())
                break;
            continue;
        }
        if (FHeaderFlag) {
            if (lf == buf.size() - 1 && !eof) {   // look ahead: the next read may start a fold
                scan = lf;
                readMore();
                continue;
            }
            const bool notEmpty = buf[start] != '\r' && buf[start] != '\n';
            if (notEmpty && lf + 1 < buf.size() && isBlankByte(buf[lf + 1])
                && lf - start < MimeMaxLineLength) {
                if (lf > start && buf[lf - 1] == '\r')
                    buf[lf - 1] = MimeFoldMark;
                buf[lf] = MimeFoldMark;
                buf[lf + 1] = MimeFoldMark;
                scan = lf + 1;
                continue;
            }
        }
        qsizetype end = lf;
        if (end > start && buf[end - 1] == '\r')
            --end;
        const QByteArrayView line(buf.constData() + start, end - start);
        start = scan = lf + 1;
        if (std::exchange(pieceOpen, false) && line.isEmpty())
            continue;   // the end of the over-long line, not an empty line
        dispatchLine(line);
    }
    if (start < buf.size())
        dispatchLine(QByteArrayView(buf).sliced(start));   // last line without LF; a CR stays in it
    if (FPartOpened) {
        FPartOpened = false;
        partEnd();
    } else if (m_preambleOpen) {   // the boundary never came: the body read so far still ends
        m_preambleOpen = false;
        partEnd();
    }
    MessageEnd();
}

void TMimeDecode::dispatchLine(QByteArrayView line)
{
    FCurrentData = line;
    switch (FNext) {
    case LineHandler::MessageHeader: ProcessHeaderLine(); break;
    case LineHandler::MessageBody: ProcessMessageBody(); break;
    case LineHandler::BoundaryWait: ProcessWaitBoundary(); break;
    case LineHandler::PartHeader: ProcessPartHeaderLine(); break;
    case LineHandler::PartLine: ProcessPartLine(); break;
    }
    FCurrentData = {};
}

void TMimeDecode::MessageBegin()
{
    FIsTextpart = true;
    for (QByteArray *f : {&FApplicationType, &FBoundary, &FDate, &FDest, &FDisposition, &FFileName,
                          &FFormat, &FFrom, &FCc, &FHeaderName, &FMimeVersion, &FReturnPath, &FSubject,
                          &FPartCharset, &FPartEncoding, &FPartContentType, &FPartDisposition,
                          &FPartContentID, &FPartName, &FPartFileName, &FPartFormat})
        f->clear();
    FCharSet = "us-ascii"_ba;
    FCodePage = FDefaultCodePage;
    FContentType = "text/plain"_ba;
    FEncoding = "7bit"_ba;
    FBoundaryFound = FEndOfMime = FIsMultipart = FPartHeaderBeginSignaled = FPartOpened = false;
    FUUProcessFlag = FProcessFlagYBegin = false;
    m_preambleOpen = false;
    FMessageUntyped = m_partUntyped = m_partInDigest = m_partIsEpilogue = false;
    FDigestBoundaries.clear();
    FBase64CarryLen = 0;
    FHeaderFlag = true;
    FLineNum = FPartNumber = FLengthHeader = 0;
    FCurrentData = {};
    FHeaderLineBytes.clear();
    FHeaderLines.clear();
    FEmbeddedBoundary.clear();
    FNext = LineHandler::MessageHeader;
}

void TMimeDecode::MessageEnd()
{
    if (FBoundary.isEmpty() || FPartOpened || !FBoundaryFound)
        partEnd();   // the single body of a message that is not multipart
    TriggerMessageEnd();
}

void TMimeDecode::partEnd()
{
    flushBase64();
    TriggerPartEnd();
}

void TMimeDecode::ProcessHeaderLine()
{
    const QByteArrayView line = untilNul(FCurrentData);
    if (line.isEmpty()) {
        endMessageHeader();
        return;
    }
    // A message whose first line is no header field (nor an mbox "From " line) has no header:
    // the line is its body's first (RFC 5322 2.1).
    if (FLineNum == 0 && !isHeaderField(line) && !line.startsWith("From ")) {
        endMessageHeader();
        ProcessMessageBody();
        return;
    }
    if (countUp(FLineNum) == 1)
        TriggerHeaderBegin();

    QByteArray &keyword = FKeyword;   // its buffer serves every line
    char delim = 0;
    const qsizetype p = GetToken(line, 0, keyword, delim);
    if (delim == ':') {
        // The first word of the value counts only for the Content-* fields.
        QByteArray word;
        char wordDelim = 0;
        qsizetype afterWord = p;
        if (keyword.startsWith("content-"))
            afterWord = GetTokenEx(line, p, word, wordDelim);
        const QByteArrayView rest = line.sliced(p);
        if (keyword == "from")
            FFrom = UnfoldHdrValue(rest);
        else if (keyword == "to")
            FDest = UnfoldHdrValue(rest);
        else if (keyword == "cc")
            FCc = UnfoldHdrValue(rest);
        else if (keyword == "subject")
            FSubject = UnfoldHdrValue(rest);
        else if (keyword == "date")
            FDate = UnfoldHdrValue(rest);
        else if (keyword == "mime-version")
            FMimeVersion = UnfoldHdrValue(rest);
        else if (keyword == "return-path")
            FReturnPath = stripAngles(UnfoldHdrValue(rest));
        else if (keyword == "content-type") {
            // RFC 2045 5.2: an empty or incomplete type is text/plain.
            FMessageUntyped = word.isEmpty();
            FContentType = word.contains('/') ? word : "text/plain"_ba;
            parseMessageContentType(line, wordDelim == ';' ? afterWord : -1);
        } else if (keyword == "content-transfer-encoding")
            FEncoding = word;
        else if (keyword == "content-disposition") {
            FDisposition = word;
            parseMessageDisposition(line, wordDelim == ';' ? afterWord : -1);
        }
    }
    FLengthHeader = int(qMin<qint64>(qint64(FLengthHeader) + line.size() + 2, INT_MAX));
    FHeaderLineBytes.append(line.toByteArray());
    TriggerHeaderLine();
}

const QStringList &TMimeDecode::HeaderLines() const
{
    for (qsizetype i = FHeaderLines.size(); i < FHeaderLineBytes.size(); ++i)
        FHeaderLines.append(NetUndeclaredToUnicode(UnfoldHdrValue(FHeaderLineBytes[i])));
    return FHeaderLines;
}

void TMimeDecode::endMessageHeader()
{
    FHeaderFlag = false;
    TriggerHeaderEnd();
    FLineNum = 0;
    FUUProcessFlag = FProcessFlagYBegin = false;
    if (!FBoundary.isEmpty() && FBoundaryFound) {
        FPartFirstLine = true;
        m_preambleOpen = true;
        TriggerPartBegin();
        FNext = LineHandler::BoundaryWait;
    } else {
        FNext = LineHandler::MessageBody;
    }
}

void TMimeDecode::parseMessageContentType(QByteArrayView line, qsizetype pos)
{
    for (const MimeParam &param : ReadParameters(line, pos)) {
        const QByteArray &name = param.name;
        if (name == "name") {
            FHeaderName = ParamText(param);
        } else if (name == "charset") {
            FCharSet = param.token();
            if (!MimeCharsetToCodePage(FCharSet, FCodePage))
                FCodePage = FDefaultCodePage;
        } else if (name == "format") {
            FFormat = param.token();
        } else if (name == "boundary") {
            FBoundary = boundaryKey(param.value);
            FIsMultipart = true;
            FBoundaryFound = FContentType.toLower().startsWith("multipart");
        }
    }
}

void TMimeDecode::parseMessageDisposition(QByteArrayView line, qsizetype pos)
{
    for (const MimeParam &param : ReadParameters(line, pos))
        if (param.name == "filename")
            FFileName = UnfoldHdrValue(ParamText(param));
}

void TMimeDecode::ProcessMessageBody()
{
    if (countUp(FLineNum) == 1) {
        FPartFirstLine = true;
        m_partUntyped = FMessageUntyped;
        TriggerPartBegin();
    }
    processBodyLine(FEncoding, false);
}

void TMimeDecode::processBodyLine(QByteArrayView encoding, bool multipartRaw)
{
    if (encoding == "base64") {
        ProcessLineBase64();
    } else if (encoding == "quoted-printable") {
        ProcessLineQuotedPrintable();
    } else if (encoding == "x-uuencode") {
        ProcessLineUUDecode();
    } else if (multipartRaw) {
        // Inside a multipart body the CR LF before a boundary belongs to the boundary (RFC 2046
        // 5.1.1), so a raw part gets a line end before every line but its first.
        const QByteArrayView line = FCurrentData;
        if (!FPartFirstLine)
            ProcessDecodedLine("\r\n");
        FPartFirstLine = false;
        ProcessDecodedLine(line);
    } else {
        const QByteArrayView line = FCurrentData;
        ProcessDecodedLine(line);
        ProcessDecodedLine("\r\n");
    }
}

// Outer boundary, its closing form, or a nested boundary; trailing blanks are allowed after
// a boundary (RFC 2046 5.1.1).
TMimeDecode::BoundaryKind TMimeDecode::boundaryKind(QByteArrayView line, QByteArray *key) const
{
    if (!line.startsWith("--"))
        return BoundaryKind::None;
    qsizetype len = line.size();
    while (len > 0 && isBlankByte(line[len - 1]))
        --len;
    const QByteArray lower = line.first(len).toByteArray().toLower();
    if (key)
        *key = lower;
    if (lower == FBoundary)
        return BoundaryKind::Outer;
    if (FEmbeddedBoundary.contains(lower))
        return BoundaryKind::Embedded;
    if (lower.endsWith("--")) {
        const QByteArray open = lower.chopped(2);
        if (key)
            *key = open;
        if (open == FBoundary)
            return BoundaryKind::OuterClosing;
        if (FEmbeddedBoundary.contains(open))
            return BoundaryKind::EmbeddedClosing;
    }
    return BoundaryKind::None;
}

// What the part after a boundary line is: a part of a digest, or the epilogue after a closing
// boundary (RFC 2046 5.1.1), which is no part and gets no default type.
void TMimeDecode::partFollows(BoundaryKind kind, const QByteArray &key)
{
    m_partIsEpilogue = kind == BoundaryKind::OuterClosing || kind == BoundaryKind::EmbeddedClosing;
    m_partInDigest = key == FBoundary ? FContentType == "multipart/digest" : FDigestBoundaries.contains(key);
}

void TMimeDecode::ProcessWaitBoundary()
{
    const QByteArrayView line = FCurrentData;
    QByteArray key;
    const BoundaryKind kind = FBoundary.isEmpty() ? BoundaryKind::None : boundaryKind(line, &key);
    if (kind == BoundaryKind::Outer || kind == BoundaryKind::Embedded) {
        if (kind == BoundaryKind::Outer)
            FBoundaryFound = true;
        PreparePart();
        partFollows(kind, key);
        return;
    }
    // Preamble text keeps its line structure.
    if (!FPartFirstLine)
        ProcessDecodedLine("\r\n");
    FPartFirstLine = false;
    ProcessDecodedLine(line);
}

void TMimeDecode::PreparePart()
{
    FPartOpened = false;
    m_preambleOpen = false;
    partEnd();
    PrepareNextPart();
}

void TMimeDecode::PrepareNextPart()
{
    for (QByteArray *f : {&FApplicationType, &FPartCharset, &FPartEncoding, &FPartContentType,
                          &FPartDisposition, &FPartContentID, &FPartName, &FPartFileName, &FPartFormat})
        f->clear();
    FIsTextpart = true;
    FPartCodePage = FDefaultCodePage;
    FHeaderFlag = true;
    FLineNum = 0;
    FUUProcessFlag = FProcessFlagYBegin = false;
    FPartHeaderBeginSignaled = false;
    m_partUntyped = m_partInDigest = m_partIsEpilogue = false;
    FBase64CarryLen = 0;
    FNext = LineHandler::PartHeader;
}

// RFC 2045 5.2 and RFC 2046 5.1.5: a part without a type is text/plain in US-ASCII, or a
// message inside a digest; a type without a subtype is text/plain. Such a part still counts as
// untyped for the inline uuencode and yEnc detection.
void TMimeDecode::defaultPartType()
{
    if (m_partIsEpilogue)
        return;
    if (FPartContentType.isEmpty()) {
        m_partUntyped = true;
        if (m_partInDigest) {
            FPartContentType = "message/rfc822"_ba;
            FIsTextpart = false;
            return;
        }
        FPartContentType = "text/plain"_ba;
        if (FPartCharset.isEmpty())
            FPartCharset = "us-ascii"_ba;
        FIsTextpart = true;
    } else if (!FPartContentType.contains('/')) {
        FPartContentType = "text/plain"_ba;
        FIsTextpart = true;
    }
}

void TMimeDecode::endPartHeader()
{
    defaultPartType();
    TriggerPartHeaderEnd();
    FHeaderFlag = false;
    FLineNum = 0;
    FUUProcessFlag = FProcessFlagYBegin = false;
    FNext = LineHandler::PartLine;
}

void TMimeDecode::ProcessPartHeaderLine()
{
    const QByteArrayView line = untilNul(FCurrentData);
    if (line.isEmpty()) {
        if (!FPartHeaderBeginSignaled) {
            countUp(FPartNumber);
            FPartHeaderBeginSignaled = true;
            TriggerPartHeaderBegin();
        }
        endPartHeader();
        return;
    }
    if (countUp(FLineNum) == 1) {
        countUp(FPartNumber);
        FPartHeaderBeginSignaled = true;
        TriggerPartHeaderBegin();
    }
    // No part header at all (RFC 2046 5.1.1 allows none): a first line that begins with a blank
    // or is no header field is already data.
    if (isBlankByte(line[0]) || (FLineNum == 1 && !isHeaderField(line))) {
        endPartHeader();
        ProcessPartLine();
        return;
    }

    QByteArray keyword;
    char delim = 0;
    const qsizetype p = GetToken(line, 0, keyword, delim);
    if (keyword == "content-type") {
        parsePartContentType(line, p);
    } else if (keyword == "content-transfer-encoding") {
        char d = 0;
        (void)GetTokenEx(line, p, FPartEncoding, d);
    } else if (keyword == "content-disposition") {
        parsePartDisposition(line, p, false);
    } else if (keyword == "content-description") {
        if (FPartFileName.isEmpty())
            parsePartDisposition(line, p, true);
    } else if (keyword == "content-id") {
        FPartContentID = stripAngles(line.sliced(p).toByteArray());
    }
    TriggerPartHeaderLine();
}

void TMimeDecode::parsePartContentType(QByteArrayView line, qsizetype pos)
{
    char delim = 0;
    const qsizetype p = GetTokenEx(line, pos, FPartContentType, delim);
    if (FPartContentType.startsWith("application/")) {
        FApplicationType = FPartContentType.sliced(12);
        FIsTextpart = false;
    } else {
        FIsTextpart = FPartContentType.startsWith("text");
    }
    for (const MimeParam &param : ReadParameters(line, delim == ';' ? p : -1)) {
        const QByteArray &name = param.name;
        if (name == "name") {
            FPartName = UnfoldHdrValue(ParamText(param));
        } else if (name == "charset") {
            FPartCharset = param.token();
            if (!MimeCharsetToCodePageEx(FPartCharset, FPartCodePage))
                FPartCodePage = FDefaultCodePage;
        } else if (name == "format") {
            FPartFormat = param.token();
        } else if (name == "boundary") {
            if (FEmbeddedBoundary.size() < MimeMaxEmbeddedBoundaries) {
                FEmbeddedBoundary.insert(boundaryKey(param.value));
                if (FPartContentType == "multipart/digest")
                    FDigestBoundaries.insert(boundaryKey(param.value));
            }
        }
    }
}

// Content-Disposition parameters; every parameter is read, also after a quoted value. A
// Content-Description is read only for a filename parameter, its first one.
void TMimeDecode::parsePartDisposition(QByteArrayView line, qsizetype pos, bool description)
{
    char delim = 0;
    QByteArray word;
    const qsizetype p = GetTokenEx(line, pos, word, delim);
    if (description) {
        if (delim == '=' && word == "filename") {
            const QByteArray value = GetQuoted(line, p);
            FPartFileName = UnfoldHdrValue(value);
            return;
        }
        forEachParameter(line, delim == ';' ? p : -1, true, [this](const QByteArray &name, const QByteArray &value) {
            if (name == "filename")
                FPartFileName = UnfoldHdrValue(value);
        });
        return;
    }
    FPartDisposition = word;
    for (const MimeParam &param : ReadParameters(line, delim == ';' ? p : -1))
        if (param.name == "filename")
            FPartFileName = UnfoldHdrValue(ParamText(param));
}

void TMimeDecode::ProcessPartLine()
{
    const QByteArrayView line = FCurrentData;
    if (!line.isEmpty()) {
        QByteArray key;
        const BoundaryKind kind = boundaryKind(line, &key);
        if (kind != BoundaryKind::None) {
            if (kind == BoundaryKind::Outer || kind == BoundaryKind::OuterClosing)
                FBoundaryFound = true;
            if (kind == BoundaryKind::OuterClosing)
                FEndOfMime = true;
            PreparePart();
            partFollows(kind, key);
            return;
        }
    }
    if (!FPartOpened) {
        FPartOpened = true;
        FPartFirstLine = true;
        TriggerPartBegin();
    }
    processBodyLine(FPartEncoding, true);
}

void TMimeDecode::ProcessDecodedLine(QByteArrayView data)
{
    if (!data.isEmpty() && (FPartContentType.isEmpty() || m_partUntyped) && UUProcessLine(data))
        return;
    TriggerPartLine(data);
    if (FDestStream && !data.isEmpty())
        FDestStream->write(data.data(), data.size());
}

void TMimeDecode::TriggerHeaderBegin() { if (OnHeaderBegin) OnHeaderBegin(*this); }
void TMimeDecode::TriggerHeaderLine() { if (OnHeaderLine) OnHeaderLine(*this); }
void TMimeDecode::TriggerHeaderEnd() { if (OnHeaderEnd) OnHeaderEnd(*this); }
void TMimeDecode::TriggerPartHeaderBegin() { if (OnPartHeaderBegin) OnPartHeaderBegin(*this); }
void TMimeDecode::TriggerPartHeaderLine() { if (OnPartHeaderLine) OnPartHeaderLine(*this); }
void TMimeDecode::TriggerPartHeaderEnd() { if (OnPartHeaderEnd) OnPartHeaderEnd(*this); }
void TMimeDecode::TriggerPartBegin() { if (OnPartBegin) OnPartBegin(*this); }
void TMimeDecode::TriggerPartLine(QByteArrayView data) { if (OnPartLine) OnPartLine(*this, data); }
void TMimeDecode::TriggerPartEnd() { if (OnPartEnd) OnPartEnd(*this); }
void TMimeDecode::TriggerMessageEnd() { if (OnMessageEnd) OnMessageEnd(*this); }
void TMimeDecode::TriggerInlineDecodeBegin(const QByteArray &filename)
{
    if (OnInlineDecodeBegin)
        OnInlineDecodeBegin(*this, filename);
}
void TMimeDecode::TriggerInlineDecodeLine(QByteArrayView line)
{
    if (OnInlineDecodeLine)
        OnInlineDecodeLine(*this, line);
}
void TMimeDecode::TriggerInlineDecodeEnd(const QByteArray &filename)
{
    if (OnInlineDecodeEnd)
        OnInlineDecodeEnd(*this, filename);
}
