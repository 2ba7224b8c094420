// SavedHeaders: the saved-header line of the ".hdr" and ".idx" files, and the lines of one file
// with a hashed look-up by unique identifier.
#pragma once

#include "MailItem.h"
#include "SecureFiles.h"

#include <QStringList>

#include <array>
#include <functional>
#include <vector>

// Field positions of a saved-header line.
enum : int {
    huidl, hfrom, hto, hsubj, hmaildate, hmstate, hsize, hxto, hcc, hxfrom, hsequential, hfname,
    hrelaydate, hnotifydate, hextra1, hextra2, hextra3, hcharset, hcodepage,
};
inline constexpr int hlastfield = hcodepage;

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

// SavedHeaderLine(item, dates) == line, without building the line on the heap.
[[nodiscard]] bool SavedHeaderLineIs(const TMailItem &item, bool dates, QStringView line);

// Restores an entry from the fields of a saved line by their count (5, 6, 14, 17, 19 or more).
// False, with nothing restored, when the line has fewer than 5 fields or no date.
bool RestoreSavedFields(const QStringList &fields, TMailItem &item);

// RestoreSavedFields(CommaTextSplit(line), item), without the list.
bool RestoreSavedLine(QStringView line, TMailItem &item);

// The texts of the fields of the line last restored.
using SavedFieldTexts = std::array<QString, hlastfield + 1>;

// The same, a text field equal to that field of `recent` sharing its text (the user's own
// address, a day's archive file, a charset); `recent` then holds this line's texts.
bool RestoreSavedLine(QStringView line, TMailItem &item, SavedFieldTexts &recent);

// Restores an archive index entry, its identifier too: at least 14 fields and a date, the
// state always archived.
bool RestoreArchiveFields(const QStringList &fields, TMailItem &item);

// The state stored in field 5: a state outside the known range and the transient relay states
// (a relay that never finished) read as none.
[[nodiscard]] TMailState RestoredMailState(const QString &field);

// The lines of a saved file: UTF-8, a byte-order mark skipped, CR LF, LF or CR as line ends.
[[nodiscard]] QStringList SplitSavedLines(const QByteArray &data);

// UTF-8 without byte-order mark, every line ended by CR LF.
[[nodiscard]] QByteArray JoinSavedLines(const QStringList &lines);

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
// unique identifier in its field 0 (compared exactly, first line wins).
class SavedHeaders {
public:
    // Loads the file; false (and empty) when it cannot be read.
    bool Load(const QString &fileName, QString *error = nullptr);
    void SetLines(QStringList lines);
    void Clear();

    [[nodiscard]] qsizetype HdrMTot() const { return m_lines.size(); }
    [[nodiscard]] const QStringList &Lines() const { return m_lines; }
    // The identifier of every line, in file order.
    [[nodiscard]] QStringList Uidls() const;

    // Index of the first line saved for this identifier, or -1.
    [[nodiscard]] qsizetype Find(const QString &uidl) const;

    // Restores the entry from the line of its Uidl; false when there is none or it restores nothing.
    // With a cursor, the line it names is tried before the index and the cursor is left after
    // the line used: a file written in list order is read through without look-ups.
    bool Restore(TMailItem &item, qsizetype *cursor = nullptr) const;

    // Writes the entries in array order, skipping those MBSaveFields leaves out.
    [[nodiscard]] static SaveResult Save(const QString &fileName, const std::vector<TMailItem> &items);

private:
    void buildIndex();

    QStringList m_lines;
    // Field 0 of every line: a view into the line, or into m_decoded for an identifier written
    // with doubled quotes (the lines never change while indexed).
    std::vector<QStringView> m_uidls;
    QStringList m_decoded;
    std::vector<bool> m_first;            // the line is the first of its identifier
    // The first line of every identifier, open-addressed: one small slot per line, so building
    // the index of a large file costs a probe per line rather than a node of a hash map.
    struct Slot {
        quint32 hash = 0;                 // low bits of the identifier's hash
        quint32 line = 0;                 // line + 1; 0 while free
    };
    std::vector<Slot> m_slots;            // a power of two, at most half full
    size_t m_seed = 0;
    // The texts of the fields last restored: an equal field (the user's own address, a day's
    // archive file, a charset) shares its text instead of holding a copy of its own.
    mutable SavedFieldTexts m_recent;
};
