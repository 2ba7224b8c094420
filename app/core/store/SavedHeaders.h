// SavedHeaders: the saved-header line of the ".hdr" and ".idx" files, and the lines of one file
// kept as its bytes, with a hashed look-up by unique identifier.
#pragma once

#include "MailItem.h"
#include "SecureFiles.h"

#include <QAnyStringView>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QStringList>

#include <array>
#include <functional>
#include <limits>
#include <vector>

// Field positions of a saved-header line.
enum : int {
    huidl, hfrom, hto, hsubj, hmaildate, hmstate, hsize, hxto, hcc, hxfrom, hsequential, hfname,
    hrelaydate, hnotifydate, hextra1, hextra2, hextra3, hcharset, hcodepage,
};
inline constexpr int hlastfield = hcodepage;

// What one field of a saved-header line holds of the entry. kSavedFields is the one list of the
// line's fields, in line order: writing a line, matching an entry with its line, restoring an
// entry from a line and clearing an entry listed again all walk it.
struct SavedFieldInfo {
    enum Kind : unsigned char {
        Text,     // a text of the entry
        Date,     // HdrDate; its value HdrDT is derived from it when restored
        State,    // the entry's state as its number
        Number,   // a number of the entry
    };
    Kind kind;
    const QString &(*text)(const TMailItem &item);   // Text and Date
    QString &(*textRef)(TMailItem &item);
    qint32 TMailItem::*number;                       // Number
    bool dated;                                      // a relay or notify date, left empty when written without dates
    int restoredFrom;                                // the fewest fields of a line from which the restore takes it
};

namespace savedfields {

// A line's identifier is how its entry finds it: a saved line never restores it.
inline constexpr int kNeverRestored = std::numeric_limits<int>::max();

template <QString TMailItem::*Field>
const QString &get(const TMailItem &m) { return m.*Field; }
template <QString TMailItem::*Field>
QString &ref(TMailItem &m) { return m.*Field; }
template <int Extra>
const QString &getExtra(const TMailItem &m) { return m.HdrExtra[Extra]; }
template <int Extra>
QString &refExtra(TMailItem &m) { return m.HdrExtra[Extra]; }

template <QString TMailItem::*Field>
constexpr SavedFieldInfo text(int restoredFrom, bool dated = false)
{
    return {SavedFieldInfo::Text, get<Field>, ref<Field>, nullptr, dated, restoredFrom};
}
template <int Extra>
constexpr SavedFieldInfo extra()
{
    return {SavedFieldInfo::Text, getExtra<Extra>, refExtra<Extra>, nullptr, false, 17};
}
constexpr SavedFieldInfo number(qint32 TMailItem::*field, int restoredFrom)
{
    return {SavedFieldInfo::Number, nullptr, nullptr, field, false, restoredFrom};
}

} // namespace savedfields

// Older files hold lines of 5, 6, 14 or 17 fields: a field is restored from lines of at least
// `restoredFrom` fields.
inline constexpr SavedFieldInfo kSavedFields[] = {
    savedfields::text<&TMailItem::Uidl>(savedfields::kNeverRestored),
    savedfields::text<&TMailItem::HdrFrom>(5),
    savedfields::text<&TMailItem::HdrTo>(5),
    savedfields::text<&TMailItem::HdrSubject>(5),
    {SavedFieldInfo::Date, savedfields::get<&TMailItem::HdrDate>, savedfields::ref<&TMailItem::HdrDate>, nullptr,
     false, 5},
    {SavedFieldInfo::State, nullptr, nullptr, nullptr, false, 6},
    savedfields::number(&TMailItem::HdrSize, 14),
    savedfields::text<&TMailItem::HdrXTo>(14),
    savedfields::text<&TMailItem::HdrCC>(14),
    savedfields::text<&TMailItem::HdrXFrom>(14),
    savedfields::number(&TMailItem::Sequential, 14),
    savedfields::text<&TMailItem::BodyFName>(14),
    savedfields::text<&TMailItem::RelayDate>(14, true),
    savedfields::text<&TMailItem::NotifyDate>(14, true),
    savedfields::extra<0>(),
    savedfields::extra<1>(),
    savedfields::extra<2>(),
    savedfields::text<&TMailItem::HdrCharSet>(19),
    savedfields::number(&TMailItem::HdrCodePage, 19),
};
static_assert(std::size(kSavedFields) == hlastfield + 1, "one row per field of a saved-header line");
static_assert(kSavedFields[hmaildate].kind == SavedFieldInfo::Date && kSavedFields[hmstate].kind == SavedFieldInfo::State
                  && kSavedFields[hcodepage].kind == SavedFieldInfo::Number,
              "the rows stand at their fields' positions");

// An entry listed again by the server: every text and number a saved line holds is cleared (the
// state stays); the caller then sets what the list says.
void ClearSavedFields(TMailItem &item);

// The longest text a field of a saved line keeps, in UTF-16 units: memory and the saved file stay
// bounded per message. It lies above the most the session keeps of a header field (64 KB of the
// server's bytes, each giving at most one unit, and the language mark a subject may get), so a
// field stays as the filters read it when it arrived: the recheck after the next opening tests
// the same text. The identifier (see KeptUidl) and the archive file's path are the program's own
// and not cut here.
inline constexpr qsizetype kMaxSavedFieldChars = 64 * 1024 + 64;

// Cuts the entry's texts to kMaxSavedFieldChars (never inside a surrogate pair); returns how many
// units were cut (0 when none).
qsizetype CapSavedTexts(TMailItem &item);

// RFC 1939 §7: a unique-id is 1 to 70 characters. A longer one is kept as its first characters,
// "~" and the SHA-256 of the whole in hexadecimal: a fixed size, still the same for the same
// message at the next opening, and never equal to an identifier of the standard's length.
inline constexpr qsizetype kMaxUidlBytes = 70;
[[nodiscard]] QString KeptUidl(QByteArrayView uidl);
// The identifier has KeptUidl's short form (a line written since identifiers are shortened).
[[nodiscard]] bool IsKeptUidl(QByteArrayView uidl);

// Where the texts of a log line go (the main window's AddDebugTime).
using LogFn = std::function<void(const QString &)>;

// The 19 fields of a saved-header line, or an empty list when the entry is not saved (deleted,
// or its header never read). With dates false the relay and notify dates are left empty.
// Control characters become blanks, so no field can break the line.
[[nodiscard]] QStringList MBSaveFields(const TMailItem &item, bool dates);

// False when MBSaveFields leaves the entry out (deleted, or its header never read).
[[nodiscard]] bool HasSavedHeaderLine(const TMailItem &item);

// The comma text of MBSaveFields; empty when the entry is not saved.
[[nodiscard]] QString SavedHeaderLine(const TMailItem &item, bool dates);

// SavedHeaderLine(item, dates).toUtf8() == utf8Line, without building the line on the heap.
[[nodiscard]] bool SavedHeaderLineIs(const TMailItem &item, bool dates, QByteArrayView utf8Line);

// True when the UTF-8 bytes are the text, compared without decoding them onto the heap: text of
// ASCII unit by unit, inline, as a saved line's fields are compared by the thousand.
[[nodiscard]] inline bool Utf8Equals(QByteArrayView utf8, QStringView text)
{
    const qsizetype n = text.size();
    if (n != utf8.size())   // ASCII text is as long as its bytes
        return n < utf8.size() && QAnyStringView::equal(QUtf8StringView(utf8), text);
    const char16_t *const s = text.utf16();
    const auto *const b = reinterpret_cast<const uchar *>(utf8.data());
    unsigned wide = 0, differ = 0;
    for (qsizetype i = 0; i < n; ++i) {
        wide |= unsigned(s[i] >> 7);
        differ |= unsigned(s[i] ^ b[i]);
    }
    return wide == 0 ? differ == 0 : QAnyStringView::equal(QUtf8StringView(utf8), text);
}

// A line or field of a saved file, decoded from UTF-8: a byte-order mark in it is text (U+FEFF),
// as it is inside the file.
[[nodiscard]] QString DecodeSavedText(QByteArrayView utf8);

// Restores an entry from the fields of a saved line by their count (5, 6, 14, 17, 19 or more).
// False, with nothing restored, when the line has fewer than 5 fields or no date.
bool RestoreSavedFields(const QStringList &fields, TMailItem &item);

// RestoreSavedFields(CommaTextSplit(line), item) for a line as the file holds it (UTF-8),
// without the list and without decoding the line first.
bool RestoreSavedLine(QByteArrayView utf8Line, TMailItem &item);

// What the line last restored held: a text field equal to that field of the next line shares its
// text (the user's own address, a day's archive file, a charset), and an equal date its value.
struct SavedFieldCache {
    std::array<QString, hlastfield + 1> texts;
    QString dateText;
    double date = 0;      // the value of dateText (a TDateTime)
};

// The same, sharing equal texts with `recent`, which then holds this line's.
bool RestoreSavedLine(QByteArrayView utf8Line, TMailItem &item, SavedFieldCache &recent);

// Restores an archive index entry, its identifier too: at least 14 fields and a date, the
// state always archived.
bool RestoreArchiveFields(const QStringList &fields, TMailItem &item);

// The state stored in field 5: a state outside the known range and the transient relay states
// (a relay that never finished) read as none.
[[nodiscard]] TMailState RestoredMailState(const QString &field);

// The lines of a saved file: UTF-8, a byte-order mark skipped, CR LF, LF or CR as line ends.
[[nodiscard]] QStringList SplitSavedLines(const QByteArray &data);

// The lines of a saved file kept as the file's bytes (split as SplitSavedLines splits them): a
// line is decoded only where it is used, and a file of many lines is one block, not a string
// for every line.
class SavedFileLines {
public:
    SavedFileLines() = default;
    explicit SavedFileLines(QByteArray data);

    [[nodiscard]] qsizetype Size() const { return qsizetype(m_spans.size()); }
    // Line k's bytes (0 <= k < Size()), valid while this holds them.
    [[nodiscard]] QByteArrayView Line(qsizetype k) const
    {
        const Span &span = m_spans[size_t(k)];
        return QByteArrayView(m_data.constData() + span.start, span.size);
    }
    // Line k as SplitSavedLines decodes it.
    [[nodiscard]] QString Text(qsizetype k) const;

private:
    struct Span {
        qsizetype start = 0, size = 0;
    };
    QByteArray m_data;
    std::vector<Span> m_spans;
};

// UTF-8, every line ended by CR LF; no byte-order mark unless the first line starts with U+FEFF.
[[nodiscard]] QByteArray JoinSavedLines(const QStringList &lines);

// Adds one line (UTF-8, no line end) to a saved file's bytes as JoinSavedLines writes it.
void AppendSavedLine(QByteArray &file, QByteArrayView utf8Line);

struct LinesResult {
    bool ok = false;
    QStringList lines;
    QString error;
};

// Reads a whole ".hdr" or ".idx" file; a missing or oversized file is an error.
[[nodiscard]] LinesResult LoadSavedLines(const QString &fileName);

// Replaces the file through a temporary file, so a failed or killed save keeps the old one.
[[nodiscard]] SaveResult SaveSavedLines(const QString &fileName, const QStringList &lines);

// The highest sequence number of the saved lines (0 when none).
[[nodiscard]] qint32 HighestSequential(const QStringList &lines);

// HdrMList and HdrMUIDL: the lines of a saved-headers file during a session, each found by the
// unique identifier in its field 0 (compared exactly, first line wins). An over-long identifier an
// older version saved whole is found by its short form (KeptUidl), as its message is listed now.
class SavedHeaders {
public:
    // Loads the file; false (and empty) when it cannot be read.
    bool Load(const QString &fileName, QString *error = nullptr);
    // As a file holding these lines.
    void SetLines(const QStringList &lines);
    void Clear();

    [[nodiscard]] qsizetype HdrMTot() const { return m_file.Size(); }
    // The lines as read, kept as the file's bytes.
    [[nodiscard]] const SavedFileLines &File() const { return m_file; }
    // Every line decoded (a list built on each call).
    [[nodiscard]] QStringList Lines() const;
    // The identifier of every line, in file order.
    [[nodiscard]] QStringList Uidls() const;

    // Index of the first line saved for this identifier, or -1.
    [[nodiscard]] qsizetype Find(QStringView uidl) const;

    // Restores the entry from the line of its Uidl, its texts kept to kMaxSavedFieldChars; false
    // when there is none or it restores nothing.
    // With a cursor, the line it names is tried before the index and the cursor is left after
    // the line used: a file written in list order is read through without look-ups.
    bool Restore(TMailItem &item, qsizetype *cursor = nullptr) const;

    // Writes the entries in array order, skipping those MBSaveFields leaves out.
    [[nodiscard]] static SaveResult Save(const QString &fileName, const std::vector<TMailItem> &items);

private:
    void buildIndex();

    SavedFileLines m_file;
    // Field 0 of every line in UTF-8: a view into the file's bytes, or into m_decoded for an
    // identifier written with doubled quotes (the lines never change while indexed).
    std::vector<QByteArrayView> m_uidls;
    QByteArrayList m_decoded;
    std::vector<bool> m_first;            // the line is the first of its identifier
    // The first line of every identifier, open-addressed: one small slot per line, so building
    // the index of a large file costs a probe per line rather than a node of a hash map.
    struct Slot {
        quint32 hash = 0;                 // low bits of the identifier's hash
        quint32 line = 0;                 // line + 1; 0 while free
    };
    std::vector<Slot> m_slots;            // a power of two, at most half full
    size_t m_seed = 0;
    // The fields last restored: an equal field (the user's own address, a day's archive file, a
    // charset) shares its text instead of holding a copy of its own.
    mutable SavedFieldCache m_recent;
};
