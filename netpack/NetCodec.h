// NetCodec: small byte-level helpers of the network pack shared by the mail codecs.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Base64 text -> bytes. Lenient: bytes outside the alphabet are skipped, decoding stops at the
// first "=", and a last group of two or three characters still gives its one or two bytes.
[[nodiscard]] QByteArray Base64Decode(QByteArrayView text);

// Value of up to two hexadecimal characters after at most two leading spaces; stops at the first
// character that is not hexadecimal (so "" and "zz" give 0, "A" gives 10).
[[nodiscard]] int htoi2(QByteArrayView text);

// 0-15 for a hexadecimal digit (either case), -1 otherwise.
[[nodiscard]] constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The six-bit value of a base64 alphabet character (RFC 4648 table 1); -1 for any other byte.
[[nodiscard]] constexpr int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
