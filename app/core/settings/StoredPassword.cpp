#include "settings/StoredPassword.h"

#include "zepsubs4.h"

#include <QStringDecoder>

using namespace Qt::Literals::StringLiterals;

namespace {

// Key material of the settings scramblers; changing any of them makes stored passwords unreadable.
constexpr quint16 kPrefPassKey = 18749;
constexpr quint32 kScrambleMul = 40503;
constexpr quint32 kScrambleAdd = 11597;

constexpr qsizetype kMaxScrambledBytes = 99;   // two decimal digits hold the count
constexpr qsizetype kMaxUnscrambledBytes = 250;

quint16 nextValue(quint8 byte, quint16 value)
{
    return quint16((quint32(byte) + value) * kScrambleMul + kScrambleAdd);
}

// Passwords are UTF-8 now; a value written from Latin-1 text reads back as Latin-1.
QString textFromBytes(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// The two leading characters as a decimal number: blanks skipped, digits up to the first other
// character.
int countPrefix(QByteArrayView two)
{
    qsizetype i = 0;
    while (i < two.size() && two[i] == ' ')
        ++i;
    int n = 0;
    for (; i < two.size() && two[i] >= '0' && two[i] <= '9'; ++i)
        n = n * 10 + (two[i] - '0');
    return n;
}

QString encodeToken(const QByteArray &utf8) { return u"$$"_s + ZepBase64encode(utf8); }

StoredPassword decodeToken(const QString &stored)
{
    const QByteArray bytes = ZepBase64decode(QStringView(stored).sliced(2).toString());
    return {textFromBytes(bytes), true};
}

} // namespace

namespace mailpop3 {

QByteArray strEncrypt(QByteArrayView text, quint16 key)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    quint16 value = key;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const quint8 c = quint8(text[i]) ^ quint8(value >> 8);
        out[i] = char(c);
        value = nextValue(c, value);
    }
    return out;
}

QByteArray strDecrypt(QByteArrayView data, quint16 key)
{
    QByteArray out(data.size(), Qt::Uninitialized);
    quint16 value = key;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const quint8 c = quint8(data[i]);
        out[i] = char(c ^ quint8(value >> 8));
        value = nextValue(c, value);
    }
    return out;
}

QString strBEncrypt(const QString &text, quint16 key)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxScrambledBytes)
        return {};
    const QByteArray count = QByteArray::number(bytes.size()).rightJustified(2, '0');
    return ZepBase64encode(count + strEncrypt(bytes, key));
}

QString strBDecrypt(const QString &text, quint16 key)
{
    const QByteArray raw = ZepBase64decode(text);
    if (raw.size() <= 2)
        return {};
    const int n = countPrefix(QByteArrayView(raw).first(2));
    if (n == 0 || raw.size() != n + 2)
        return {};
    return textFromBytes(strDecrypt(QByteArrayView(raw).sliced(2, qMin<qsizetype>(n, kMaxUnscrambledBytes)), key));
}

} // namespace mailpop3

QString EncodeServPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    if (utf8.size() >= kTokenFormBytes)
        return encodeToken(utf8);
    return mailpop3::strBEncrypt(password, mailpop3::kServPassKey);
}

StoredPassword DecodeServPassword(const QString &stored)
{
    if (stored.startsWith(u"$$"_s))
        return decodeToken(stored);
    if (stored.isEmpty())
        return {};
    return {mailpop3::strBDecrypt(stored, mailpop3::kServPassKey), false};
}

QString EncodePrefPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    if (utf8.size() >= kTokenFormBytes)
        return encodeToken(utf8);
    return strBEncrypt(password, kPrefPassKey);
}

StoredPassword DecodePrefPassword(const QString &stored)
{
    if (stored.startsWith(u"$$"_s))
        return decodeToken(stored);
    if (stored.isEmpty())
        return {};
    return {strBDecrypt(stored, kPrefPassKey), false};
}

PasswordFieldState PasswordFieldFor(bool oauthNow, bool oauthBefore, const StoredPassword &field)
{
    PasswordFieldState s;
    s.Enabled = !oauthNow;
    s.Label = oauthNow ? u"OAuth Token"_s : u"Password"_s;
    // Refresh tokens are ASCII, so one in the "$$" form has at least kTokenFormBytes characters;
    // a shorter "$$" text is an ordinary password of wide characters and stays.
    const bool token = field.StoredAsToken && field.Text.size() >= kTokenFormBytes;
    s.ClearText = !oauthNow && field.Text.size() > 32 && (token || oauthBefore);
    return s;
}
