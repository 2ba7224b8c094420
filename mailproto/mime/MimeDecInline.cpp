// TMimeDecode: uuencoded and yEnc sections found inside untyped text.
#include "MimeDec.h"
#include "MimeDecTokens.h"

namespace {

// Caps the numbers of a =ybegin line so long digit runs cannot overflow int; "99999999999" reads
// as 1073741824.
constexpr int kMaxYNumber = 1 << 30;

bool startsWithNoCase(QByteArrayView line, QByteArrayView prefix)
{
    return line.size() >= prefix.size() && line.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Needs at least two digits, then a blank. "begin 644 a.txt" gives "a.txt"; "begin 6 a" and "begin
// 644" give false. "begin 644 " gives true with an empty name.
bool UUSectionBegin(QByteArrayView line, QByteArray &fileName)
{
    fileName.clear();
    if (!line.startsWith("begin "))
        return false;
    qsizetype i = 6;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    if (i - 6 < 2 || i >= line.size() || (line[i] != ' ' && line[i] != '\t'))
        return false;
    fileName = line.sliced(i + 1).toByteArray();
    return true;
}

// Each byte is taken minus 42, and a byte after '=' minus 106, wrapped into 0..255: '+' gives 1,
// "=}" gives 19 and byte 16 gives 230. `maxBytes` bounds the input positions read, with an escape
// using two.
QByteArray YDecodeLine(QByteArrayView line, qsizetype maxBytes)
{
    QByteArray out;
    out.reserve(qMin(line.size(), qMax<qsizetype>(maxBytes, 0)));
    for (qsizetype i = 0; i < line.size() && i < maxBytes && line[i] != '\0'; ++i) {
        int value;
        if (line[i] == '=') {
            if (i + 1 >= line.size())   // an escape cut by the line end: nothing more to read
                break;
            value = uchar(line[++i]) - 106;
        } else {
            value = uchar(line[i]) - 42;
        }
        out.append(char(value < 0 ? value + 256 : value));
    }
    return out;
}

void TMimeDecode::ParseYBegin(QByteArrayView line)
{
    // Absent keys leave 0. The scan starts at 8, just after "=ybegin ". Keys are case-sensitive,
    // and a name runs to " =" or the line end, so names with spaces are kept.
    FSizeFileY = FSizeBlocY = 0;
    const auto number = [&line](qsizetype &pos) {
        qint64 n = 0;
        while (pos < line.size() && isDigit(line[pos])) {
            n = qMin<qint64>(n * 10 + (line[pos] - '0'), kMaxYNumber);
            ++pos;
        }
        return int(n);
    };
    qsizetype pos = 8;
    while (pos < line.size() - 1) {
        if (pos + 5 > line.size()) {   // keywords are compared only where five bytes remain
            ++pos;
            continue;
        }
        const QByteArrayView key = line.sliced(pos, 5);
        if (key == "line=") {
            pos += 5;
            FSizeBlocY = number(pos);
        } else if (key == "size=") {
            pos += 5;
            FSizeFileY = number(pos);
        } else if (key == "name=") {
            pos += 5;
            qsizetype end = pos;
            while (end < line.size() && !(line[end] == ' ' && end + 1 < line.size() && line[end + 1] == '='))
                ++end;
            cUUFilename = line.sliced(pos, end - pos).toByteArray();
            pos = end;
        }
        ++pos;
    }
}

bool TMimeDecode::UUProcessLine(QByteArrayView data)
{
    QByteArrayView line = data;
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))   // a decoded line's end
        line.chop(1);
    if (line.trimmed().isEmpty())
        return false;

    // Outside a section only begin lines are consumed. A cut-here begin line still sets the name
    // but opens no section, and false hands other lines back as plain text.
    if (!FUUProcessFlag) {
        QByteArray name;
        if (UUSectionBegin(line, name)) {
            if (!name.isEmpty())
                cUUFilename = name;
            if (!MimeTokens::IsCutHereLine(line)) {
                FUUProcessFlag = true;
                FProcessFlagYBegin = false;
                TriggerInlineDecodeBegin(cUUFilename);
            }
            return true;
        }
        if (line.startsWith("=ybegin ")) {
            ParseYBegin(line);
            FUUProcessFlag = FProcessFlagYBegin = true;
            TriggerInlineDecodeBegin(cUUFilename);
            return true;
        }
        return false;
    }

    // Inside a section any line starting "end", in any case, closes it unless it is a cut-here
    // marker.
    if (startsWithNoCase(line, "end")) {
        if (MimeTokens::IsCutHereLine(line))
            return true;
        FUUProcessFlag = false;
        TriggerInlineDecodeEnd(cUUFilename);
        cUUFilename.clear();
        return true;
    }
    if (startsWithNoCase(line, "=yend ")) {
        FUUProcessFlag = FProcessFlagYBegin = false;
        TriggerInlineDecodeEnd(cUUFilename);
        cUUFilename.clear();
        return true;
    }
    if (startsWithNoCase(line, "=ypart "))
        return true;
    // With no line handler, data lines are consumed without being decoded.
    if (!FInlineDecodeLine && !OnInlineDecodeLine)
        return true;
    // uuencoded lines are checked strictly, and a line of the wrong length is passed on as an
    // empty result.
    const QByteArray decoded = FProcessFlagYBegin ? YDecodeLine(line, FSizeBlocY) : UUDecodeLine(line, true);
    TriggerInlineDecodeLine(decoded);
    return true;
}
