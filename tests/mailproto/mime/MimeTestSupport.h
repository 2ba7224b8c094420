// Test support for the MIME decoder: a stream that cuts reads, and an event recorder.
#pragma once

#include "MimeDec.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure output: bytes with CR, LF and other controls escaped.
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"';
    for (const char c : b) {
        const uchar u = uchar(c);
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (u < 0x20 || u >= 0x7F)
            *os << "\\x" << "0123456789abcdef"[u >> 4] << "0123456789abcdef"[u & 15];
        else
            *os << c;
    }
    *os << '"';
}
inline void PrintTo(const QString &s, std::ostream *os) { PrintTo(s.toUtf8(), os); }
inline void PrintTo(const QStringList &l, std::ostream *os) { PrintTo(l.join(u'|'), os); }
inline void PrintTo(const QList<QByteArray> &l, std::ostream *os) { PrintTo(l.join('|'), os); }

// Hands out its bytes in reads that end right after an LF, or after `maxRead` bytes inside a
// long line, so that every chunk boundary a socket could produce gets exercised.
class ChunkedDevice : public QIODevice {
public:
    ChunkedDevice(QByteArray data, qsizetype maxRead) : m_data(std::move(data)), m_maxRead(maxRead)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        qsizetype n = qMin<qsizetype>(qMin<qsizetype>(max, m_maxRead), m_data.size() - m_pos);
        const qsizetype lf = QByteArrayView(m_data).sliced(m_pos, n).indexOf('\n');
        if (lf >= 0)
            n = lf + 1;
        memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qsizetype m_maxRead;
    qsizetype m_pos = 0;
};

// Records every event of a decoder as one text per event, and the bytes of each part.
struct MimeTrace {
    QStringList events;
    QList<QByteArray> parts;        // decoded bytes per OnPartBegin .. OnPartEnd
    QList<QByteArray> inlineData;   // bytes of OnInlineDecodeLine per section
    QList<QByteArray> headerLines;  // CurrentData of every OnHeaderLine

    void attach(TMimeDecode &d)
    {
        d.OnHeaderBegin = [this](TMimeDecode &) { events << QStringLiteral("HeaderBegin"); };
        d.OnHeaderLine = [this](TMimeDecode &s) { headerLines << s.CurrentData().toByteArray(); };
        d.OnHeaderEnd = [this](TMimeDecode &) { events << QStringLiteral("HeaderEnd"); };
        d.OnPartHeaderBegin = [this](TMimeDecode &s) {
            events << QStringLiteral("PartHeaderBegin %1").arg(s.PartNumber());
        };
        d.OnPartHeaderEnd = [this](TMimeDecode &) { events << QStringLiteral("PartHeaderEnd"); };
        d.OnPartBegin = [this](TMimeDecode &s) {
            events << QStringLiteral("PartBegin %1").arg(s.PartNumber());
            parts << QByteArray();
        };
        d.OnPartLine = [this](TMimeDecode &, QByteArrayView data) {
            if (!parts.isEmpty())
                parts.last() += data;
            else
                orphanData += data;
        };
        d.OnPartEnd = [this](TMimeDecode &s) { events << QStringLiteral("PartEnd %1").arg(s.PartNumber()); };
        d.OnMessageEnd = [this](TMimeDecode &) { events << QStringLiteral("MessageEnd"); };
        d.OnInlineDecodeBegin = [this](TMimeDecode &, const QByteArray &name) {
            events << QStringLiteral("InlineBegin ") + QString::fromUtf8(name);
            inlineData << QByteArray();
        };
        d.OnInlineDecodeLine = [this](TMimeDecode &, QByteArrayView data) {
            if (!inlineData.isEmpty())
                inlineData.last() += data;
        };
        d.OnInlineDecodeEnd = [this](TMimeDecode &, const QByteArray &name) {
            events << QStringLiteral("InlineEnd ") + QString::fromUtf8(name);
        };
    }

    // One OnMessageEnd, last; every OnPartBegin ended exactly once before the next begins.
    void expectInvariants() const
    {
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.count(QStringLiteral("MessageEnd")), 1);
        EXPECT_EQ(events.last(), QStringLiteral("MessageEnd"));
        bool open = false;
        for (const QString &e : events) {
            if (e.startsWith(QStringLiteral("PartBegin"))) {
                EXPECT_FALSE(open) << "part began twice";
                open = true;
            } else if (e.startsWith(QStringLiteral("PartEnd"))) {
                open = false;
            }
        }
        EXPECT_FALSE(open) << "a part never ended";
        EXPECT_TRUE(orphanData.isEmpty()) << "data outside a part";
    }

    QByteArray orphanData;
};

// Decodes `message` with reads cut at `maxRead` bytes (and after every LF).
inline void decodeChunked(TMimeDecode &d, const QByteArray &message, qsizetype maxRead)
{
    ChunkedDevice dev(message, maxRead);
    d.DecodeStream(dev);
}

// Decodes with several read sizes, checks the invariants and that every chunking gives the same
// events and bytes; returns the trace of the first.
template <typename Decoder = TMimeDecode>
MimeTrace traceAllChunkings(const QByteArray &message, const std::function<void(Decoder &)> &setup = {})
{
    MimeTrace first;
    const qsizetype sizes[] = {1 << 20, 1, 2, 3, 7, 64};
    for (const qsizetype size : sizes) {
        Decoder d;
        if (setup)
            setup(d);
        MimeTrace t;
        t.attach(d);
        decodeChunked(d, message, size);
        t.expectInvariants();
        if (size == sizes[0]) {
            first = t;
        } else {
            EXPECT_EQ(t.events, first.events) << "read size " << size;
            EXPECT_EQ(t.parts, first.parts) << "read size " << size;
            EXPECT_EQ(t.headerLines, first.headerLines) << "read size " << size;
            EXPECT_EQ(t.inlineData, first.inlineData) << "read size " << size;
        }
    }
    return first;
}
