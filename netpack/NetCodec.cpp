/*
 * Turns base64 text into bytes by shifting six-bit values into an accumulator and writing three
 * bytes per four characters, and reads a short hexadecimal number with the digit helpers of
 * NetCodec.h.
 */
#include "NetCodec.h"

QByteArray Base64Decode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    quint32 acc = 0;
    int have = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const int v = Base64Value(c);
        if (v < 0)
            continue;
        acc = (acc << 6) | quint32(v);
        if (++have == 4) {
            out.append(char((acc >> 16) & 0xFF));
            out.append(char((acc >> 8) & 0xFF));
            out.append(char(acc & 0xFF));
            acc = 0;
            have = 0;
        }
    }
    // Two leftover characters hold 12 bits whose top 8 are one byte; three hold 18 bits whose top
    // 16 are two bytes; a single leftover character gives nothing.
    if (have == 2) {
        out.append(char((acc >> 4) & 0xFF));
    } else if (have == 3) {
        out.append(char((acc >> 10) & 0xFF));
        out.append(char((acc >> 2) & 0xFF));
    }
    return out;
}

int htoi2(QByteArrayView text)
{
    qsizetype i = 0;
    for (int blanks = 0; blanks < 2 && i < text.size() && text[i] == ' '; ++blanks)
        ++i;
    int value = 0;
    for (int digits = 0; digits < 2 && i < text.size(); ++digits, ++i) {
        const int d = HexDigitValue(text[i]);
        if (d < 0)
            break;
        value = value * 16 + d;
    }
    return value;
}
