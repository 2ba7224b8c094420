// HeaderFilters: the rule lists, the non-Latin test and the blocked-domain list that mark
// messages for deletion, for each new header and for the recheck command.
#pragma once

#include "MailItem.h"
#include "zepsubs1.h"

#include <QColor>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

using LogFn = std::function<void(const QString &)>;

// The lower-cased keys of the three custom headers ("x-spam-level:"); empty keys are unused.
using ExtraHdrKeys = std::array<QString, 3>;

// The domain of an address text: the part of its bare address after the first "@", or the
// whole bare address when it has none.
[[nodiscard]] QString ExtractDomain(const QString &address);

// The entry field a rule line tests.
enum class RuleField { None, To, From, Subject, XTo, XFrom, CC, Body, Header, Extra1, Extra2, Extra3 };

// One rule line, parsed once.
struct FilterRule {
    bool counts = false;                // a ":" at position 2 or later, not a comment
    RuleField field = RuleField::None;  // None: the line matches nothing
    QString text;                       // lower-cased and trimmed; empty matches nothing
};

// A rule list (white, include or exclude) parsed from the lines of its memo.
class FilterRuleList {
public:
    FilterRuleList() = default;
    FilterRuleList(const QStringList &lines, const ExtraHdrKeys &keys);

    [[nodiscard]] bool HasLines() const { return m_lineCount > 0; }
    [[nodiscard]] const std::vector<FilterRule> &Rules() const { return m_rules; }

private:
    std::vector<FilterRule> m_rules;
    qsizetype m_lineCount = 0;
};

// The fields of one entry that the rules test, each lower-cased once when a rule first tests it.
// At recheck the decoded header block and body text are gone: rules on them are skipped instead
// of testing nothing.
class FilterFields {
public:
    FilterFields(const TMailItem &item, bool atRecheck);

    [[nodiscard]] bool Available(RuleField field) const;
    [[nodiscard]] const QString &Original(RuleField field) const;
    [[nodiscard]] const QString &Lower(RuleField field) const;
    [[nodiscard]] const TMailItem &Item() const { return m_item; }

private:
    static constexpr int kFieldCount = int(RuleField::Extra3) + 1;
    const TMailItem &m_item;
    bool m_atRecheck;
    mutable std::array<QString, kFieldCount> m_lower;
    mutable std::array<bool, kFieldCount> m_lowered = {};
};

// List numbers of CheckHeaders.
inline constexpr int kListNone = 0;
inline constexpr int kListInclude = 1;   // no include line matched
inline constexpr int kListExclude = 2;   // an exclude line matched
inline constexpr int kListWhite = 3;     // a white line matched

// True when the message passes: a white line matches, or it matches an include line (when the
// include list counts) and no exclude line. `info` and `listNr` say why.
[[nodiscard]] bool CheckHeaders(const FilterFields &fields, const FilterRuleList *include,
                                QString &info, int &listNr, const FilterRuleList *white,
                                const FilterRuleList *exclude);

// True when the header's code page names a language; `info` is the diagnostic text.
[[nodiscard]] bool CheckNonLatin(const TMailItem &item, QString &info);

// The first invalid line of the spam list, else of the white list, lower-cased; empty when all
// lines are valid. A line is valid when empty, a comment ("*"), or a rule whose header word is
// known or which begins with a custom header key and whose rule text is not empty.
[[nodiscard]] QString TestFilterLines(const QStringList &spamList, const QStringList &whiteList,
                                      const ExtraHdrKeys &keys);

// The blocked sender domains of "corblane.txt", read again only when the file's date changes.
class BlockedDomains {
public:
    // The file's last-write time (UTC), nullopt when it does not exist.
    using FileTimeFn = std::function<std::optional<TDateTime>(const QString &fileName)>;

    explicit BlockedDomains(FileTimeFn fileTime = {});

    // LoadBlockedDomains: loads or reloads the list from `prefDirHdr`/corblane.txt. A missing file
    // is logged and keeps the list in use; an existing file that cannot be read raises
    // std::runtime_error.
    void Load(const QString &prefDirHdr, const LogFn &log);

    // The domain is listed (ignoring case); subdomains of a listed domain are not.
    [[nodiscard]] bool Contains(const QString &domain) const;
    [[nodiscard]] bool IsEmpty() const { return m_domains.isEmpty(); }
    [[nodiscard]] qsizetype Count() const { return m_domains.size(); }
    [[nodiscard]] TDateTime DomainBlockDT() const { return m_loadedDT; }

private:
    FileTimeFn m_fileTime;
    QSet<QString> m_domains;   // case-folded
    TDateTime m_loadedDT = 0;
};

// What the recheck command asks of the main window.
class IRecheckView {
public:
    virtual ~IRecheckView() = default;
    virtual void SetRecheckEnabled(bool enabled) = 0;   // the menu item
    virtual void SetBusyCursor(bool busy) = 0;          // false restores the remembered cursor
    virtual void ShowStatus(const QString &text) = 0;   // PopStatus
    virtual void AddDebugTime(const QString &text) = 0;
    virtual void AddDebug(const QString &text) = 0;
    virtual void ProcessMessages() = 0;
    // True when the recheck must end now (the list is closing, or the program is ending); asked
    // after every ProcessMessages.
    [[nodiscard]] virtual bool StopRequested() { return false; }
    // Asked again for every row: waiting messages may have changed the list.
    [[nodiscard]] virtual int MailTot() = 0;
    [[nodiscard]] virtual TMailItem *MailItem(int index) = 0;   // entry MailTot - message number
    [[nodiscard]] virtual int RowCount() = 0;
    [[nodiscard]] virtual int GetMessNr(int row) = 0;
    virtual void RepaintRow(int row) = 0;
    virtual void RepaintList() = 0;
};

// When the recheck command may work.
struct RecheckState {
    TMailState mailState = MStateNone;
    TDispState dispState = DStateNone;
    bool connected = false;
};

// The filter settings in force and the tests that use them. Rules are parsed when set: the
// common lists when the spam dialog's settings are read or confirmed, the valid accounts when
// a mailbox is opened.
class HeaderFilters {
public:
    explicit HeaderFilters(BlockedDomains &blocked);

    // The custom header keys of the preferences; the lists are parsed again with them.
    void SetExtraKeys(const ExtraHdrKeys &keys);
    void SetCommonRules(const QStringList &spamList, const QStringList &whiteList, bool nonLatin);
    void SetMailbox(const QStringList &validAcc, bool delInvAddr, bool delSpam);
    void SetColours(const QColor &spam, const QColor &white);

    [[nodiscard]] const ExtraHdrKeys &ExtraKeys() const { return m_keys; }
    [[nodiscard]] bool NonLatin() const { return m_nonLatin; }

    // The tests of a newly extracted header, in their order; true when the entry was marked.
    // Diagnostic lines go to `debug` (AddDebug).
    bool TestNewHeader(TMailItem &item, const LogFn &debug) const;

    // The recheck command (mmRecheckforSpamClick) over the rows of the header list; returns
    // the number of rows marked.
    int RecheckAll(const RecheckState &state, IRecheckView &view) const;

    // Marking a hit: ticked, the spam colour and the notify date of 31 December 1899.
    void MarkSpam(TMailItem &item) const;

private:
    [[nodiscard]] bool blockedSender(const TMailItem &item, QString &sender) const;
    void parse();

    BlockedDomains &m_blocked;
    ExtraHdrKeys m_keys;
    QStringList m_spamLines, m_whiteLines, m_validLines;
    FilterRuleList m_spam, m_white, m_valid;
    bool m_nonLatin = false;
    bool m_delInvAddr = false;
    bool m_delSpam = false;
    QColor m_spamColour, m_whiteColour;
};
