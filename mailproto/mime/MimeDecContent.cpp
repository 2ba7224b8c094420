// TMimeDecode: the content decoders for base64, quoted-printable and uuencoded body lines.
#include "MimeDec.h"
#include "MimeDecTokens.h"

#include "NetCodec.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array<signed char, 256> kBase64Values = [] {
    std::array<signed char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[std::size_t(i)] = static_cast<signed char>(Base64Value(char(i)));
    return t;
}();

int base64Value(char c) { return kBase64Values[uchar(c)]; }

// The six-bit value of a uuencoded byte; bytes beyond the line (and NUL) count as 0.
int uuValue(QByteArrayView line, qsizetype pos)
{
    if (pos >= line.size() || line[pos] == '\0')
        return 0;
    return (uchar(line[pos]) - 32) & 63;
}

} // namespace

// Quoted-printable (RFC 2045 6.7): trailing blanks are not data, "=" at the end of a line is a
// soft break, and an "=" not followed by two hex digits is kept as it stands.
void TMimeDecode::ProcessLineQuotedPrintable()
{
    QByteArrayView line = FCurrentData;
    while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t'))
        line.chop(1);
    QByteArray out;
    out.reserve(line.size() + 2);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (i + 1 == line.size()) {   // soft line break
            ProcessDecodedLine(out);
            return;
        }
        const int hi = i + 2 < line.size() ? HexDigitValue(line[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigitValue(line[i + 2]) : -1;
        if (lo >= 0) {
            out.append(char(hi * 16 + lo));
            i += 2;
        } else {
            out.append(c);
        }
    }
    out.append("\r\n");
    ProcessDecodedLine(out);
}

// Base64 (RFC 2045 6.8): bytes outside the alphabet are skipped, and the characters of a group
// cut by the line end are carried into the next line rather than padded.
void TMimeDecode::ProcessLineBase64()
{
    const QByteArrayView line = FCurrentData;
    // Every output byte needs 4/3 input characters (carried ones included), so this bound holds
    // however padding and stray bytes are mixed in.
    QVarLengthArray<char, 1024> buf((FBase64CarryLen + line.size()) / 4 * 3 + 3);
    char *out = buf.data();
    const auto emitGroup = [&out](const char *g, int n) {
        const int a = base64Value(g[0]), b = base64Value(g[1]);
        *out++ = char((a << 2) | (b >> 4));
        if (n > 2) {
            const int c = base64Value(g[2]);
            *out++ = char(((b & 15) << 4) | (c >> 2));
            if (n > 3)
                *out++ = char(((c & 3) << 6) | base64Value(g[3]));
        }
    };
    const char *p = line.data();
    const char *const end = p + line.size();
    while (p < end) {
        // Whole groups of alphabet characters, the bulk of any body, straight through.
        if (FBase64CarryLen == 0) {
            while (end - p >= 4) {
                const int a = base64Value(p[0]), b = base64Value(p[1]), c = base64Value(p[2]),
                          d = base64Value(p[3]);
                if ((a | b | c | d) < 0)
                    break;
                out[0] = char((a << 2) | (b >> 4));
                out[1] = char(((b & 15) << 4) | (c >> 2));
                out[2] = char(((c & 3) << 6) | d);
                out += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        const char c = *p++;
        if (c == '=') {   // padding closes a group of two or three characters
            if (FBase64CarryLen >= 2)
                emitGroup(m_base64Carry, FBase64CarryLen);
            FBase64CarryLen = 0;
            continue;
        }
        if (base64Value(c) < 0)
            continue;
        m_base64Carry[FBase64CarryLen++] = c;
        if (FBase64CarryLen == 4) {
            emitGroup(m_base64Carry, 4);
            FBase64CarryLen = 0;
        }
    }
    ProcessDecodedLine(QByteArrayView(buf.data(), out - buf.data()));
}

// The last group of a part that lacked its padding.
void TMimeDecode::flushBase64()
{
    const int len = std::exchange(FBase64CarryLen, 0);
    if (len < 2)
        return;
    char padded[4] = {'=', '=', '=', '='};
    std::copy_n(m_base64Carry, len, padded);
    const QByteArrayView saved = FCurrentData;
    FCurrentData = QByteArrayView(padded, 4);
    ProcessLineBase64();
    FCurrentData = saved;
}

void TMimeDecode::ProcessLineUUDecode()
{
    const QByteArrayView line = FCurrentData;
    if (line.isEmpty())
        return;
    const QByteArray head = line.first(qMin<qsizetype>(6, line.size())).toByteArray().toLower();
    if (head == "begin ") {
        if (!MimeTokens::IsCutHereLine(line)) {
            const qsizetype second = line.indexOf(' ', 6);
            cUUFilename = second < 0 ? QByteArray() : line.sliced(second + 1).first(
                                           qMin<qsizetype>(255, line.size() - second - 1)).toByteArray();
        }
        return;
    }
    if (head.startsWith("end")) {
        if (!MimeTokens::IsCutHereLine(line))
            cUUFilename.clear();
        return;
    }
    if (cUUFilename.isEmpty())
        return;
    const QByteArray bytes = UUDecodeLine(line, false);
    if (!bytes.isEmpty())
        ProcessDecodedLine(bytes);
}

QByteArray UUDecodeLine(QByteArrayView line, bool strictLength)
{
    if (line.isEmpty())
        return {};
    const qsizetype count = uuValue(line, 0);
    if (strictLength) {
        const qsizetype full = count / 3, data = line.size() - 1;
        const bool fits = count % 3 == 0 ? data == full * 4 : (data >= full * 4 && data <= full * 4 + 4);
        if (!fits)
            return {};
    }
    QByteArray out;
    out.reserve(count);
    for (qsizetype i = 1; out.size() < count; i += 4) {
        const int a = uuValue(line, i), b = uuValue(line, i + 1), c = uuValue(line, i + 2),
                  d = uuValue(line, i + 3);
        const char bytes[3] = {char((a << 2) | (b >> 4)), char((b << 4) | (c >> 2)), char((c << 6) | d)};
        out.append(bytes, qMin<qsizetype>(3, count - out.size()));
    }
    return out;
}
