/*
 * Converts headers to and from the saved-headers file: one comma-text line per header, written as
 * UTF-8 lines ended by CR LF. MBSaveFields gives a header's fields as a list, and SavedHeaderLine
 * writes the same fields directly as one quoted line. SplitSavedLines and JoinSavedLines convert
 * between file bytes and lines, and LoadSavedLines and SaveSavedLines read and write the file.
 * SavedHeaders keeps the loaded lines together with an index from each line's first field to its
 * line number, so Restore can fill a header by its identifier; the index has to be rebuilt
 * whenever the lines change, which SetLines does.
 */
#include "SavedHeaders.h"

#include "CommaText.h"

#include <QFile>

#include <algorithm>
#include <iterator>

using namespace Qt::Literals::StringLiterals;

namespace {

// A saved file of headers or index lines never grows near this; a bigger one is not ours.
constexpr qint64 MaxSavedFileSize = 512LL * 1024 * 1024;

// Control characters would split the line when it is read back (CR, LF) or confuse the reader.
QString blankControls(const QString &text)
{
    QString out = text;
    // Control characters and DEL are replaced in place, so the field keeps its length.
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return out;
}

// The first item of a comma text, read by the same rules as CommaTextSplit but without
// splitting the rest of the line.
QString firstField(QStringView line)
{
    qsizetype p = 0;
    const qsizetype n = line.size();
    // Characters up to and including the space are skipped; a blank line yields an empty
    // identifier.
    while (p < n && line[p].unicode() <= u' ')
        ++p;
    if (p == n)
        return {};
    if (line[p] != u'"') {
        const qsizetype start = p;
        // An unquoted item ends at the first blank or comma.
        while (p < n && line[p].unicode() > u' ' && line[p] != u',')
            ++p;
        return line.sliced(start, p - start).toString();
    }
    QString item;
    for (++p; p < n; ++p) {
        if (line[p] == u'"') {
            // Inside quotes a doubled quote is a literal one, so "a""b" reads as a"b.
            if (p + 1 < n && line[p + 1] == u'"') {
                item += u'"';
                ++p;
                continue;
            }
            // The closing quote ends the item and the rest of the line is not read; an unclosed
            // quote takes the rest of the line.
            break;
        }
        item += line[p];
    }
    return item;
}

} // namespace

QStringList MBSaveFields(const TMailItem &item, bool dates)
{
    // Deleted headers, undated headers and unread ones (a date starting with "[") are not saved;
    // the empty list tells the caller to skip the header.
    if (item.MState == MStateDeleted || item.HdrDate.isEmpty() || item.HdrDate.startsWith(u'['))
        return {};
    QStringList f;
    f.reserve(hlastfield + 1);
    // The order matches the field indexes the restore code reads. Relay and notify dates become
    // empty fields when `dates` is false, so the positions of later fields do not change.
    f << item.Uidl << item.HdrFrom << item.HdrTo << item.HdrSubject << item.HdrDate
      << QString::number(int(item.MState)) << QString::number(item.HdrSize) << item.HdrXTo
      << item.HdrCC << item.HdrXFrom << QString::number(item.Sequential) << item.BodyFName
      << (dates ? item.RelayDate : QString()) << (dates ? item.NotifyDate : QString())
      << item.HdrExtra[0] << item.HdrExtra[1] << item.HdrExtra[2] << item.HdrCharSet
      << QString::number(item.HdrCodePage);
    for (QString &field : f)
        field = blankControls(field);
    return f;
}

namespace {

// One field of CommaTextJoin(MBSaveFields(...)), written at `out` (room for twice its length
// and two quotes); returns the end. No intermediate lists: the whole file is rebuilt whenever
// header reading ends.
QChar *writeSavedField(QChar *out, QStringView field)
{
    const auto blank = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; };
    bool quote = false;
    for (const QChar c : field)
        if (c.unicode() <= u' ' || c == u'"' || c == u',' || blank(c)) {
            quote = true;
            break;
        }
    if (!quote)
        return std::copy(field.begin(), field.end(), out);
    *out++ = u'"';
    for (const QChar c : field) {
        // Each quote in the field is doubled.
        if (c == u'"')
            *out++ = u'"';
        *out++ = blank(c) ? QChar(u' ') : c;
    }
    *out++ = u'"';
    return out;
}

} // namespace

QString SavedHeaderLine(const TMailItem &item, bool dates)
{
    if (item.MState == MStateDeleted || item.HdrDate.isEmpty() || item.HdrDate.startsWith(u'['))
        return {};
    const QString mstate = QString::number(int(item.MState));
    const QString size = QString::number(item.HdrSize);
    const QString sequential = QString::number(item.Sequential);
    const QString codePage = QString::number(item.HdrCodePage);
    const QStringView fields[] = {
        item.Uidl, item.HdrFrom, item.HdrTo, item.HdrSubject, item.HdrDate, mstate, size,
        item.HdrXTo, item.HdrCC, item.HdrXFrom, sequential, item.BodyFName,
        dates ? QStringView(item.RelayDate) : QStringView(), dates ? QStringView(item.NotifyDate) : QStringView(),
        item.HdrExtra[0], item.HdrExtra[1], item.HdrExtra[2], item.HdrCharSet, codePage,
    };
    static_assert(std::size(fields) == hlastfield + 1);
    // Three per field covers the comma and the two quotes; a field needs at most twice its length,
    // e.g. a field of two quotes becomes six characters.
    qsizetype room = qsizetype(std::size(fields)) * 3;
    for (const QStringView f : fields)
        room += 2 * f.size();
    QString out(room, Qt::Uninitialized);
    QChar *const begin = out.data();
    QChar *end = begin;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0)
            *end++ = u',';
        end = writeSavedField(end, fields[i]);
    }
    // Cuts the string down to the characters actually written.
    out.truncate(end - begin);
    return out;
}

QStringList SplitSavedLines(const QByteArray &data)
{
    QByteArrayView v(data);
    // A leading UTF-8 byte-order mark is skipped.
    if (v.startsWith("\xEF\xBB\xBF"))
        v = v.sliced(3);
    const QString text = QString::fromUtf8(v);
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // CR, LF and CR LF each end a line, so "a\r\nb\rc" gives a, b, c; a final line end adds no
        // empty line.
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.sliced(start));
    return lines;
}

QByteArray JoinSavedLines(const QStringList &lines)
{
    QByteArray out;
    for (const QString &line : lines) {
        out += line.toUtf8();
        // Every line, including the last, ends with CR LF; no byte-order mark is written.
        out += "\r\n";
    }
    return out;
}

LinesResult LoadSavedLines(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {false, {}, f.errorString()};
    // The size is checked before reading, and at most one byte past the limit is read, which
    // catches a file that grew after the check.
    if (f.size() > MaxSavedFileSize)
        return {false, {}, u"File too large"_s};
    const QByteArray data = f.read(MaxSavedFileSize + 1);
    if (f.error() != QFileDevice::NoError)
        return {false, {}, f.errorString()};
    if (data.size() > MaxSavedFileSize)
        return {false, {}, u"File too large"_s};
    return {true, SplitSavedLines(data), {}};
}

SaveResult SaveSavedLines(const QString &fileName, const QStringList &lines)
{
    return SaveFileAtomically(fileName, JoinSavedLines(lines));
}

qint32 HighestSequential(const QStringList &lines)
{
    qint32 top = 0;
    for (const QString &line : lines) {
        const QStringList f = CommaTextSplit(line);
        // Lines with too few fields, or with a sequence field that is not a number, are skipped;
        // the result is 0 when no line has a positive sequence number.
        if (f.size() <= hsequential)
            continue;
        bool ok = false;
        const qint32 n = f[hsequential].trimmed().toInt(&ok);
        if (ok && n > top)
            top = n;
    }
    return top;
}

bool SavedHeaders::Load(const QString &fileName, QString *error)
{
    LinesResult r = LoadSavedLines(fileName);
    if (!r.ok) {
        // A failed load also drops the previous lines and index, so every Find afterwards returns
        // -1.
        Clear();
        if (error)
            *error = r.error;
        return false;
    }
    SetLines(std::move(r.lines));
    return true;
}

void SavedHeaders::SetLines(QStringList lines)
{
    m_lines = std::move(lines);
    // The index must be rebuilt from the new lines before any Find.
    buildIndex();
}

void SavedHeaders::Clear()
{
    m_lines.clear();
    m_uidls.clear();
    m_byUidl.clear();
}

void SavedHeaders::buildIndex()
{
    m_uidls.clear();
    m_byUidl.clear();
    m_uidls.reserve(m_lines.size());
    m_byUidl.reserve(m_lines.size());
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        // m_uidls runs parallel to m_lines, with duplicates included.
        m_uidls.append(firstField(m_lines[i]));
        // RFC 1939 §7: a unique-id is compared exactly; "abc" and "ABC" are two messages
        if (!m_byUidl.contains(m_uidls.last()))   // the first line of an identifier wins
            m_byUidl.insert(m_uidls.last(), i);
    }
}

qsizetype SavedHeaders::Find(const QString &uidl) const
{
    // Returns -1 when no line has this identifier.
    return m_byUidl.value(uidl, -1);
}

bool SavedHeaders::Restore(TMailItem &item) const
{
    // A header without an identifier is never looked up, even though a blank line indexes under
    // the empty identifier.
    if (item.Uidl.isEmpty())
        return false;
    const qsizetype i = Find(item.Uidl);
    // The matching line is split in full; the restore fails when the line has no date field or an
    // empty one.
    return i >= 0 && RestoreSavedFields(CommaTextSplit(m_lines[i]), item);
}

SaveResult SavedHeaders::Save(const QString &fileName, const std::vector<TMailItem> &items)
{
    QStringList lines;
    lines.reserve(qsizetype(items.size()));
    for (const TMailItem &item : items) {
        // Headers that SavedHeaderLine rejects are left out, and relay and notify dates are always
        // kept.
        const QString line = SavedHeaderLine(item, true);
        if (!line.isEmpty())
            lines.append(line);
    }
    return SaveSavedLines(fileName, lines);
}
