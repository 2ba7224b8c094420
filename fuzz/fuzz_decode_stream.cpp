// Arbitrary bytes through TMimeDecodeEx and TMimeDecode, read in chunks whose sizes come from the
// input; aborts when the event order breaks (one OnMessageEnd, every begun part ended once).
#include "MimeDec.h"

#include <QIODevice>

#include <cstdlib>

namespace {

// Serves the message unbuffered in chunks whose sizes cycle through the size bytes, so the
// decoders meet lines cut at arbitrary points.
class ChunkedDevice : public QIODevice {
public:
    ChunkedDevice(QByteArrayView data, QByteArrayView sizes) : m_data(data), m_sizes(sizes)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        // A size byte b gives 1 + b·37 bytes, from 1 to 9436, e.g. b = 2 gives 75. With no size
        // bytes, 4096 is used.
        qsizetype n = m_sizes.isEmpty() ? 4096 : 1 + uchar(m_sizes[m_turn++ % m_sizes.size()]) * 37;
        // The chunk is clipped to the caller's max and to what is left. At the end of the data it
        // returns 0.
        n = qMin<qsizetype>(qMin<qsizetype>(n, max), m_data.size() - m_pos);
        memcpy(out, m_data.data() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArrayView m_data, m_sizes;
    qsizetype m_pos = 0;
    qsizetype m_turn = 0;
};

void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const QByteArrayView all(reinterpret_cast<const char *>(data), qsizetype(size));
    const uchar flags = uchar(all[0]);
    const QByteArrayView sizes = all.sliced(1, 3);
    const QByteArrayView message = all.sliced(4);

    {
        TMimeDecodeEx ex;
        ex.SetSkipBlankParts(flags & 1);
        // The upper seven flag bits give a part limit from 1 to 16.
        ex.SetMaxParts(1 + (flags >> 1) % 16);
        ChunkedDevice dev(message, sizes);
        ex.DecodeStreamEx(dev);
        check(ex.DecParts() <= ex.TotParts());
        check(size_t(ex.DecParts()) <= ex.PartInfos.size());
        // Each decoded part's recorded size must equal the size of its stream.
        for (int i = 0; i < ex.DecParts(); ++i)
            check(ex.PartInfos[size_t(i)].PSize == ex.PartInfos[size_t(i)].PartStream->size());
        (void)ex.SubjectW();
        (void)ex.FromW();
    }

    TMimeDecode d;
    d.SetInlineDecodeLine(true);
    bool open = false;
    int messageEnds = 0;
    // A part may begin only when none is open and before the message has ended. Part lines and
    // part ends must also come before it.
    d.OnPartBegin = [&](TMimeDecode &) {
        check(!open && messageEnds == 0);
        open = true;
    };
    d.OnPartEnd = [&](TMimeDecode &) {
        check(messageEnds == 0);
        open = false;
    };
    d.OnMessageEnd = [&](TMimeDecode &) { ++messageEnds; };
    d.OnPartLine = [&](TMimeDecode &, QByteArrayView) { check(messageEnds == 0); };
    ChunkedDevice dev(message, sizes);
    d.DecodeStream(dev);
    // Exactly one message end must have come, and no part may be left open.
    check(messageEnds == 1 && !open);
    return 0;
}
