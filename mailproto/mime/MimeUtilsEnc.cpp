// MimeUtils: encoders for outgoing mail (attachment readers, base64 and quoted-printable pieces,
// line wrapping, RFC 2047 encoded words, header folding).
#include "MimeUtils.h"

#include "NetCharset.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kTextLineMax = 1022;       // bytes of an unencoded attachment line
// The loop stops at 73 or more characters, but an escape added at 72 reaches 75; the trailing "="
// then makes at most 76.
constexpr int kQpFileLineChars = 73;     // characters before the soft break of a QP file line
constexpr int kB64LineChars = 76;
// 26 lines of 57 input bytes (76 / 4 * 3) make one read of 1482 bytes.
constexpr int kB64LinesPerChunk = 26;

bool inSet(QByteArrayView set, char c) { return set.contains(c); }

// Gives bytes and UTF-16 units one unsigned value so wrapPiece can compare both. Bytes are taken
// unsigned, so values above 127 are not negative.
uint unitOf(char c) { return uchar(c); }
uint unitOf(QChar c) { return c.unicode(); }

void appendHex(QByteArray &out, uchar b)
{
    out.append('=');
    out.append(HexTableA[b >> 4]);
    out.append(HexTableA[b & 0x0F]);
}

// Padded base64 length is 4 characters per started group of 3 bytes; for example, 5 bytes give 8.
qsizetype base64Length(qsizetype bytes) { return 4 * ((bytes + 2) / 3); }

// Reads up to `want` bytes; the stream is a file or a caller's device, so short reads are retried.
qsizetype readFully(QIODevice &stream, char *into, qsizetype want)
{
    // The loop ends early when read returns 0 or -1, so a count below `want` means the stream ran
    // out or failed.
    qsizetype got = 0;
    while (got < want) {
        const qint64 n = stream.read(into + got, want - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// The one wrapping loop over bytes or UTF-16 units. `stepChar` returns the index of the last unit
// of the character starting at `i`.
template <typename View, typename StepFn>
View wrapPiece(View line, View breakStr, QByteArrayView breakingChars, int maxCol,
               QByteArrayView quoteChars, qsizetype &cPos, bool forceBreak, StepFn stepChar)
{
    const qsizetype n = line.size();
    if (cPos < 0)
        cPos = 0;
    const qsizetype start = cPos;
    // A start at or past the end finishes the line: cPos becomes WrapTextDone and the piece is
    // empty.
    if (start >= n) {
        cPos = WrapTextDone;
        return View();
    }
    const auto isByte = [](auto ch, QByteArrayView set) {
        const uint u = unitOf(ch);
        return u < 256 && set.contains(char(uchar(u)));
    };
    // col is the 1-based column of the current unit. stepChar moves both cPos and col over every
    // unit of a character. With maxCol 5 and breaks at " ", "aaa bbb ccc" gives "aaa " first, cut
    // when col passes 5 at the first "b".
    qsizetype col = 1;
    // breakPos is the last break point seen outside quotes, -1 if none; quote holds the opening
    // quote unit, 0 outside quotes.
    qsizetype breakPos = -1;
    uint quote = 0;
    bool existingBreak = false;
    while (cPos < n) {
        const qsizetype last = stepChar(cPos);
        col += last - cPos;
        cPos = last;
        const auto c = line[cPos];
        const uint cu = unitOf(c);
        if (!breakStr.isEmpty() && c == breakStr[0]) {
            // Inside quotes, a BreakStr is not taken as a break. Outside quotes, cPos jumps to its
            // last unit.
            if (quote == 0 && line.sliced(cPos).startsWith(breakStr)) {
                existingBreak = true;
                cPos += breakStr.size() - 1;
                breakPos = cPos;
            }
        } else if (isByte(c, breakingChars)) {
            if (quote == 0)
                breakPos = cPos;
        } else if (isByte(c, quoteChars)) {
            if (cu == quote) {
                quote = 0;
                // With ForceBreak, a closing quote past maxCol becomes the break when no break was
                // seen, so a long quoted run can end a piece.
                if (forceBreak && col >= maxCol && breakPos < 0)
                    breakPos = cPos;
            } else if (quote == 0) {
                quote = cu;
                // An opening quote makes the unit before it a break point, so the quoted part can
                // start the next piece.
                if (forceBreak && cPos > start)
                    breakPos = cPos - 1;
            }
        } else if (forceBreak && quote == 0 && col >= maxCol && breakPos < 0) {
            breakPos = cPos;
        }
        const bool breakIsHere = breakPos == cPos && !isByte(c, quoteChars);
        ++cPos;
        ++col;
        // Cuts happen only outside quotes, so a quoted run longer than maxCol stays in one piece.
        if (quote == 0 && (existingBreak || (col > maxCol && breakPos >= 0))) {
            if (existingBreak) {
                // The returned piece leaves out the BreakStr and cPos goes past it. With BreakStr
                // "\r\n\t", "ab\r\n\tcd" gives "ab", and the next piece starts at "cd".
                cPos = breakPos + 1;
                return line.sliced(start, breakPos - breakStr.size() + 1 - start);
            }
            cPos = breakPos + 1;
            // a break character directly followed by CR LF takes the line end with it
            if (breakIsHere && cPos + 1 < n && unitOf(line[cPos]) == '\r'
                && unitOf(line[cPos + 1]) == '\n')
                cPos += 2;
            return line.sliced(start, breakPos - start + 1);
        }
    }
    // No usable break before the end: the rest is one piece, even if it is longer than maxCol.
    cPos = WrapTextDone;
    return line.sliced(start);
}

QByteArray trimmedBytes(QByteArrayView v)
{
    // Anything up to and including the blank is stripped at both ends, so the CR, LF and TAB of an
    // existing fold go too.
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && uchar(v[b]) <= ' ')
        ++b;
    while (e > b && uchar(v[e - 1]) <= ' ')
        --e;
    return v.sliced(b, e - b).toByteArray();
}

QString trimmedText(QStringView v)
{
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && v[b].unicode() <= ' ')
        ++b;
    while (e > b && v[e - 1].unicode() <= ' ')
        --e;
    return v.sliced(b, e - b).toString();
}

constexpr QByteArrayView kFoldBreak = "\r\n\t";
constexpr QByteArrayView kFoldQuotes = "\"";
constexpr int kFoldWidth = 76;

} // namespace

std::unique_ptr<QIODevice> InitFileEncBase64(const QString &fileName, quint16 shareMode)
{
    Q_UNUSED(shareMode)   // POSIX files are not locked against other readers or writers
    const auto fail = [&fileName](const QString &why) {
        throw std::runtime_error((u"Can not open file '"_s + fileName + u"': "_s + why).toStdString());
    };
    // Opening a FIFO waits for a writer and reading a device never ends: refused before the
    // open, and checked again on what was opened (without waiting) in case the name changed.
    const QByteArray name = QFile::encodeName(fileName);
    struct stat st {};
    // A failed stat is not reported here; the open below reports the system's reason.
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        fail(u"Not a regular file"_s);
    // O_NONBLOCK keeps the open of a FIFO from waiting; it is cleared again once the descriptor is
    // known to be a regular file.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(u"Not a regular file"_s);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>(fileName);
    // With AutoCloseHandle the QFile closes fd when it is closed. If the open fails, the
    // descriptor is closed here before the throw.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(file->errorString());
    }
    return file;
}

void EndFileEncBase64(std::unique_ptr<QIODevice> &stream)
{
    // Destroying the device closes the file; the pointer is null afterwards.
    stream.reset();
}

QByteArray DoTextFileReadNoEncoding(QIODevice &stream, bool &More)
{
    QByteArray line;
    char c = 0;
    while (stream.getChar(&c)) {
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        // Pushing back the 1023rd byte makes an over-long line go on as the next line, so no byte
        // is lost.
        if (line.size() == kTextLineMax) {
            stream.ungetChar(c);   // starts the next line
            break;
        }
        line.append(c);
    }
    // More depends on whether bytes are left, so a file ending in LF gives no empty last line.
    More = !stream.atEnd();
    return line;
}

QByteArray DoFileEncQuotedPrintable(QIODevice &stream, bool &More)
{
    QByteArray line;
    // More turns false only when a read fails. A 73-character line at the very end still reports
    // More, and the next call then returns "" with More false.
    More = true;
    while (line.size() < kQpFileLineChars) {
        char c = 0;
        if (!stream.getChar(&c)) {
            More = false;
            break;
        }
        const uchar b = uchar(c);
        // "." and "=" are escaped along with every byte outside printable ASCII, so each byte
        // becomes one or three characters.
        if (b >= ' ' && b <= '~' && b != '.' && b != '=')
            line.append(c);
        else
            appendHex(line, b);
    }
    // Every non-empty line ends in the soft break "=", the last one as well.
    if (!line.isEmpty())
        line.append('=');
    return line;
}

QByteArray DoFileEncBase64(QIODevice &stream, bool &More)
{
    constexpr qsizetype kLineBytes = kB64LineChars / 4 * 3;
    char buf[kLineBytes * kB64LinesPerChunk];
    // readFully fills the buffer unless the stream ends, so every chunk but the last holds 26 full
    // lines.
    const qsizetype got = readFully(stream, buf, qsizetype(sizeof buf));
    QByteArray out;
    out.reserve(kB64LinesPerChunk * (kB64LineChars + 2));
    for (qsizetype at = 0; at < got; at += kLineBytes) {
        // CR LF goes between lines, not after them, so the chunk itself has no line end at its
        // close.
        if (at > 0)
            out.append("\r\n");
        // Each 57-byte slice gives one 76-character line; only the file's last slice can be
        // shorter and padded.
        out.append(QByteArray::fromRawData(buf + at, std::min(kLineBytes, got - at)).toBase64());
    }
    More = !stream.atEnd();
    return out;
}

qint64 CalcBase64AttachmentGrow(qint64 size)
{
    if (size <= 0)
        return 0;
    const qint64 len = 4 * ((size + 2) / 3);
    // Adds two line-end bytes per started 76-character line. For 100 bytes: 136 characters in 2
    // lines, 140 in all.
    return len + 2 * ((len + kB64LineChars - 1) / kB64LineChars);
}

bool NeedsEncoding(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const uchar b = uchar(c);
        return !(b == '\t' || b == '\n' || b == '\r' || (b >= ' ' && b <= '~'));
    });
}

qsizetype B64SafeMaxIndex(uint codePage, QByteArrayView text, qsizetype index, qsizetype maxBytes)
{
    if (index < 0 || index >= text.size())
        return index;
    // Whole characters are added while the base64 of index..next stays within maxBytes. The loop
    // stops at an exact fit or when NetStrNextChar does not advance. For single-byte text with
    // maxBytes 8, it stops at index+6.
    qsizetype pos = index;
    while (pos < text.size()) {
        const qsizetype next = NetStrNextChar(text, pos, codePage);
        const qsizetype len = base64Length(next - index);
        if (next <= pos || len > maxBytes)
            break;
        pos = next;
        if (len == maxBytes)
            break;
    }
    return pos;
}

QByteArray Base64EncodeEx(QByteArrayView text, int MaxCol, qsizetype &cPos, uint codePage,
                          bool IsMultiByteCP)
{
    if (cPos < 0)
        cPos = 0;
    if (cPos >= text.size())
        return {};
    if (IsMultiByteCP) {
        // A multibyte piece ends on a character boundary, with at most MaxCol base64 characters.
        const qsizetype end = B64SafeMaxIndex(codePage, text, cPos, MaxCol);
        const QByteArray out = text.sliced(cPos, end - cPos).toByteArray().toBase64();
        cPos = end;
        return out;
    }
    // Whole 3-byte groups are taken, with MaxCol rounded up to 4 characters a group. MaxCol 75
    // takes 19 groups, 57 bytes, 76 characters, so the output can pass MaxCol by up to 3.
    const qsizetype groups = std::max<qsizetype>(1, (MaxCol + 3) / 4);
    const qsizetype take = std::min(text.size() - cPos, groups * 3);
    const QByteArray out = text.sliced(cPos, take).toByteArray().toBase64();
    cPos += take;
    return out;
}

QByteArray NetWrapTextEx(QByteArrayView Line, QByteArrayView BreakStr, QByteArrayView BreakingChars,
                         int MaxCol, QByteArrayView QuoteChars, qsizetype &cPos, bool ForceBreak,
                         uint codePage, bool IsMultiByteCP)
{
    // UTF-7 goes byte by byte even when flagged multibyte. Otherwise stepChar jumps to a
    // character's last byte; std::max keeps a non-advancing NetStrNextChar from moving backwards.
    const bool step = IsMultiByteCP && codePage != CP_UTF7;
    return wrapPiece(Line, BreakStr, BreakingChars, MaxCol, QuoteChars, cPos, ForceBreak,
                     [&](qsizetype i) {
                         return step ? std::max(i, NetStrNextChar(Line, i, codePage) - 1) : i;
                     })
        .toByteArray();
}

QString NetWrapTextEx(QStringView Line, QStringView BreakStr, QByteArrayView BreakingChars,
                      int MaxCol, QByteArrayView QuoteChars, qsizetype &cPos, bool ForceBreak)
{
    return wrapPiece(Line, BreakStr, BreakingChars, MaxCol, QuoteChars, cPos, ForceBreak,
                     [&](qsizetype i) {
                         // A valid surrogate pair steps as one character, so no piece ends between
                         // its units.
                         return Line[i].isHighSurrogate() && i + 1 < Line.size()
                                        && Line[i + 1].isLowSurrogate()
                                    ? i + 1
                                    : i;
                     })
        .toString();
}

QByteArray StrEncodeQPEx(QByteArrayView Buf, int MaxCol, QByteArrayView Specials, bool ShortSpace,
                         qsizetype &cPos, bool DoFold, uint codePage, bool IsMultibyteCP)
{
    const qsizetype n = Buf.size();
    if (cPos < 0)
        cPos = 0;
    // Unfolded, the rest is one piece: room for every byte escaped.
    qsizetype maxCol = DoFold ? MaxCol : 3 * (n - cPos) + 4;
    // A width below 16 is raised to 16.
    maxCol = std::max<qsizetype>(maxCol, 16);
    const uint cp = codePage != 0 ? codePage : NetSystemCodePage();
    QByteArray out;
    qsizetype charEnd = cPos;   // end of the character the current byte belongs to
    while (cPos < n) {
        // At each character start, a multibyte character whose escapes (3 per byte) would not fit
        // ends the piece before its first byte, so it is never split across soft breaks.
        if (IsMultibyteCP && cPos >= charEnd) {
            charEnd = NetStrNextChar(Buf, cPos, cp);
            const qsizetype len = charEnd - cPos;
            if (len > 1 && out.size() + 3 * len >= maxCol - 3)
                break;
        }
        const uchar b = uchar(Buf[cPos]);
        if (b >= ' ' && b <= '~' && !inSet(Specials, char(b)) && b != '=') {
            // A literal needs out.size() below maxCol - 1, leaving one column for the trailing
            // "=".
            if (out.size() >= maxCol - 1)
                break;
            out.append(char(b));
        } else if (b == ' ' && ShortSpace && out.size() < maxCol - 1) {
            // A blank reaches this branch only when Specials holds it, as HdrEncodeInLine
            // arranges; "_" takes one column.
            out.append('_');
        } else {
            // An escape takes three columns. At maxCol 16 it is written while out has at most 12
            // characters, so with the "=" the piece stays within 16.
            if (out.size() >= maxCol - 3)
                break;
            appendHex(out, b);
        }
        ++cPos;
    }
    if (cPos < n)
        out.append('=');
    return out;
}

QByteArray HdrEncodeInLine(QByteArrayView text, QByteArrayView Specials, char EncType,
                           QByteArrayView CharSet, int MaxCol, bool DoFold, uint codePage,
                           bool IsMultiByteCP)
{
    // When folding, MaxCol below 25 is raised to 25.
    if (DoFold && MaxCol < 25)
        MaxCol = 25;
    if (CharSet.size() < 2)
        throw std::invalid_argument("Function 'HdrEncodeInLine', invalid CharSet: "
                                    + CharSet.toByteArray().toStdString());
    if (EncType != 'B' && EncType != 'Q')
        throw std::invalid_argument(std::string("Function 'HdrEncodeInLine', invalid EncType: ")
                                    + EncType);
    // The charset is lower-cased in the prefix: "UTF-8" with 'Q' gives "=?utf-8?Q?".
    const QByteArray prefix = "=?" + CharSet.toByteArray().toLower() + '?' + EncType + '?';
    QByteArray result;
    const auto addWord = [&](QByteArrayView body) {
        // Every word after the first starts a new folded line with CR LF TAB.
        if (!result.isEmpty())
            result.append("\r\n\t");
        result.append(prefix).append(body).append("?=");
    };
    qsizetype pos = 0;
    if (EncType == 'Q') {
        const QByteArray specials = Specials.toByteArray() + QuotedCharSet.toByteArray();
        // Text width is MaxCol minus the prefix and "?=", and at least 16. With MaxCol 76 and
        // "=?utf-8?Q?" (10 characters) it is 64.
        const int width = std::max<int>(MaxCol - int(prefix.size()) - 2, 16);
        while (pos < text.size()) {
            const qsizetype before = pos;
            QByteArray piece = StrEncodeQPEx(text, width, specials, true, pos, DoFold, codePage,
                                             IsMultiByteCP);
            if (pos < text.size() && piece.endsWith('='))
                piece.chop(1);   // the soft break: the next word goes on
            if (pos == before)   // nothing fits: a character wider than the line goes alone
                piece = StrEncodeQPEx(text.sliced(0, NetStrNextChar(text, pos, codePage)), width,
                                      specials, true, pos, false, codePage, IsMultiByteCP);
            addWord(piece);
        }
        return result;
    }
    if (!DoFold)
        MaxCol = 1022;
    if (IsMultiByteCP) {
        // With MaxCol 76 and a 10-character prefix, room is 62, so B64SafeMaxIndex takes at most
        // 60 base64 characters per word.
        const qsizetype room = std::max<qsizetype>(MaxCol - prefix.size() - 4, 4);
        while (pos < text.size()) {
            qsizetype end = B64SafeMaxIndex(codePage, text, pos, room);
            if (end <= pos)
                end = NetStrNextChar(text, pos, codePage);
            addWord(text.sliced(pos, end - pos).toByteArray().toBase64());
            pos = end;
        }
        return result;
    }
    // single-byte: groups of three bytes, a new word when the line would pass MaxCol - 2
    QByteArray word;
    for (;;) {
        // With MaxCol 76 and a 10-character prefix the test fires once the word holds 60
        // characters (45 bytes), so every full word has 60.
        if (!word.isEmpty() && prefix.size() + word.size() + 2 + 4 > MaxCol - 2) {
            addWord(word);
            word.clear();
        }
        if (pos >= text.size())
            break;
        const qsizetype take = std::min<qsizetype>(3, text.size() - pos);
        word.append(text.sliced(pos, take).toByteArray().toBase64());
        pos += take;
    }
    // Writes the last partial word. Empty text still gives one empty word, prefix then "?=".
    if (!word.isEmpty() || result.isEmpty())
        addWord(word);
    return result;
}

bool IsMbcsEncodeCodePage(uint codePage)
{
    return (codePage >= 50220 && codePage <= 50222) || codePage == 50225 || codePage == 50227
           || codePage == 50229 || codePage == 51932 || codePage == 52936 || codePage == 54936
           || (codePage >= 57002 && codePage <= 57011) || codePage == CP_UTF7;
}

namespace {

// A byte that the Q encoding of an encoded word writes as "=XX" (a blank becomes "_").
bool isQpWordChar(uchar b)
{
    // Controls, bytes above 126, RFC 822 specials and " =?_" all count; mbcsWordBody writes a
    // blank as "_".
    return b < 32 || b >= 127 || SpecialsRFC822.contains(char(b)) || QuotedCharSet.contains(char(b));
}

// The length of the encoded word body of `bytes`.
qsizetype mbcsEncodedLength(char encType, const QByteArray &bytes)
{
    if (encType == 'Q')
        return bytes.size()
               + 2 * std::count_if(bytes.begin(), bytes.end(), [](char c) { return c != ' ' && isQpWordChar(uchar(c)); });
    if (encType == 'B')
        return base64Length(bytes.size());
    // For any other letter the body is the raw bytes, matching mbcsWordBody.
    return bytes.size();
}

// The encoded word body of `bytes`.
QByteArray mbcsWordBody(char encType, const QByteArray &bytes)
{
    if (encType == 'B')
        return bytes.toBase64();
    // When nothing needs escaping the bytes go out unchanged, and so they do for letters other
    // than B and Q.
    if (encType != 'Q' || std::none_of(bytes.begin(), bytes.end(), [](char c) { return isQpWordChar(uchar(c)); }))
        return bytes;
    QByteArray body;
    for (const char c : bytes) {
        if (c == ' ')
            body.append('_');
        else if (isQpWordChar(uchar(c)))
            appendHex(body, uchar(c));
        else
            body.append(c);
    }
    return body;
}

// The longest run of `text` from `pos` whose word body fits `room` bytes: its length in UTF-16
// units (0: not even one character fits) and its bytes in the code page. A run never ends between
// the two units of a surrogate pair.
qsizetype longestFittingRun(const TNetCsc &csc, char encType, QStringView text, qsizetype pos, qsizetype room,
                            QByteArray &runBytes)
{
    const qsizetype rest = text.size() - pos;
    // When the rest has no more units than room, the whole rest is converted first and taken if
    // its body fits.
    if (rest <= room) {
        QByteArray bytes = csc.FromWc(text.sliced(pos));
        if (mbcsEncodedLength(encType, bytes) <= room) {
            runBytes = std::move(bytes);
            return rest;
        }
    }
    qsizetype best = 0;
    // Otherwise a binary search runs over unit counts from 1 to min(rest, room); each probe
    // converts the run again and keeps the longest one that fits.
    qsizetype lo = 1;
    qsizetype hi = std::min(rest, room);
    while (lo <= hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        qsizetype units = mid;
        // Except at the text's end, a run ending on a high surrogate loses it, so the pair goes
        // whole into a later run; a one-unit probe on a high surrogate becomes 0 and is skipped.
        if (pos + units < text.size() && text[pos + units - 1].isHighSurrogate())
            --units;
        if (units == 0) {
            lo = mid + 1;
            continue;
        }
        QByteArray bytes = csc.FromWc(text.sliced(pos, units));
        const qsizetype len = mbcsEncodedLength(encType, bytes);
        if (len > room) {
            hi = mid - 1;
            continue;
        }
        best = units;
        runBytes = std::move(bytes);
        // An exact fit cannot be beaten, so the search stops.
        if (len == room)
            break;
        lo = mid + 1;
    }
    return best;
}

} // namespace

QByteArray EncodeMbcsInline(uint codePage, const QString &charset, char EncType, QStringView text,
                            bool DoFold, int maxLen)
{
    const QByteArray prefix = "=?" + charset.toLower().toLatin1() + '?' + EncType + '?';
    const QByteArray suffix = "?=";
    // room is one word's body space. With folding it is maxLen - 4, else 1018, less prefix and
    // "?=": maxLen 76 with "=?iso-2022-jp?B?" gives 76 - 4 - 18 = 54.
    const qsizetype room = (DoFold ? maxLen - 4 : 1018) - (prefix.size() + suffix.size());
    const TNetCsc csc(codePage);
    QByteArray result;
    qsizetype pos = 0;
    // A room of zero or less returns an empty result without converting anything.
    while (pos < text.size() && room > 0) {
        QByteArray bytes;
        const qsizetype units = longestFittingRun(csc, EncType, text, pos, room, bytes);
        if (units == 0)
            break;   // not even one character fits the line
        if (!result.isEmpty())
            result.append("\r\n\t");
        result.append(prefix).append(mbcsWordBody(EncType, bytes)).append(suffix);
        pos += units;
    }
    return result;
}

void FoldHdrLine(QStringList &HdrLines, const QString &HdrLine)
{
    const QString breakStr = QString::fromLatin1(kFoldBreak);
    qsizetype pos = 0;
    bool first = true;
    // NetWrapTextEx sets pos to WrapTextDone after the last piece, which ends the loop.
    while (pos < HdrLine.size()) {
        // Breaks come after BreakCharsSet bytes past 76 columns, never inside double quotes, with
        // no forced cut; an existing CR LF TAB also ends a piece. Trimming moves the blank at a
        // break out, so each continuation starts with just the TAB.
        const QString piece = trimmedText(NetWrapTextEx(HdrLine, breakStr, BreakCharsSet, kFoldWidth,
                                                        kFoldQuotes, pos, false));
        HdrLines.append(first ? piece : u'\t' + piece);
        first = false;
    }
}

void FoldHdrLine(QByteArrayList &HdrLines, QByteArrayView HdrLine, uint codePage, bool IsMultiByteCP)
{
    qsizetype pos = 0;
    bool first = true;
    while (pos < HdrLine.size()) {
        const QByteArray piece = trimmedBytes(NetWrapTextEx(
            HdrLine, kFoldBreak, BreakCharsSet, kFoldWidth, kFoldQuotes, pos, false, codePage,
            IsMultiByteCP));
        // The byte version of the fold above; multibyte characters are stepped whole through
        // NetWrapTextEx.
        HdrLines.append(first ? piece : '\t' + piece);
        first = false;
    }
}

QByteArray FoldString(QByteArrayView text, QByteArrayView breakChars, int MaxCol, uint codePage,
                      bool IsMultiByteCP)
{
    QByteArray out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // Later pieces get CR LF TAB in front. Because pos > 0 is enough, a first piece that trims
        // to nothing still leaves the separator before the next.
        if (!out.isEmpty() || pos > 0)
            out.append("\r\n\t");
        // No quote characters are passed, so breaks may fall inside quoted text here.
        out.append(trimmedBytes(NetWrapTextEx(text, kFoldBreak, breakChars, MaxCol, QByteArrayView(),
                                              pos, false, codePage, IsMultiByteCP)));
    }
    return out;
}
