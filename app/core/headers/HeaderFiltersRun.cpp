// The filter settings in force: tests of a new header, the recheck command, the dialog's line
// checks and the blocked-domain file.
#include "headers/HeaderFilters.h"

#include "NetCharset.h"
#include "SecureFiles.h"
#include "settings/MailboxSettings.h"
#include "TextControls.h"

#include <QFile>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// The whole file is read into memory at once, so its size is capped first.
constexpr qint64 kMaxDomainFile = 64 * 1024 * 1024;

bool validFilterLine(const QString &line, const ExtraHdrKeys &keys)
{
    // The line arrives lower-cased from TestFilterLines; empty lines and "*" comments are valid.
    if (line.isEmpty() || line.startsWith(u'*'))
        return true;
    const qsizetype colon = line.indexOf(u':');
    // "to:" and "to:   " are invalid because nothing follows the colon once trimmed; ":x" is
    // invalid because the colon is at position 0.
    if (colon < 1 || line.size() <= 2 || QStringView(line).sliced(colon + 1).trimmed().isEmpty())
        return false;
    // These are the same header words that the rule parser recognises.
    static constexpr QStringView kWords[] = {u"to",  u"from", u"subject", u"xto",
                                             u"xfrom", u"cc", u"body",    u"header"};
    const QStringView word = QStringView(line).first(colon).trimmed();
    for (QStringView w : kWords)
        if (w == word)
            return true;
    // A custom key is matched against the start of the whole line; empty keys are skipped.
    for (const QString &key : keys)
        if (!key.isEmpty() && line.startsWith(key))
            return true;
    return false;
}

} // namespace

bool CheckNonLatin(const TMailItem &item, QString &info)
{
    info.clear();
    // A code page of zero or less, or one with no language name, passes; `info` stays empty.
    if (item.HdrCodePage <= 0 || GetCharSetLang(item.HdrCodePage).isEmpty())
        return false;
    info = u"Found Non-Latin Charset: "_s + item.HdrCharSet + u" ("_s + item.HdrFrom + u'/'
        + item.HdrTo + u'/' + item.HdrSubject + u')';
    return true;
}

QString TestFilterLines(const QStringList &spamList, const QStringList &whiteList,
                        const ExtraHdrKeys &keys)
{
    // The spam list is checked entirely before the white list, so a bad spam line is reported even
    // when the white list also has one.
    for (const QStringList *list : {&spamList, &whiteList})
        for (const QString &line : *list)
            if (const QString lower = line.toLower(); !validFilterLine(lower, keys))
                return lower;
    return {};
}

// ---- blocked domains ----------------------------------------------------------------------------

BlockedDomains::BlockedDomains(FileTimeFn fileTime) : m_fileTime(std::move(fileTime))
{
    // By default the time comes from GetUAgeSizeFile, and its size result is ignored; a failed
    // call counts as a missing file.
    if (!m_fileTime)
        m_fileTime = [](const QString &fileName) -> std::optional<TDateTime> {
            TDateTime dt = 0;
            qint64 size = 0;
            if (!GetUAgeSizeFile(fileName, dt, size))
                return std::nullopt;
            return dt;
        };
}

void BlockedDomains::Load(const QString &prefDirHdr, const LogFn &log)
{
    const QString fileName = SlashSep(prefDirHdr, u"corblane.txt"_s);
    const std::optional<TDateTime> fileDT = m_fileTime(fileName);
    // A missing file leaves both the loaded domains and their date unchanged, so a later Load
    // reads the file again once it reappears.
    if (!fileDT) {
        log(u"Can Not Find Blocked Domain List: "_s + fileName);
        return;
    }
    // An unchanged last-write time skips the read, so calling Load before each check costs only a
    // file-time lookup.
    if (*fileDT == m_loadedDT)
        return;
    // The list decides which mail is deleted: one planted by another user is not read.
    QFile file;
    QString error = PrivateDirProblem(prefDirHdr);
    // Both failures throw before anything is replaced, so the list already loaded stays in use.
    if (!error.isEmpty() || !OpenRegularFile(file, fileName, QIODevice::ReadOnly, &error))
        throw std::runtime_error(("Can Not Read Blocked Domain List: "_L1 + fileName + " - "_L1 + error).toStdString());
    if (file.size() > kMaxDomainFile)
        throw std::runtime_error(("Blocked Domain List Too Large: "_L1 + fileName).toStdString());
    // The text is decoded as UTF-8, and a leading byte-order mark is dropped so that the first
    // domain can match.
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QSet<QString> domains;
    for (QStringView line : QStringView(text).split(u'\n')) {
        // A blank line must not block senders without an address; CR LF files are common.
        const QStringView domain = line.trimmed();
        if (!domain.isEmpty())
            domains.insert(domain.toString().toCaseFolded());
    }
    // The set and its date are replaced only after the whole file has been parsed.
    m_domains = std::move(domains);
    m_loadedDT = *fileDT;
    log(u"Loaded Blocked Domain List: "_s + fileName + u", Total "_s + IntToCStr(int(m_domains.size())));
}

bool BlockedDomains::Contains(const QString &domain) const
{
    // An empty domain never matches, so senders without an address are not blocked.
    return !domain.isEmpty() && m_domains.contains(domain.toCaseFolded());
}

// ---- the filters in force -----------------------------------------------------------------------

HeaderFilters::HeaderFilters(BlockedDomains &blocked) : m_blocked(blocked) {}

// All three lists are parsed again because custom-field rules depend on the keys in force.
void HeaderFilters::parse()
{
    m_spam = FilterRuleList(m_spamLines, m_keys);
    m_white = FilterRuleList(m_whiteLines, m_keys);
    m_valid = FilterRuleList(m_validLines, m_keys);
}

void HeaderFilters::SetExtraKeys(const ExtraHdrKeys &keys)
{
    // Keys are lower-cased because rule lines are lower-cased before they are compared with them.
    for (std::size_t k = 0; k < keys.size(); ++k)
        m_keys[k] = keys[k].toLower();
    parse();
}

void HeaderFilters::SetCommonRules(const QStringList &spamList, const QStringList &whiteList, bool nonLatin)
{
    m_spamLines = spamList;
    m_whiteLines = whiteList;
    m_nonLatin = nonLatin;
    // Only the spam and white lists are parsed here; the valid-account list keeps its current
    // rules.
    m_spam = FilterRuleList(m_spamLines, m_keys);
    m_white = FilterRuleList(m_whiteLines, m_keys);
}

void HeaderFilters::SetMailbox(const QStringList &validAcc, bool delInvAddr, bool delSpam)
{
    m_validLines = validAcc;
    m_delInvAddr = delInvAddr;
    m_delSpam = delSpam;
    m_valid = FilterRuleList(m_validLines, m_keys);
}

void HeaderFilters::SetColours(const QColor &spam, const QColor &white)
{
    m_spamColour = spam;
    m_whiteColour = white;
}

void HeaderFilters::MarkSpam(TMailItem &item) const
{
    item.DeleteFlag = true;
    item.BackColour = m_spamColour;
    item.NotifyDate = Date2Packed(1.0);
}

bool HeaderFilters::blockedSender(const TMailItem &item, QString &sender) const
{
    // Domains are looked up only when spam deletion is on and the list has entries.
    if (!m_delSpam || m_blocked.IsEmpty())
        return false;
    const QString fromDomain = ExtractDomain(item.HdrFrom);
    if (m_blocked.Contains(fromDomain)) {
        sender = item.HdrFrom;
        return true;
    }
    const QString xFromDomain = ExtractDomain(item.HdrXFrom);
    // X-From is tested only when its domain differs from From's, and `sender` receives the full
    // header text that matched.
    if (xFromDomain != fromDomain && m_blocked.Contains(xFromDomain)) {
        sender = item.HdrXFrom;
        return true;
    }
    return false;
}

bool HeaderFilters::TestNewHeader(TMailItem &item, const LogFn &debug) const
{
    const auto say = [&debug](const QString &text) { debug(BlankControls(text)); };
    // For a new header the body and header block are still present, so every rule applies.
    const FilterFields fields(item, false);
    bool marked = false;
    int n = kListNone;
    QString info;
    if (m_delInvAddr && m_valid.HasLines()) {
        // The valid-account list acts as an include list, with no exclude list: a sender matching
        // no account line is marked.
        if (!CheckHeaders(fields, &m_valid, info, n, &m_white, nullptr)) {
            say(u"!! Invalid Account, Set Delete - "_s + info);
            MarkSpam(item);
            marked = true;
        } else if (n == kListWhite) {
            say(info);
            item.BackColour = m_whiteColour;
        }
    }
    // This runs only while `n` is still kListNone, that is after no white match and no invalid
    // account; a spam hit sets `n` to kListExclude, which skips the non-Latin test.
    if (m_delSpam && n == kListNone && m_spam.HasLines()
        && !CheckHeaders(fields, nullptr, info, n, &m_white, &m_spam)) {
        say(u"!! Spam Detected, Set Delete - "_s + info);
        MarkSpam(item);
        marked = true;
    }
    if (m_delSpam && m_nonLatin && n == kListNone && CheckNonLatin(item, info)) {
        say(u"!! Non Latin Email, Set Delete - "_s + info);
        MarkSpam(item);
        marked = true;
    }
    // No white-list guard: a blocked domain is never wanted.
    if (QString sender; blockedSender(item, sender)) {
        say(u"!! Blocked Domain, Set Delete - "_s + sender);
        MarkSpam(item);
        marked = true;
    }
    // Several tests can mark the same entry; each one is logged, and marked stays true.
    return marked;
}

int HeaderFilters::RecheckAll(const RecheckState &state, IRecheckView &view) const
{
    view.SetRecheckEnabled(false);
    int count = 0;
    // The command works only when no mail transfer is running, archived headers are shown or the
    // session is connected, the list has entries, and at least one test is switched on.
    const bool works = state.mailState == MStateNone
        && (state.dispState == DStateShowArchHdrs || state.connected) && view.MailTot() > 0
        && (m_delInvAddr || m_delSpam || m_nonLatin);
    if (works) {
        const QString checking = u"Checking Old Headers for Spam"_s;
        view.ShowStatus(checking);
        view.AddDebugTime(checking);
        view.SetBusyCursor(true);
        view.AddDebugTime(checking);
        const auto say = [&view](const QString &text) { view.AddDebug(BlankControls(text)); };
        // RowCount and MailTot are read again on every row, because ProcessMessages can change the
        // list.
        for (int row = 0; row < view.RowCount(); ++row) {
            view.ProcessMessages();
            if (view.StopRequested())
                break;   // nothing is marked once the list has begun to close
            const int mailTot = view.MailTot();
            const int messNr = view.GetMessNr(row);
            if (messNr < 1 || messNr > mailTot)
                continue;
            // Entries are stored from newest to oldest: with MailTot 10, message 1 is entry 9;
            // out-of-range numbers and missing items are skipped.
            TMailItem *item = view.MailItem(mailTot - messNr);
            if (!item)
                continue;
            // At recheck the decoded body and header block are gone, so rules on them are skipped.
            const FilterFields fields(*item, true);
            const auto hit = [&](const QString &text) {
                say(text);
                MarkSpam(*item);
                ++count;
                view.RepaintRow(row);
            };
            int n = kListNone;
            QString info;
            // Unlike TestNewHeader, each row stops at its first hit, and a white match here also
            // skips the blocked-domain test.
            if (m_delInvAddr && m_valid.HasLines()) {
                if (!CheckHeaders(fields, &m_valid, info, n, &m_white, nullptr)) {
                    hit(u"!! Invalid Account, Set Delete - "_s + info);
                    continue;
                }
                if (n == kListWhite) {
                    say(info);
                    item->BackColour = m_whiteColour;
                    view.RepaintRow(row);
                    continue;
                }
            }
            if (m_delSpam && m_spam.HasLines()
                && !CheckHeaders(fields, nullptr, info, n, &m_white, &m_spam)) {
                hit(u"!! Spam Detected, Set Delete - "_s + info);
                continue;
            }
            if (m_delSpam && m_nonLatin && CheckNonLatin(*item, info)) {
                hit(u"!! Non Latin Characters Detected, Set Delete - "_s + info);
                continue;
            }
            if (QString sender; blockedSender(*item, sender))
                hit(u"!! Blocked Domain, Set Delete - "_s + sender);
        }
    }
    // The list is repainted and the cursor, menu item and total are restored on every path,
    // including when nothing was checked or the recheck was stopped.
    view.RepaintList();
    view.SetBusyCursor(false);
    view.SetRecheckEnabled(true);
    const QString total = u"Total Headers Marked as Spam: "_s + QString::number(count);
    view.ShowStatus(total);
    view.AddDebugTime(total);
    return count;
}
