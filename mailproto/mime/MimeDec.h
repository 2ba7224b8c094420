// MimeDec: one-pass MIME message decoder, its Unicode view and the part collector.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QBuffer>
#include <QIODevice>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TMimeDecode;

// Raised only for caller errors (an invalid code page, a file that cannot be opened); malformed
// mail never raises.
class EMimeDecodeError : public std::runtime_error {
public:
    explicit EMimeDecodeError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

using TMimeDecodeNotify = std::function<void(TMimeDecode &Sender)>;
// Data is valid only during the call.
using TMimeDecodePartLine = std::function<void(TMimeDecode &Sender, QByteArrayView Data)>;
using TInlineDecodeBegin = std::function<void(TMimeDecode &Sender, const QByteArray &Filename)>;
using TInlineDecodeLine = std::function<void(TMimeDecode &Sender, QByteArrayView Line)>;
using TInlineDecodeEnd = std::function<void(TMimeDecode &Sender, const QByteArray &Filename)>;

// A folded header line travels through the decoder as one line in which the CR, the LF and the
// first blank of each fold are replaced by this byte.
inline constexpr char MimeFoldMark = '\x01';

// Limits against hostile mail: a longer line is handed on in pieces, deeper nesting is ignored.
inline constexpr qsizetype MimeMaxLineLength = 1024 * 1024;
inline constexpr qsizetype MimeMaxEmbeddedBoundaries = 100;

// Reads one message from a stream line by line, keeps the header values that matter and reports
// header lines, part headers and decoded part data through its events.
class TMimeDecode {
public:
    TMimeDecode();
    virtual ~TMimeDecode();
    TMimeDecode(const TMimeDecode &) = delete;
    TMimeDecode &operator=(const TMimeDecode &) = delete;

    // Decodes from the stream's current position to its end.
    void DecodeStream(QIODevice &stream);
    // Opens the file read-only and decodes it; EMimeDecodeError when it cannot be opened.
    void DecodeFile(const QString &fileName);

    // Content decoders for the current line (public as in the original component).
    void ProcessLineBase64();
    void ProcessLineQuotedPrintable();

    // Message fields.
    [[nodiscard]] const QByteArray &From() const { return FFrom; }
    [[nodiscard]] const QByteArray &Dest() const { return FDest; }
    [[nodiscard]] const QByteArray &Cc() const { return FCc; }
    [[nodiscard]] const QByteArray &Subject() const { return FSubject; }
    [[nodiscard]] const QByteArray &Date() const { return FDate; }
    [[nodiscard]] const QByteArray &ReturnPath() const { return FReturnPath; }
    [[nodiscard]] const QByteArray &ContentType() const { return FContentType; }
    [[nodiscard]] const QByteArray &Encoding() const { return FEncoding; }
    [[nodiscard]] const QByteArray &Charset() const { return FCharSet; }
    [[nodiscard]] uint CodePage() const { return FCodePage; }
    [[nodiscard]] const QByteArray &MimeVersion() const { return FMimeVersion; }
    [[nodiscard]] const QByteArray &HeaderName() const { return FHeaderName; }
    [[nodiscard]] const QByteArray &Disposition() const { return FDisposition; }
    [[nodiscard]] const QByteArray &FileName() const { return FFileName; }
    [[nodiscard]] const QByteArray &Format() const { return FFormat; }
    // The message header lines read so far, unfolded, as undeclared text.
    [[nodiscard]] const QStringList &HeaderLines() const;
    [[nodiscard]] bool IsMultipart() const { return FIsMultipart; }
    [[nodiscard]] bool IsTextpart() const { return FIsTextpart; }
    [[nodiscard]] bool EndOfMime() const { return FEndOfMime; }
    [[nodiscard]] int LengthHeader() const { return FLengthHeader; }

    // Current part fields.
    [[nodiscard]] const QByteArray &PartContentType() const { return FPartContentType; }
    [[nodiscard]] const QByteArray &PartEncoding() const { return FPartEncoding; }
    [[nodiscard]] const QByteArray &PartName() const { return FPartName; }
    [[nodiscard]] const QByteArray &PartDisposition() const { return FPartDisposition; }
    [[nodiscard]] const QByteArray &PartContentID() const { return FPartContentID; }
    [[nodiscard]] const QByteArray &PartFileName() const { return FPartFileName; }
    [[nodiscard]] const QByteArray &PartFormat() const { return FPartFormat; }
    [[nodiscard]] const QByteArray &PartCharset() const { return FPartCharset; }
    [[nodiscard]] const QByteArray &ApplicationType() const { return FApplicationType; }
    [[nodiscard]] int PartNumber() const { return FPartNumber; }
    [[nodiscard]] uint PartCodePage() const { return FPartCodePage; }

    // The current line (fold marks included) inside OnHeaderLine and OnPartHeaderLine.
    [[nodiscard]] QByteArrayView CurrentData() const { return FCurrentData; }

    // Where decoded part bytes are also written; not owned; nullptr for none.
    [[nodiscard]] QIODevice *DestStream() const { return FDestStream; }
    void SetDestStream(QIODevice *stream) { FDestStream = stream; }
    [[nodiscard]] bool InlineDecodeLine() const { return FInlineDecodeLine; }
    void SetInlineDecodeLine(bool on) { FInlineDecodeLine = on; }
    [[nodiscard]] uint DefaultCodePage() const { return FDefaultCodePage; }
    // EMimeDecodeError (and the old value kept) when the code page is not available here.
    void SetDefaultCodePage(uint codePage);

    TMimeDecodeNotify OnHeaderBegin;
    TMimeDecodeNotify OnHeaderLine;
    TMimeDecodeNotify OnHeaderEnd;
    TMimeDecodeNotify OnPartHeaderBegin;
    TMimeDecodeNotify OnPartHeaderLine;
    TMimeDecodeNotify OnPartHeaderEnd;
    TMimeDecodeNotify OnPartBegin;
    TMimeDecodePartLine OnPartLine;
    TMimeDecodeNotify OnPartEnd;
    TMimeDecodeNotify OnMessageEnd;
    TInlineDecodeBegin OnInlineDecodeBegin;
    TInlineDecodeLine OnInlineDecodeLine;
    TInlineDecodeEnd OnInlineDecodeEnd;

protected:
    virtual void TriggerHeaderBegin();
    virtual void TriggerHeaderLine();
    virtual void TriggerHeaderEnd();
    virtual void TriggerPartHeaderBegin();
    virtual void TriggerPartHeaderLine();
    virtual void TriggerPartHeaderEnd();
    virtual void TriggerPartBegin();
    virtual void TriggerPartLine(QByteArrayView data);
    virtual void TriggerPartEnd();
    virtual void TriggerMessageEnd();
    virtual void TriggerInlineDecodeBegin(const QByteArray &filename);
    virtual void TriggerInlineDecodeLine(QByteArrayView line);
    virtual void TriggerInlineDecodeEnd(const QByteArray &filename);

    // Protected so that the Unicode subclass can fill a single body's part fields.
    QByteArray FFrom, FDest, FCc, FSubject, FDate, FReturnPath;
    QByteArray FEncoding;
    QByteArray FCharSet;
    uint FCodePage = 0;
    QByteArray FContentType;
    QByteArray FMimeVersion;
    QByteArray FHeaderName;
    QByteArray FDisposition;
    QByteArray FFileName;
    QByteArray FFormat;
    bool FIsMultipart = false;
    bool FIsTextpart = true;
    bool FEndOfMime = false;
    QByteArray FPartContentType, FPartEncoding;
    int FPartNumber = 0;
    bool FPartHeaderBeginSignaled = false;
    QByteArray FPartName, FPartDisposition, FPartContentID, FPartFileName, FPartFormat, FPartCharset;
    uint FPartCodePage = 0;
    QByteArray FApplicationType;

private:
    enum class LineHandler { MessageHeader, MessageBody, BoundaryWait, PartHeader, PartLine };
    enum class BoundaryKind { None, Outer, OuterClosing, Embedded, EmbeddedClosing };

    // Reader and state machine (MimeDec.cpp).
    void MessageBegin();
    void MessageEnd();
    void dispatchLine(QByteArrayView line);
    void ProcessHeaderLine();
    void endMessageHeader();
    void ProcessMessageBody();
    void ProcessWaitBoundary();
    void ProcessPartHeaderLine();
    void ProcessPartLine();
    void PreparePart();
    void PrepareNextPart();
    void endPartHeader();
    void partEnd();
    void processBodyLine(QByteArrayView encoding, bool multipartRaw);
    [[nodiscard]] BoundaryKind boundaryKind(QByteArrayView line, QByteArray *key = nullptr) const;
    void partFollows(BoundaryKind kind, const QByteArray &key);
    void defaultPartType();
    void parseMessageContentType(QByteArrayView line, qsizetype pos);
    void parseMessageDisposition(QByteArrayView line, qsizetype pos);
    void parsePartContentType(QByteArrayView line, qsizetype pos);
    void parsePartDisposition(QByteArrayView line, qsizetype pos, bool description);

    // Part-data sink shared by every body path.
    void ProcessDecodedLine(QByteArrayView data);

    // Content decoders (MimeDecContent.cpp).
    void ProcessLineUUDecode();
    void flushBase64();

    // Inline uuencode and yEnc inside untyped text (MimeDecInline.cpp).
    [[nodiscard]] bool UUProcessLine(QByteArrayView line);
    void ParseYBegin(QByteArrayView line);

    QByteArray FBoundary;
    bool FBoundaryFound = false;
    bool FUUProcessFlag = false;
    bool FProcessFlagYBegin = false;
    int FSizeFileY = 0;
    int FSizeBlocY = 0;
    bool FPartOpened = false;
    bool FHeaderFlag = false;
    int FLineNum = 0;
    QByteArrayView FCurrentData;
    LineHandler FNext = LineHandler::MessageHeader;
    QIODevice *FDestStream = nullptr;
    QByteArray cUUFilename;
    QByteArray FKeyword;                 // the field name of the header line being read
    QList<QByteArray> FHeaderLineBytes;  // the header lines as read, up to a NUL
    mutable QStringList FHeaderLines;    // HeaderLines(), converted when first asked for
    QSet<QByteArray> FEmbeddedBoundary;   // "--" + lower-cased boundary of each nested multipart
    bool FInlineDecodeLine = false;
    int FLengthHeader = 0;
    bool FPartFirstLine = false;
    uint FDefaultCodePage = 0;
    bool m_preambleOpen = false;          // part 0 of a multipart body began and has not ended
    bool FMessageUntyped = false;        // the message's Content-Type value was empty
    bool m_partUntyped = false;           // the part came without a type: inline detection runs
    bool m_partInDigest = false;          // the part belongs to a multipart/digest
    bool m_partIsEpilogue = false;        // the "part" after a closing boundary
    QSet<QByteArray> FDigestBoundaries;  // boundary keys of nested multipart/digest parts
    char m_base64Carry[4] = {};           // base64 characters of a group cut by a line end
    int FBase64CarryLen = 0;
};

// The decoder with UTF-16 views of its header values, decoded at every read.
class TMimeDecodeW : public TMimeDecode {
public:
    [[nodiscard]] QString FromW() const;
    [[nodiscard]] QString DestW() const;
    [[nodiscard]] QString CcW() const;
    [[nodiscard]] QString SubjectW() const;
    [[nodiscard]] QString DateW() const;
    [[nodiscard]] QString ReturnPathW() const;
    [[nodiscard]] QString FileNameW() const;
    [[nodiscard]] QString PartNameW() const;
    [[nodiscard]] QString PartFileNameW() const;
    [[nodiscard]] QString ContentTypeW() const;
    [[nodiscard]] QString EncodingW() const;
    [[nodiscard]] QString CharsetW() const;

protected:
    void TriggerPartBegin() override;
};

// One decoded part as the collector keeps it.
struct TPartInfo {
    QByteArray PContentType;
    QByteArray PCharset;
    QByteArray PApplType;
    QString PName;
    QByteArray PEncoding;
    QByteArray PDisposition;
    QByteArray PContentId;
    QString PFileName;
    std::unique_ptr<QBuffer> PartStream;   // decoded bytes, positioned at 0
    qint64 PSize = 0;
    uint PCodePage = 0;
    bool PIsTextpart = false;
};

// Decodes a whole message into memory: decoded header lines and the parts with their streams.
class TMimeDecodeEx {
public:
    TMimeDecodeEx();
    ~TMimeDecodeEx();
    TMimeDecodeEx(const TMimeDecodeEx &) = delete;
    TMimeDecodeEx &operator=(const TMimeDecodeEx &) = delete;

    void Reset();
    void Initialise();
    void DecodeStreamEx(QIODevice &stream);
    void DecodeFileEx(const QString &fileName);
    void Finalise();

    [[nodiscard]] TMimeDecodeW &DecodeW() { return *FDecodeW; }
    [[nodiscard]] int MaxParts() const { return FMaxParts; }
    void SetMaxParts(int maxParts) { FMaxParts = maxParts; }
    [[nodiscard]] int TotParts() const { return FTotParts; }
    [[nodiscard]] int DecParts() const { return FDecParts; }
    [[nodiscard]] int TotHeaders() const { return FTotHeaders; }
    [[nodiscard]] const QByteArray &HeaderCharset() const { return FHeaderCharset; }
    [[nodiscard]] bool SkipBlankParts() const { return FSkipBlankParts; }
    void SetSkipBlankParts(bool skip) { FSkipBlankParts = skip; }
    // Raw message header lines with their fold marks, as undeclared text (NetUndeclaredToUnicode).
    [[nodiscard]] const QStringList &HeaderLines() const;

    [[nodiscard]] QString FromW() const { return FDecodeW->FromW(); }
    [[nodiscard]] QString DestW() const { return FDecodeW->DestW(); }
    [[nodiscard]] QString CcW() const { return FDecodeW->CcW(); }
    [[nodiscard]] QString SubjectW() const { return FDecodeW->SubjectW(); }
    [[nodiscard]] QString FileNameW() const { return FDecodeW->FileNameW(); }
    [[nodiscard]] QString PartNameW() const { return FDecodeW->PartNameW(); }
    [[nodiscard]] QString PartFileNameW() const { return FDecodeW->PartFileNameW(); }
    [[nodiscard]] QString DateW() const { return FDecodeW->DateW(); }
    [[nodiscard]] QString ReturnPathW() const { return FDecodeW->ReturnPathW(); }
    [[nodiscard]] QString ContentTypeW() const { return FDecodeW->ContentTypeW(); }
    [[nodiscard]] QString EncodingW() const { return FDecodeW->EncodingW(); }
    [[nodiscard]] QString CharsetW() const { return FDecodeW->CharsetW(); }

    QStringList WideHeaders;               // one entry per logical header line, decoded
    std::vector<TPartInfo> PartInfos;      // entries 0 .. DecParts()-1 are valid

private:
    void MimeDecodeHeaderLine(TMimeDecode &sender);
    void MimeDecodePartBegin(TMimeDecode &sender);
    void MimeDecodePartEnd(TMimeDecode &sender);
    void growPartInfos(std::size_t size);

    std::unique_ptr<TMimeDecodeW> FDecodeW;
    int FMaxParts = 10;
    int FTotParts = 0;
    int FDecParts = 0;
    int FTotHeaders = 0;
    QByteArray FHeaderCharset;
    bool FSkipBlankParts = false;
    QList<QByteArray> FRawHeaderLines;    // the header lines as bytes, fold marks included
    mutable QStringList FHeaderLines;     // HeaderLines(), converted when first asked for
    std::vector<std::unique_ptr<QBuffer>> FSpareStreams;   // part streams kept for the next message
    bool FPartBegun = false;
};

// Header unfolding and RFC 2047 encoded words (MimeDecWords.cpp).
[[nodiscard]] QByteArray UnfoldHdrValue(QByteArrayView value);
[[nodiscard]] QByteArray DecodeQuotedPrintable(QByteArrayView text);
[[nodiscard]] QString DecodeMimeInlineValue(QByteArrayView value);
[[nodiscard]] QString DecodeMimeInlineValueEx(QByteArrayView value, QByteArray &charset);

// The decoded part of a uuencode line (count byte first); used by the body and inline decoders.
[[nodiscard]] QByteArray UUDecodeLine(QByteArrayView line, bool strictLength);
// Decodes the data of one yEnc line, reading at most `maxBytes` encoded bytes of it.
[[nodiscard]] QByteArray YDecodeLine(QByteArrayView line, qsizetype maxBytes);
// A "begin NNN name" line (at least two mode digits); the name is the rest of the line.
[[nodiscard]] bool UUSectionBegin(QByteArrayView line, QByteArray &fileName);
