// ArchiveBrowser: opens a mailbox's archive index as header entries (mmOpenArchiveClick) and
// closes it, deleting the bodies of the entries marked for deletion (mmCloseArchiveClick).
#pragma once

#include "MailItem.h"
#include "store/SavedHeaders.h"

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

class ArchiveBrowser {
public:
    enum class Answer { Yes, No, Cancel };

    struct Settings {
        QString iFileName;        // the archive index, ".idx"
        QString servMailDir;      // the archive folder as typed
        QColor oldMailColour;     // background of an archived entry
        QColor deleteColour;      // background of an entry whose body file is missing
        bool skipConfirm = false; // "Skip Confirm Message Deletion"
    };

    // What the window provides; every hook may be left empty except where noted.
    struct Hooks {
        LogFn log;                                       // AddDebugTime
        std::function<void(const QString &)> status;     // PopStatus
        std::function<void()> processMessages;           // before each entry
        std::function<bool()> stopRequested;             // StopFlag
        std::function<Answer(const QString &)> ask;      // Yes, No, Cancel; never blocks in tests
        std::function<void()> deleteStarted;             // "Stop Delete" on the close button
        std::function<void(int index)> redrawRow;
        std::function<QString(qint64 bytes)> sizeText;   // the compact K/M/G form (required)
    };

    enum class CloseResult {
        Closed,     // index rewritten when bodies were deleted
        Stopped,    // closed; the index was left as it was
        Cancelled,  // still open
    };

    ArchiveBrowser(Settings settings, Hooks hooks);

    // Loads the index into MailItems: entry 0 is the last (newest) line. False, with the
    // archive still closed, when the index is missing, unreadable or empty.
    bool Open();

    // Asks before deleting (unless skipped) and writes the kept entries back in file order.
    CloseResult Close();

    [[nodiscard]] bool ArchiveFlag() const { return m_open; }
    [[nodiscard]] std::vector<TMailItem> &MailItems() { return m_items; }
    [[nodiscard]] const std::vector<TMailItem> &MailItems() const { return m_items; }
    [[nodiscard]] qint64 TotalSize() const { return m_totalSize; }
    [[nodiscard]] const QString &ItemsText() const { return m_itemsText; }   // "Items: 1,234"
    [[nodiscard]] const QString &SizeText() const { return m_sizeText; }     // "Size: 12M"

private:
    void log(const QString &text) const;
    void status(const QString &text) const;

    Settings m_settings;
    Hooks m_hooks;
    std::vector<TMailItem> m_items;
    qint64 m_totalSize = 0;
    QString m_itemsText;
    QString m_sizeText;
    bool m_open = false;
};
