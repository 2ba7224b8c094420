// TMimeDecodeW (UTF-16 views) and TMimeDecodeEx (the in-memory part collector).
#include "MimeDec.h"

#include "NetCharset.h"

#include <climits>

// Each W accessor runs the raw header value through DecodeMimeInlineValue on every call, with no
// caching, so encoded words come back as Unicode text.
QString TMimeDecodeW::FromW() const { return DecodeMimeInlineValue(From()); }
QString TMimeDecodeW::DestW() const { return DecodeMimeInlineValue(Dest()); }
QString TMimeDecodeW::CcW() const { return DecodeMimeInlineValue(Cc()); }
QString TMimeDecodeW::SubjectW() const { return DecodeMimeInlineValue(Subject()); }
QString TMimeDecodeW::DateW() const { return DecodeMimeInlineValue(Date()); }
QString TMimeDecodeW::ReturnPathW() const { return DecodeMimeInlineValue(ReturnPath()); }
QString TMimeDecodeW::FileNameW() const { return DecodeMimeInlineValue(FileName()); }
QString TMimeDecodeW::PartNameW() const { return DecodeMimeInlineValue(PartName()); }
QString TMimeDecodeW::PartFileNameW() const { return DecodeMimeInlineValue(PartFileName()); }
QString TMimeDecodeW::ContentTypeW() const { return DecodeMimeInlineValue(ContentType()); }
QString TMimeDecodeW::EncodingW() const { return DecodeMimeInlineValue(Encoding()); }
QString TMimeDecodeW::CharsetW() const { return DecodeMimeInlineValue(Charset()); }

// The single body of a message that is not multipart takes its description from the header.
void TMimeDecodeW::TriggerPartBegin()
{
    // Only for part 0 of a message that is not multipart: the header fields are copied into the
    // part fields before the base trigger runs, so the part handlers read one set of fields either
    // way. An empty content type counts as text.
    if (PartNumber() == 0 && !IsMultipart()) {
        FPartCharset = FCharSet;
        FPartCodePage = FCodePage;
        FPartContentType = FContentType;
        FPartEncoding = FEncoding;
        FPartFormat = FFormat;
        FPartDisposition = FDisposition;
        FPartName = FHeaderName;
        FPartFileName = FFileName;
        FIsTextpart = FContentType.isEmpty() || FContentType.startsWith("text");
    }
    TMimeDecode::TriggerPartBegin();
}

namespace {

std::unique_ptr<QBuffer> newPartStream()
{
    // The stream is opened read-write over its own empty buffer, ready for SetDestStream without
    // further setup.
    auto stream = std::make_unique<QBuffer>();
    stream->open(QIODevice::ReadWrite);
    return stream;
}

// The open mode of a stream that newPartStream() made or emptyStream() emptied.
QIODevice::OpenMode freshOpenMode()
{
    // Taken once from a freshly opened buffer, so Reset compares against the very flags that
    // opening gives instead of a hand-written mode.
    static const QIODevice::OpenMode mode = [] {
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        return stream.openMode();
    }();
    return mode;
}

void emptyStream(QBuffer &stream)
{
    // Close, replace the data, reopen: the buffer ends empty, at position 0 and in the same mode
    // that newPartStream gives.
    stream.close();
    stream.setData(QByteArray());
    stream.open(QIODevice::ReadWrite);
}

} // namespace

TMimeDecodeEx::TMimeDecodeEx() : FDecodeW(std::make_unique<TMimeDecodeW>())
{
    // The handlers capture `this`; FDecodeW is owned by this object and dies with it, so they
    // never outlive their target.
    FDecodeW->OnHeaderLine = [this](TMimeDecode &d) { MimeDecodeHeaderLine(d); };
    FDecodeW->OnPartBegin = [this](TMimeDecode &d) { MimeDecodePartBegin(d); };
    FDecodeW->OnPartEnd = [this](TMimeDecode &d) { MimeDecodePartEnd(d); };
}

TMimeDecodeEx::~TMimeDecodeEx()
{
    // Runs Reset so every part stream is emptied before its bytes are freed.
    Reset();
}

void TMimeDecodeEx::Reset()
{
    FTotParts = FDecParts = FTotHeaders = 0;
    FHeaderCharset.clear();
    FHeaderLines.clear();
    FRawHeaderLines.clear();
    // The decoder is detached first, so it cannot keep writing into a stream that is about to join
    // the spare pool.
    FDecodeW->SetDestStream(nullptr);
    for (TPartInfo &info : PartInfos) {   // emptied, so no message's bytes outlive its decoding
        if (!info.PartStream)
            continue;
        QBuffer &stream = *info.PartStream;
        // Emptying is skipped when the stream already has no bytes and is open as newPartStream
        // leaves it.
        if (stream.size() != 0 || stream.openMode() != freshOpenMode())
            emptyStream(stream);
        // Parked streams are handed back by growPartInfos for the next message instead of being
        // allocated again.
        FSpareStreams.push_back(std::move(info.PartStream));
    }
    PartInfos.clear();
    WideHeaders.clear();
    FPartBegun = false;
}

void TMimeDecodeEx::Initialise()
{
    Reset();
    growPartInfos(4);
}

void TMimeDecodeEx::growPartInfos(std::size_t size)
{
    // In the shown callers the size is always larger than the current one, so existing slots keep
    // their streams and only the new slots are filled, spares first.
    const std::size_t old = PartInfos.size();
    PartInfos.resize(size);
    for (std::size_t i = old; i < size; ++i) {
        if (FSpareStreams.empty()) {
            PartInfos[i].PartStream = newPartStream();
        } else {
            PartInfos[i].PartStream = std::move(FSpareStreams.back());
            FSpareStreams.pop_back();
        }
    }
}

void TMimeDecodeEx::DecodeStreamEx(QIODevice &stream)
{
    // Finalise runs only after the whole stream has been decoded, because it widens every raw
    // header line collected during decoding.
    Initialise();
    FDecodeW->DecodeStream(stream);
    Finalise();
}

void TMimeDecodeEx::DecodeFileEx(const QString &fileName)
{
    Initialise();
    FDecodeW->DecodeFile(fileName);
    Finalise();
}

void TMimeDecodeEx::Finalise()
{
    FTotHeaders = int(FRawHeaderLines.size());
    WideHeaders.clear();
    WideHeaders.reserve(FRawHeaderLines.size());
    for (const QByteArray &raw : std::as_const(FRawHeaderLines)) {
        QByteArray charset;
        WideHeaders.append(DecodeMimeInlineValueEx(UnfoldHdrValue(raw), charset));
        // The first header whose decoding reports a non-empty charset sets FHeaderCharset; later
        // charsets are ignored.
        if (FHeaderCharset.isEmpty())
            FHeaderCharset = charset;
    }
}

void TMimeDecodeEx::MimeDecodeHeaderLine(TMimeDecode &sender)
{
    FRawHeaderLines.append(sender.CurrentData().toByteArray());   // no charset round trip loses any
}

const QStringList &TMimeDecodeEx::HeaderLines() const
{
    // Only lines added since the last call are converted and appended to the mutable cache. Reset
    // clears both lists, so their indexes stay aligned.
    for (qsizetype i = FHeaderLines.size(); i < FRawHeaderLines.size(); ++i)
        FHeaderLines.append(NetUndeclaredToUnicode(FRawHeaderLines[i]));
    return FHeaderLines;
}

void TMimeDecodeEx::MimeDecodePartBegin(TMimeDecode &sender)
{
    // Marks that this part got a PartBegin, so MimeDecodePartEnd knows the slot's stream was
    // emptied and filled for it.
    FPartBegun = true;
    const std::size_t dec = std::size_t(FDecParts);
    // The slot index is the count of kept parts. At capacity the array doubles, with a minimum of
    // 4 (dec 4 gives size 8), unless FMaxParts is reached.
    if (dec >= PartInfos.size()) {
        if (FDecParts >= FMaxParts) {
            sender.SetDestStream(nullptr);   // decoded, but not kept
            return;
        }
        growPartInfos(qMax<std::size_t>(dec * 2, 4));
    }
    QBuffer &stream = *PartInfos[dec].PartStream;
    // The slot may still hold a part that FSkipBlankParts dropped, so it is emptied before reuse.
    emptyStream(stream);
    sender.SetDestStream(&stream);
}

void TMimeDecodeEx::MimeDecodePartEnd(TMimeDecode &sender)
{
    // Reading and clearing together means the next part starts unbegun.
    const bool begun = std::exchange(FPartBegun, false);
    const std::size_t dec = std::size_t(FDecParts);
    // Past the limit a part is only counted, and FTotParts stops at INT_MAX instead of
    // overflowing.
    if (FDecParts >= FMaxParts || dec >= PartInfos.size()) {
        if (FTotParts < INT_MAX)   // an endless stream of empty parts
            ++FTotParts;
        return;
    }
    TPartInfo &info = PartInfos[dec];
    QBuffer &stream = *info.PartStream;
    if (!begun)   // no data lines: whatever the stream held belongs to another part
        emptyStream(stream);
    sender.SetDestStream(nullptr);
    // Rewound so a reader starts at the first decoded byte.
    stream.seek(0);
    info.PSize = stream.size();

    // Parts after the header take their description from the part fields; part 0 takes it from the
    // message header fields.
    if (sender.PartNumber() > 0) {
        info.PContentType = sender.PartContentType();
        info.PCharset = sender.PartCharset();
        info.PCodePage = sender.PartCodePage();
        info.PApplType = sender.ApplicationType();
        info.PName = DecodeMimeInlineValue(sender.PartName());
        info.PEncoding = sender.PartEncoding();
        info.PDisposition = sender.PartDisposition();
        info.PFileName = DecodeMimeInlineValue(sender.PartFileName());
        info.PContentId = sender.PartContentID();
    } else {
        // Returns before both counters, so the slot is reused by the next part.
        if (FSkipBlankParts && sender.ContentType().toLower().startsWith("multipart"))
            return;   // the preamble of a multipart body
        info.PContentType = sender.ContentType();
        info.PCharset = sender.Charset();
        info.PCodePage = sender.CodePage();
        info.PApplType = sender.ApplicationType();
        info.PName = DecodeMimeInlineValue(sender.HeaderName());
        info.PEncoding = sender.Encoding();
        info.PDisposition = sender.Disposition();
        info.PFileName = DecodeMimeInlineValue(sender.FileName());
        info.PContentId = sender.PartContentID();
    }
    info.PIsTextpart = sender.IsTextpart();
    // Neither counter moves, so the next PartBegin empties and refills this same slot.
    if (FSkipBlankParts && (info.PContentType.isEmpty() || info.PSize == 0))
        return;   // overwritten by the next part
    ++FDecParts;
    ++FTotParts;
}
