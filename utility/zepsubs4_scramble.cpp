// zepsubs4: Base64 and the salted password scrambler.
#include "zepsubs4.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

namespace {

// The scrambler's fixed increment. Stored passwords depend on it: never change it.
constexpr quint32 kScrambleIncrement = 0x5C7D;

constexpr int kMaxPrintableBytes = 97;   // + 2 salt bytes = 99, the most two digits can count

int code64Value(char c)
{
    for (int i = 0; i < 65; ++i)
        if (code64[i] == c)
            return i;
    return -1;
}

quint16 systemSalt()
{
    return quint16(QRandomGenerator::global()->bounded(65535u));   // 0 to 65,534
}

// One step of the scrambler's running value; unsigned 32-bit arithmetic wraps, and 2^32 is a
// multiple of 65536, so the low 16 bits are exact.
quint16 nextRunning(quint8 c, quint16 r, quint16 salt)
{
    return quint16((quint32(c) + r) * quint32(salt) + kScrambleIncrement);
}

// The platform's lenient integer reading of a short ASCII text: leading blanks, optional sign,
// decimal or hexadecimal after "$" or "0x"; digits before the first stray character count, and a
// minus sign only when nothing stray follows.
int lenientInt(QByteArrayView s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return int(value);
        value = value * base + digit;
        if (value > std::numeric_limits<int>::max())
            return 0;
    }
    return int(negative ? -value : value);
}

// Scrambled bytes back to text. Our own texts are UTF-8; bytes that are not (a password stored as
// 8-bit text elsewhere) are taken as Latin-1 so that no byte is lost.
QString textFromBytes(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

} // namespace

QString codeb64(int count, quint8 b0, quint8 b1, quint8 b2)
{
    if (count < 3)
        b2 = 0;
    if (count < 2)
        b1 = 0;
    const int v[4] = {b0 >> 2, ((b0 & 3) << 4) | (b1 >> 4), count < 2 ? 64 : ((b1 & 15) << 2) | (b2 >> 6),
                      count < 3 ? 64 : b2 & 63};
    QString out(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        out[i] = QLatin1Char(code64[v[i]]);
    return out;
}

QString ZepBase64encode(QByteArrayView s)
{
    QString out;
    out.reserve((s.size() + 2) / 3 * 4);
    for (qsizetype i = 0; i < s.size(); i += 3) {
        const int count = int(std::min<qsizetype>(3, s.size() - i));
        out += codeb64(count, quint8(s[i]), count > 1 ? quint8(s[i + 1]) : 0, count > 2 ? quint8(s[i + 2]) : 0);
    }
    return out;
}

Base64Group decodeb64(QByteArrayView group4)
{
    Base64Group g;
    if (group4.size() != 4) {
        g.count = -1;
        return g;
    }
    int v[4];
    g.count = 3;
    for (int i = 0; i < 4; ++i) {
        v[i] = code64Value(group4[i]);
        if (v[i] < 0) {
            g.count = -1;
            return g;
        }
        if (v[i] == 64)
            --g.count;
    }
    g.bytes[0] = quint8((v[0] << 2) | ((v[1] >> 4) & 3));
    g.bytes[1] = quint8((v[1] << 4) | ((v[2] >> 2) & 15));
    g.bytes[2] = quint8((v[2] << 6) | (v[3] & 63));
    return g;
}

QByteArray ZepBase64decode(QStringView s)
{
    const QByteArray in = s.toUtf8();   // anything beyond ASCII is outside the alphabet anyway
    if (in.size() % 4 != 0)
        return {};
    QByteArray out;
    out.reserve(in.size() / 4 * 3);
    for (qsizetype i = 0; i < in.size(); i += 4) {
        const Base64Group g = decodeb64(QByteArrayView(in).sliced(i, 4));
        if (g.count < 0)
            return {};
        out.append(reinterpret_cast<const char *>(g.bytes), g.count);
    }
    return out;
}

QByteArray strREncrypt(QByteArrayView s, quint16 key, const ScrambleSaltSource &salt)
{
    if (s.isEmpty())
        return {};
    const quint16 d = salt ? quint16(std::min<quint16>(salt(), 65534)) : systemSalt();
    quint16 r = quint16(key + d);
    QByteArray out;
    out.reserve(s.size() + 2);
    out.append(char(d & 0xFF));
    out.append(char(d >> 8));
    for (const char ch : s) {
        const quint8 c = quint8(quint8(ch) ^ (r >> 8));
        out.append(char(c));
        r = nextRunning(c, r, d);
    }
    return out;
}

QByteArray strRDecrypt(QByteArrayView s, quint16 key)
{
    if (s.size() < 3)
        return {};
    const quint16 d = quint16(quint8(s[0]) | (quint8(s[1]) << 8));
    quint16 r = quint16(key + d);
    QByteArray out;
    out.reserve(s.size() - 2);
    for (const char ch : s.sliced(2)) {
        const quint8 c = quint8(ch);
        out.append(char(c ^ (r >> 8)));
        r = nextRunning(c, r, d);
    }
    return out;
}

QString strBEncrypt(QStringView s, quint16 key, const ScrambleSaltSource &salt)
{
    const QByteArray bytes = s.toUtf8();
    if (bytes.size() > kMaxPrintableBytes)
        return {};
    const QByteArray scrambled = strREncrypt(bytes, key, salt);
    QByteArray whole = QByteArray::number(scrambled.size()).rightJustified(2, '0');
    whole += scrambled;
    return ZepBase64encode(whole);
}

QString strBDecrypt(QStringView s, quint16 key)
{
    const QByteArray decoded = ZepBase64decode(s);
    if (decoded.size() <= 2)
        return {};
    const int n = lenientInt(QByteArrayView(decoded).first(2));
    if (n == 0 || decoded.size() != qsizetype(n) + 2)
        return {};
    return textFromBytes(strRDecrypt(QByteArrayView(decoded).sliced(2), key));
}
