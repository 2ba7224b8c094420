// TMimeDecode: the content decoders for base64, quoted-printable and uuencoded body lines.
#include "MimeDec.h"
#include "MimeDecTokens.h"

#include "NetCodec.h"

namespace {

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
    QByteArray out;
    out.reserve((m_base64Carry.size() + FCurrentData.size()) / 4 * 3 + 3);
    const auto emitGroup = [&out](const QByteArray &g) {
        const int a = Base64Value(g[0]), b = Base64Value(g[1]);
        out.append(char((a << 2) | (b >> 4)));
        if (g.size() > 2) {
            const int c = Base64Value(g[2]);
            out.append(char(((b & 15) << 4) | (c >> 2)));
            if (g.size() > 3)
                out.append(char(((c & 3) << 6) | Base64Value(g[3])));
        }
    };
    for (const char c : FCurrentData) {
        if (c == '=') {   // padding closes a group of two or three characters
            if (m_base64Carry.size() >= 2)
                emitGroup(m_base64Carry);
            m_base64Carry.clear();
            continue;
        }
        if (Base64Value(c) < 0)
            continue;
        m_base64Carry.append(c);
        if (m_base64Carry.size() == 4) {
            emitGroup(m_base64Carry);
            m_base64Carry.clear();
        }
    }
    ProcessDecodedLine(out);
}

// The last group of a part that lacked its padding.
void TMimeDecode::flushBase64()
{
    if (m_base64Carry.size() < 2) {
        m_base64Carry.clear();
        return;
    }
    QByteArray carry;
    std::swap(carry, m_base64Carry);
    const QByteArrayView saved = FCurrentData;
    const QByteArray padded = carry + QByteArray(4 - carry.size(), '=');
    FCurrentData = padded;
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
