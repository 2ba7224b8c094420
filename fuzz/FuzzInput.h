// FuzzInput: what every fuzz target shares: the input as bytes and text, a reader that takes
// small numbers and pieces off the front, and the abort that makes a broken invariant a finding.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace fuzz {

inline void check(bool ok)
{
    if (!ok)
        abort();
}

inline QByteArrayView bytes(const uint8_t *data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Takes leading bytes as settings; what remains is the payload.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}
    uchar byte()
    {
        if (m_data.isEmpty())
            return 0;
        const uchar b = uchar(m_data[0]);
        m_data = m_data.sliced(1);
        return b;
    }
    // Bytes up to the next `sep` (which is dropped), or all that is left.
    QByteArrayView piece(char sep)
    {
        const qsizetype at = m_data.indexOf(sep);
        const QByteArrayView p = at < 0 ? m_data : m_data.first(at);
        m_data = at < 0 ? QByteArrayView() : m_data.sliced(at + 1);
        return p;
    }
    [[nodiscard]] QByteArrayView rest() const { return m_data; }
    [[nodiscard]] bool atEnd() const { return m_data.isEmpty(); }

private:
    QByteArrayView m_data;
};

// Readers of text get the bytes as UTF-8 (invalid sequences become U+FFFD) or, with the flag, as
// raw UTF-16 units, which reach lone surrogates and every control character.
inline QString text(QByteArrayView b, bool utf16)
{
    if (!utf16)
        return QString::fromUtf8(b);
    return QString(reinterpret_cast<const QChar *>(b.data()), b.size() / 2);
}

} // namespace fuzz
