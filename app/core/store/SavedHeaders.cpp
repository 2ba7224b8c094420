#include "store/SavedHeaders.h"

#include "CommaText.h"
#include "SecureFiles.h"
#include "TextControls.h"
#include "VectorState.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHashFunctions>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include <openssl/evp.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The file blanks what would break its lines. The shown fields were made clean of the whole rule
// when they were read from the mail; an identifier keeps its format characters, so that it still
// matches the server's.
constexpr ControlSet kFileControls = ControlSet::ControlsButFormat;

// A saved file of headers or index lines never grows near this; a bigger one is not ours.
constexpr qint64 MaxSavedFileSize = 512LL * 1024 * 1024;

// The hash of an identifier for the index, with the vector registers cleared after Qt's hash.
size_t uidlHash(QByteArrayView uidl, size_t seed)
{
    const size_t hash = qHash(uidl, seed);
    ClearUpperVectorHalves();
    return hash;
}

} // namespace

namespace {

// The text a field of the line is written from: a dated field is empty without dates.
QStringView savedText(const SavedFieldInfo &f, const TMailItem &item, bool dates)
{
    return f.dated && !dates ? QStringView() : QStringView(f.text(item));
}

qint32 savedNumber(const SavedFieldInfo &f, const TMailItem &item)
{
    return f.kind == SavedFieldInfo::State ? qint32(item.MState) : item.*f.number;
}

constexpr bool isText(const SavedFieldInfo &f)
{
    return f.kind == SavedFieldInfo::Text || f.kind == SavedFieldInfo::Date;
}

} // namespace

QStringList MBSaveFields(const TMailItem &item, bool dates)
{
    if (!HasSavedHeaderLine(item))
        return {};
    QStringList f;
    f.reserve(hlastfield + 1);
    for (const SavedFieldInfo &field : kSavedFields) {
        // a CR or LF would split the line when it is read back
        f << (isText(field) ? BlankControls(savedText(field, item, dates).toString(), kFileControls)
                            : QString::number(savedNumber(field, item)));
    }
    return f;
}

qsizetype CapSavedTexts(TMailItem &item)
{
    qsizetype cut = 0;
    for (int k = 0; k <= hlastfield; ++k) {
        const SavedFieldInfo &field = kSavedFields[k];
        if (!isText(field) || k == huidl || k == hfname)
            continue;
        QString &text = field.textRef(item);
        if (text.size() <= kMaxSavedFieldChars)
            continue;
        qsizetype keep = kMaxSavedFieldChars;
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        cut += text.size() - keep;
        text.truncate(keep);
        text.squeeze();
    }
    return cut;
}

namespace {

constexpr qsizetype kUidlPrefix = 32;
constexpr qsizetype kUidlDigestHex = 64;

} // namespace

bool IsKeptUidl(QByteArrayView uidl)
{
    // Its prefix may have grown in the saved UTF-8 (a character cut at its end, bytes that were
    // no UTF-8): the digest and its "~" at the end say what it is.
    if (uidl.size() <= kUidlDigestHex + 1 || uidl[uidl.size() - kUidlDigestHex - 1] != '~')
        return false;
    const QByteArrayView digest = uidl.last(kUidlDigestHex);
    return std::all_of(digest.begin(), digest.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

QString KeptUidl(QByteArrayView uidl)
{
    if (uidl.size() <= kMaxUidlBytes)
        return QString::fromUtf8(uidl);
    constexpr qsizetype Prefix = kUidlPrefix;
    // OpenSSL's digest uses the processor's SHA instructions: a server's megabytes of identifiers
    // cost little more than their transfer.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    QByteArray digest;
    if (EVP_Digest(uidl.data(), size_t(uidl.size()), md, &size, EVP_sha256(), nullptr) == 1 && size == 32)
        digest = QByteArray(reinterpret_cast<const char *>(md), int(size)).toHex();
    else
        digest = QCryptographicHash::hash(uidl, QCryptographicHash::Sha256).toHex();
    return QString::fromUtf8(uidl.first(Prefix)) + u'~' + QString::fromLatin1(digest);
}

void ClearSavedFields(TMailItem &item)
{
    for (const SavedFieldInfo &field : kSavedFields) {
        if (isText(field))
            field.textRef(item).clear();
        else if (field.kind == SavedFieldInfo::Number)
            item.*field.number = 0;
    }
}

namespace {

// Room for a number's digits and sign.
constexpr qsizetype NumberRoom = 11;

// One field of CommaTextJoin(MBSaveFields(...)), written at `out` (room for twice its length
// and two quotes); returns the end. No intermediate lists: the whole file is rebuilt whenever
// header reading ends, and checked against the file at the end of every header reading.
// What one character asks of its field, without branches so the loops over a field vectorise:
// bit 0, the field needs quotes; bit 1, characters change inside them (quotes doubled, control
// characters as blanks).
constexpr unsigned savedFieldFlags(char16_t c)
{
    const unsigned change = unsigned(IsControlChar(c, kFileControls)) | unsigned(c == u'"');
    return (change << 1) | change | unsigned(c == u' ') | unsigned(c == u',');
}

QChar *writeSavedField(QChar *out, QStringView field)
{
    const char16_t *const s = field.utf16();
    const qsizetype n = field.size();
    unsigned flags = 0;
    for (qsizetype i = 0; i < n; ++i)
        flags |= savedFieldFlags(s[i]);
    const bool quote = flags & 1u, change = flags & 2u;
    if (!quote)
        return std::copy(field.begin(), field.end(), out);
    *out++ = u'"';
    if (!change) {
        out = std::copy(field.begin(), field.end(), out);
    } else {
        for (const QChar c : field) {
            if (c == u'"')
                *out++ = u'"';
            *out++ = IsControlChar(c.unicode(), kFileControls) ? QChar(u' ') : c;
        }
    }
    *out++ = u'"';
    return out;
}

// QString::number's digits, written at `out` (room for NumberRoom); a number needs no quotes.
QChar *writeSavedNumber(QChar *out, qint32 n)
{
    quint32 v = n < 0 ? 0u - quint32(n) : quint32(n);
    if (n < 0)
        *out++ = u'-';
    char16_t digits[10];
    int k = 0;
    do {
        digits[k++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (k > 0)
        *out++ = QChar(digits[--k]);
    return out;
}

// The room LineWriter may need for the entry.
qsizetype savedLineRoom(const TMailItem &item)
{
    constexpr qsizetype numbers = qsizetype(std::count_if(std::begin(kSavedFields), std::end(kSavedFields),
                                                          [](const SavedFieldInfo &f) { return !isText(f); }));
    qsizetype texts = 0;
    for (const SavedFieldInfo &f : kSavedFields)
        texts += isText(f) ? f.text(item).size() : 0;
    return 2 * texts + 3 * (hlastfield + 1) + numbers * NumberRoom;
}

// The fields of an entry's saved line in order, handed to `sink`: each as its row's kind says,
// text(field) or number(n), followed by comma() or, after the last field, end(); stops at the
// first call that returns false. Unrolled over the table, so each field's access is as direct as
// written out by hand.
template <size_t I, typename Sink>
bool visitSavedField(Sink &sink, const TMailItem &item, bool dates)
{
    constexpr SavedFieldInfo f = kSavedFields[I];
    static_assert(isText(f) || f.kind == SavedFieldInfo::State || f.kind == SavedFieldInfo::Number,
                  "every kind of field is written as a text or as a number");
    bool ok;
    if constexpr (isText(f))
        ok = sink.text(savedText(f, item, dates));
    else
        ok = sink.number(savedNumber(f, item));
    if constexpr (I == hlastfield)
        return ok && sink.end();
    else
        return ok && sink.comma();
}

template <typename Sink, size_t... I>
bool visitSavedFields(Sink &sink, const TMailItem &item, bool dates, std::index_sequence<I...>)
{
    return (visitSavedField<I>(sink, item, dates) && ...);
}

template <typename Sink>
bool visitSavedFields(Sink &sink, const TMailItem &item, bool dates)
{
    return visitSavedFields(sink, item, dates, std::make_index_sequence<hlastfield + 1>());
}

// Writes the saved line at `out` (room for savedLineRoom).
struct LineWriter {
    QChar *out;
    bool text(QStringView f)
    {
        out = writeSavedField(out, f);
        return true;
    }
    bool number(qint32 n)
    {
        out = writeSavedNumber(out, n);
        return true;
    }
    bool comma()
    {
        *out++ = u',';
        return true;
    }
    bool end() { return true; }
};

// Compares the saved line, field by field, with the UTF-8 of a line: nothing is written, and a
// field of ASCII is read once.
struct LineMatcher {
    QByteArrayView line;
    qsizetype p = 0;

    bool comma()
    {
        if (p >= line.size() || line[p] != ',')
            return false;
        ++p;
        return true;
    }
    // The field as writeSavedField writes it, in UTF-8, at p.
    bool written(QStringView f)
    {
        QVarLengthArray<QChar, 256> buffer(2 * f.size() + 2);
        const qsizetype size = writeSavedField(buffer.data(), f) - buffer.data();
        const QByteArray utf8 = QStringView(buffer.data(), size).toUtf8();
        if (line.size() - p < utf8.size() || line.sliced(p, utf8.size()) != QByteArrayView(utf8))
            return false;
        p += utf8.size();
        return true;
    }
    // A field that is not empty. One copy of this, not one in every field's place: the check
    // stays small enough for the processor's instruction cache.
    [[gnu::noinline]] bool field(QStringView f)
    {
        const char16_t *const s = f.utf16();
        const qsizetype n = f.size();
        const auto *const l = reinterpret_cast<const uchar *>(line.data()) + p;
        const qsizetype room = line.size() - p;
        // The line says which form to compare with: quoted when it opens with a quote.
        const bool quoted = room > 0 && l[0] == '"';
        const uchar *const t = l + (quoted ? 1 : 0);
        const qsizetype size = n + (quoted ? 2 : 0);
        if (room < size)   // a field's UTF-8 is never shorter than its UTF-16
            return false;
        // writeSavedField's flags (savedFieldFlags), whether any character is beyond ASCII, and the
        // differences from the line.
        unsigned flags = 0, wide = 0, differ = 0;
        for (qsizetype i = 0; i < n; ++i) {
            flags |= savedFieldFlags(s[i]);
            wide |= unsigned(s[i] >> 7);
            differ |= unsigned(s[i] ^ t[i]);
        }
        if (wide != 0 || (flags & 2u))   // encoded, or characters changed: as written
            return written(f);
        if (quoted != bool(flags & 1u) || differ != 0 || (quoted && t[n] != '"'))
            return false;
        p += size;
        return true;
    }
    [[gnu::noinline]] bool numberAt(qint32 n)
    {
        QChar digits[NumberRoom];
        const qsizetype size = writeSavedNumber(digits, n) - digits;
        if (line.size() - p < size)
            return false;
        for (qsizetype i = 0; i < size; ++i)
            if (uchar(line[p + i]) != digits[i].unicode())
                return false;
        p += size;
        return true;
    }
    bool text(QStringView f) { return f.isEmpty() || field(f); }   // an empty field is written as nothing
    bool number(qint32 n) { return numberAt(n); }
    bool end() const { return p == line.size(); }
};

} // namespace

bool HasSavedHeaderLine(const TMailItem &item)
{
    return item.MState != MStateDeleted && !item.HdrDate.isEmpty() && !item.HdrDate.startsWith(u'[');
}

QString SavedHeaderLine(const TMailItem &item, bool dates)
{
    if (!HasSavedHeaderLine(item))
        return {};
    QString out(savedLineRoom(item), Qt::Uninitialized);
    LineWriter writer{out.data()};
    visitSavedFields(writer, item, dates);
    out.truncate(writer.out - out.constData());
    return out;
}

bool SavedHeaderLineIs(const TMailItem &item, bool dates, QByteArrayView utf8Line)
{
    if (!HasSavedHeaderLine(item))
        return utf8Line.isEmpty();
    LineMatcher matcher{utf8Line};
    return visitSavedFields(matcher, item, dates);
}

QString DecodeSavedText(QByteArrayView utf8)
{
    // The decoder drops a byte-order mark at the start of its input; inside the file it is text.
    qsizetype marks = 0;
    while (utf8.sliced(3 * marks).startsWith("\xEF\xBB\xBF"))
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(utf8);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(utf8.sliced(3 * marks));
}

namespace {

// Calls line(start, size) for every line of a saved file's bytes. CR and LF are never part of a
// UTF-8 sequence, so a line decoded on its own reads as decoding the whole text first would,
// without a second copy of the file. Read as a whole, the text drops the byte-order mark of the
// file and, as the decoder drops one at the start of what it decodes, one more right after it:
// the first line starts after both.
template <typename LineFn>
void forEachSavedLine(QByteArrayView data, LineFn line)
{
    const char *const s = data.data();
    const qsizetype n = data.size();
    qsizetype start = 0;
    for (int marks = 0; marks < 2 && data.sliced(start).startsWith("\xEF\xBB\xBF"); ++marks)
        start += 3;
    qsizetype lf = -1;   // the next LF at or after start (searched again once passed)
    while (start < n) {
        if (lf < start) {
            const void *const at = std::memchr(s + start, '\n', size_t(n - start));
            lf = at ? static_cast<const char *>(at) - s : n;
        }
        const void *const cr = std::memchr(s + start, '\r', size_t(lf - start));
        const qsizetype end = cr ? static_cast<const char *>(cr) - s : lf;
        line(start, end - start);
        if (end == n)
            break;
        start = end + 1;
        if (s[end] == '\r' && start < n && s[start] == '\n')
            ++start;
    }
}

} // namespace

QStringList SplitSavedLines(const QByteArray &data)
{
    QStringList lines;
    forEachSavedLine(data, [&](qsizetype start, qsizetype size) {
        lines.append(DecodeSavedText(QByteArrayView(data).sliced(start, size)));
    });
    return lines;
}

SavedFileLines::SavedFileLines(QByteArray data)
    : m_data(std::move(data))
{
    forEachSavedLine(m_data, [this](qsizetype start, qsizetype size) {
        m_spans.push_back({start, size});
    });
}

QString SavedFileLines::Text(qsizetype k) const
{
    return DecodeSavedText(Line(k));
}

void AppendSavedLine(QByteArray &file, QByteArrayView utf8Line)
{
    // The reader drops two marks at the start of the file (see forEachSavedLine): a first line
    // that starts with one of its own keeps it behind two more.
    if (file.isEmpty() && utf8Line.startsWith("\xEF\xBB\xBF"))
        file += "\xEF\xBB\xBF\xEF\xBB\xBF";
    file += utf8Line;
    file += "\r\n";
}

QByteArray JoinSavedLines(const QStringList &lines)
{
    QByteArray out;
    for (const QString &line : lines)
        AppendSavedLine(out, line.toUtf8());
    return out;
}

namespace {

struct FileBytes {
    bool ok = false;
    QByteArray data;
    QString error;
};

// A whole saved file's bytes; a missing or oversized file is an error.
FileBytes readSavedFile(const QString &fileName)
{
    QFile f;
    QString error;
    if (!OpenRegularFile(f, fileName, QIODevice::ReadOnly, &error))
        return {false, {}, error};
    if (f.size() > MaxSavedFileSize)
        return {false, {}, u"File too large"_s};
    // Into a buffer of the file's size and one byte more (a file that grew meanwhile is read on
    // in steps, up to the cap): reading up to the cap at once would reserve the cap.
    QByteArray data(qsizetype(f.size()) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (true) {
        if (got == data.size()) {
            if (got > MaxSavedFileSize)
                break;
            data.resize(qMin<qsizetype>(got + 64 * 1024, MaxSavedFileSize + 1));
        }
        const qint64 n = f.read(data.data() + got, data.size() - got);
        if (n < 0 || f.error() != QFileDevice::NoError)
            return {false, {}, f.errorString()};
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    data.truncate(got);
    if (data.size() > MaxSavedFileSize)
        return {false, {}, u"File too large"_s};
    return {true, std::move(data), {}};
}

} // namespace

LinesResult LoadSavedLines(const QString &fileName)
{
    const FileBytes file = readSavedFile(fileName);
    if (!file.ok)
        return {false, {}, file.error};
    return {true, SplitSavedLines(file.data), {}};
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
    Clear();
    FileBytes file = readSavedFile(fileName);
    if (!file.ok) {
        if (error)
            *error = file.error;
        return false;
    }
    m_file = SavedFileLines(std::move(file.data));
    buildIndex();
    return true;
}

void SavedHeaders::SetLines(const QStringList &lines)
{
    Clear();
    m_file = SavedFileLines(JoinSavedLines(lines));
    buildIndex();
}

void SavedHeaders::Clear()
{
    m_file = SavedFileLines();
    m_uidls.clear();
    m_decoded.clear();
    m_first.clear();
    m_slots.clear();
    m_recent = SavedFieldCache();
}

void SavedHeaders::buildIndex()
{
    const qsizetype n = m_file.Size();
    m_uidls.clear();
    m_decoded.clear();
    m_uidls.reserve(size_t(n));
    m_first.assign(size_t(n), false);
    size_t capacity = 16;
    while (capacity < 2 * size_t(n))
        capacity *= 2;
    m_slots.assign(capacity, Slot{});
    m_seed = QHashSeed::globalSeed();   // identifiers come from servers: no chosen collisions
    const size_t mask = capacity - 1;
    // In blocks: the identifiers and hashes of a block first, with the slots they go to fetched
    // meanwhile, then the block entered in line order (the first line of an identifier wins).
    constexpr qsizetype Block = 32;
    std::array<size_t, Block> hashes;
    for (qsizetype b = 0; b < n; b += Block) {
        const qsizetype e = std::min(n, b + Block);
        for (qsizetype i = b; i < e; ++i) {
            CommaTextByteReader reader(m_file.Line(i));
            QByteArrayView uidl;
            if (!reader.Next(uidl))
                uidl = QByteArrayView();
            else if (reader.Unquoted())
                uidl = m_decoded.emplace_back(uidl.toByteArray());   // the reader's bytes go with it
            // A line an older version wrote with an over-long identifier whole: indexed by the
            // short form its message now has.
            if (uidl.size() > kMaxUidlBytes && !IsKeptUidl(uidl))
                uidl = m_decoded.emplace_back(KeptUidl(uidl).toUtf8());
            m_uidls.push_back(uidl);
            hashes[size_t(i - b)] = uidlHash(uidl, m_seed);
            __builtin_prefetch(&m_slots[hashes[size_t(i - b)] & mask]);
        }
        // RFC 1939 §7: a unique-id is compared exactly; "abc" and "ABC" are two messages.
        for (qsizetype i = b; i < e; ++i) {
            const size_t hash = hashes[size_t(i - b)];
            const QByteArrayView uidl = m_uidls[size_t(i)];
            for (size_t k = hash & mask;; k = (k + 1) & mask) {
                Slot &slot = m_slots[k];
                if (slot.line == 0) {
                    slot = {quint32(hash), quint32(i + 1)};
                    m_first[size_t(i)] = true;
                    break;
                }
                if (slot.hash == quint32(hash) && m_uidls[slot.line - 1] == uidl)
                    break;
            }
        }
    }
}

QStringList SavedHeaders::Lines() const
{
    QStringList out;
    out.reserve(m_file.Size());
    for (qsizetype k = 0; k < m_file.Size(); ++k)
        out.append(m_file.Text(k));
    return out;
}

QStringList SavedHeaders::Uidls() const
{
    QStringList out;
    out.reserve(qsizetype(m_uidls.size()));
    for (const QByteArrayView uidl : m_uidls)
        out.append(DecodeSavedText(uidl));
    return out;
}

qsizetype SavedHeaders::Find(QStringView uidl) const
{
    if (m_slots.empty())
        return -1;
    // The identifier's UTF-8, as the lines hold it: on the stack when it is short ASCII.
    QVarLengthArray<char, 128> ascii;
    QByteArray encoded;
    QByteArrayView key;
    if (std::all_of(uidl.begin(), uidl.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        ascii.resize(uidl.size());
        std::transform(uidl.begin(), uidl.end(), ascii.begin(), [](QChar c) { return char(c.unicode()); });
        key = QByteArrayView(ascii.data(), ascii.size());
    } else {
        encoded = uidl.toUtf8();
        key = encoded;
    }
    const size_t mask = m_slots.size() - 1;
    const size_t hash = uidlHash(key, m_seed);
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        const Slot &slot = m_slots[k];
        if (slot.line == 0)
            return -1;
        if (slot.hash == quint32(hash) && m_uidls[slot.line - 1] == key)
            return qsizetype(slot.line) - 1;
    }
}

bool SavedHeaders::Restore(TMailItem &item, qsizetype *cursor) const
{
    if (item.Uidl.isEmpty())
        return false;
    qsizetype i = cursor ? *cursor : -1;
    if (i < 0 || i >= m_file.Size() || !m_first[size_t(i)] || !Utf8Equals(m_uidls[size_t(i)], item.Uidl))
        i = Find(item.Uidl);
    if (i < 0)
        return false;
    if (cursor)
        *cursor = i + 1;
    const QByteArrayView line = m_file.Line(i);
    if (!RestoreSavedLine(line, item, m_recent))
        return false;
    // A line an older version saved whole; a field's UTF-8 is never shorter than its units, so a
    // shorter line holds no field to cut.
    if (line.size() > kMaxSavedFieldChars)
        CapSavedTexts(item);
    return true;
}

SaveResult SavedHeaders::Save(const QString &fileName, const std::vector<TMailItem> &items)
{
    QByteArray data;
    for (const TMailItem &item : items) {
        if (HasSavedHeaderLine(item))
            AppendSavedLine(data, SavedHeaderLine(item, true).toUtf8());
    }
    return SaveFileAtomically(fileName, data);
}
