/*
 * Loads an archive index into mail items and, on close, removes the body files of the entries
 * marked for deletion, then rewrites the index with the rest. Open fills the item list, the total
 * size and the two summary texts, and marks an entry whose body file is absent from the archive
 * folder. Close works from the same items and their DeleteFlag, whether Open or the window set it.
 * Every hook is checked before it is called.
 */
#include "store/ArchiveBrowser.h"

#include "store/ArchiveFiles.h"
#include "CommaText.h"
#include "zepsubs1.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Once this prefix is put in front of a path, the path no longer names an existing file, so Close
// never tries to remove it.
const QString MissingPrefix = u"File Not Found - "_s;

// The file names are relative to the archive folder, so an entry's path has the folder cut off
// before the lookup.
struct FolderListing {
    bool listed = false;   // false: the folder could not be read, nothing is marked missing
    QSet<QString> names;
    qint64 totalSize = 0;
};

// The regular files of the folder, read-only and hidden ones included: a body file the user
// protected is still there.
FolderListing listFolder(const QString &folder)
{
    FolderListing out;
    const QFileInfo dir(folder);
    if (!dir.isDir() || !dir.isReadable())
        return out;
    QStringList names;
    IndexFiles(folder + u"*.*"_s,
               faArchive | faNormal | faCompressed | faNotContentIndexed | faEncrypted | faReadOnly
                   | faHidden,
               &names, out.totalSize);
    // A set makes each entry's lookup constant-time instead of a scan over the listing.
    out.names = QSet<QString>(names.cbegin(), names.cend());
    out.listed = true;
    return out;
}

} // namespace

ArchiveBrowser::ArchiveBrowser(Settings settings, Hooks hooks)
    : m_settings(std::move(settings)), m_hooks(std::move(hooks))
{
}

void ArchiveBrowser::log(const QString &text) const
{
    if (m_hooks.log)
        m_hooks.log(text);
}

void ArchiveBrowser::status(const QString &text) const
{
    if (m_hooks.status)
        m_hooks.status(text);
}

bool ArchiveBrowser::Open()
{
    const QString &idx = m_settings.iFileName;
    // A missing index returns false without a log line, unlike an index that fails to load.
    if (idx.isEmpty() || !QFileInfo::exists(idx))
        return false;
    LinesResult lines = LoadSavedLines(idx);
    if (!lines.ok) {
        log(u"Failed to Open Archive: "_s + idx);
        return false;
    }
    log(u"Opened Archive Headers: "_s + idx);
    const qsizetype hdrMTot = lines.lines.size();
    if (hdrMTot == 0)
        return false;

    // Paths keep their case: two folders may differ only in letter case.
    const QString folder = ArchiveFolder(m_settings.servMailDir);
    FolderListing listing;
    if (!folder.isEmpty()) {
        listing = listFolder(folder);
        log(u"Total Archived Email in: "_s + m_settings.servMailDir + u", "_s
            + QString::number(listing.names.size()) + u" Files, Total Size "_s
            + (m_hooks.sizeText ? m_hooks.sizeText(listing.totalSize) : QString::number(listing.totalSize)));
    }

    m_open = true;
    m_totalSize = 0;
    m_items.assign(size_t(hdrMTot), TMailItem{});
    for (qsizetype i = 0; i < hdrMTot; ++i) {
        if (m_hooks.processMessages)
            m_hooks.processMessages();
        TMailItem &item = m_items[size_t(i)];
        item.BackColour = m_settings.oldMailColour;
        item.HdMessNr = qint32(hdrMTot - i);
        item.ItemNr = qint32(i);
        // An entry whose fields do not restore stays in the list with its defaults. It is neither
        // added to the size nor checked for its body.
        if (!RestoreArchiveFields(CommaTextSplit(lines.lines[hdrMTot - 1 - i]), item))
            continue;
        m_totalSize += item.HdrSize;
        // When the folder could not be listed, or the body lies outside it, nothing is marked
        // missing.
        if (!listing.listed || item.BodyFName.isEmpty() || !item.BodyFName.startsWith(folder))
            continue;
        const QString name = item.BodyFName.sliced(folder.size());
        // A name with a slash lies in a subfolder the listing does not cover, so it is not judged
        // missing.
        if (!name.contains(u'/') && !listing.names.contains(name)) {
            item.DeleteFlag = true;
            item.BackColour = m_settings.deleteColour;
            item.BodyFName = MissingPrefix + item.BodyFName;
        }
    }

    status(u"Mail Archive Opened"_s);
    log(u"Mail Archive Opened"_s);
    // The count is clamped because IntToCStr takes an int.
    m_itemsText = u"Items: "_s + IntToCStr(int(std::min<qsizetype>(hdrMTot, INT_MAX)));
    m_sizeText = u"Size: "_s
        + (m_hooks.sizeText ? m_hooks.sizeText(m_totalSize) : QString::number(m_totalSize));
    log(m_itemsText + u", "_s + m_sizeText);
    return true;
}

ArchiveBrowser::CloseResult ArchiveBrowser::Close()
{
    const auto marked = std::count_if(m_items.begin(), m_items.end(),
                                      [](const TMailItem &m) { return m.DeleteFlag; });
    // Without an ask hook the answer is Cancel, so the archive stays open. No closes it without
    // deleting bodies and leaves the index as it was.
    bool deleteBodies = marked > 0;
    if (deleteBodies && !m_settings.skipConfirm) {
        const Answer a = m_hooks.ask
            ? m_hooks.ask(u"Confirm Delete "_s + IntToCStr(int(marked)) + u" Archived Messages?"_s)
            : Answer::Cancel;
        if (a == Answer::Cancel)
            return CloseResult::Cancelled;
        deleteBodies = a == Answer::Yes;
    }

    bool stopped = false;
    if (deleteBodies) {
        log(u"Starting to Delete Old Archive Bodies"_s);
        if (m_hooks.deleteStarted)
            m_hooks.deleteStarted();
        // A per-day file holds several messages: it goes only when all of them are marked.
        QHash<QString, int> keptPerFile;
        // Counts the unmarked entries for each body path. A daily file holding 3 messages, 2 of
        // them marked, keeps a count of 1 and is not removed.
        for (const TMailItem &m : m_items)
            if (!m.DeleteFlag && !m.BodyFName.isEmpty())
                ++keptPerFile[m.BodyFName];
        const QString folder = ArchiveFolder(m_settings.servMailDir);
        const QString total = IntToCStr(int(marked));
        QStringList kept;
        int k = 0;
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_hooks.processMessages)
                m_hooks.processMessages();
            if (m_hooks.stopRequested && m_hooks.stopRequested()) {
                log(u"Stop Clicked"_s);
                stopped = true;
                break;
            }
            TMailItem &item = m_items[i];
            if (!item.DeleteFlag) {
                // An entry whose header line comes back empty is left out of the rewritten index.
                const QString line = SavedHeaderLine(item, false);
                if (!line.isEmpty())
                    kept.append(line);
                continue;
            }
            ++k;
            status(u"Deleting Archive Body "_s + IntToCStr(k) + u" of "_s + total + QString(16, u' '));
            const QString &path = item.BodyFName;
            // A file is removed only when it exists, no kept entry uses it, and it matches the
            // body file name pattern inside the archive folder.
            if (!path.isEmpty() && path != u"SPAM"_s && QFileInfo::exists(path)
                && !keptPerFile.contains(path) && IsArchiveBodyFile(folder, path)) {
                if (QFile::remove(path))
                    log(u"Archive Deleted OK - "_s + path);
                else
                    log(u"Failed to Delete Archive - "_s + path);
            }
            // The entry is shown as deleted even when its file was kept or already missing.
            item.MState = MStateDeleted;
            if (m_hooks.redrawRow)
                m_hooks.redrawRow(int(i));
        }
        // After a stop, the files removed so far stay removed, but the index is not rewritten.
        if (!stopped) {
            // The kept lines were gathered newest first, and reversing them restores the file's
            // order.
            std::reverse(kept.begin(), kept.end());   // entry 0 is the file's last line
            status(u"Saving Mailbox Archive Headers"_s);
            log(u"Saving Mailbox Archive Headers to: "_s + m_settings.iFileName);
            if (SaveSavedLines(m_settings.iFileName, kept).ok)
                log(u"Saved Mailbox Archive Headers"_s);
            else
                log(u"Failed to Save Mailbox Body Headers"_s);
        }
    }

    m_open = false;
    status(u"Mail Archive Closed"_s);
    log(u"Mail Archive Closed"_s);
    return stopped ? CloseResult::Stopped : CloseResult::Closed;
}
