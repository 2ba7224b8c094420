// The rule matcher, CheckHeaders, the non-Latin test and the blocked-domain list.
#include "headers/HeaderFilters.h"

#include "ParseEmail.h"
#include "zepsubs4.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// A rule's text is cut to this many characters after the ":" and is trimmed afterwards, so leading
// blanks count towards the limit.
constexpr qsizetype kMaxRuleText = 999;
// Only this many characters of the tested field go into the `info` text of an include-list miss.
constexpr qsizetype kInfoFieldChars = 200;

struct HeaderWord {
    QStringView word;
    RuleField field;
};
// The word before the ":" must equal one of these exactly after trimming; since rule lines are
// lower-cased first, "Subject :" also matches.
constexpr HeaderWord kHeaderWords[] = {
    {u"to", RuleField::To},     {u"from", RuleField::From},   {u"subject", RuleField::Subject},
    {u"xto", RuleField::XTo},   {u"xfrom", RuleField::XFrom}, {u"cc", RuleField::CC},
    {u"body", RuleField::Body}, {u"header", RuleField::Header},
};

std::optional<RuleField> knownWord(QStringView word)
{
    for (const HeaderWord &w : kHeaderWords)
        if (w.word == word)
            return w.field;
    // An unknown word makes parseRule fall back to the custom header keys.
    return std::nullopt;
}

// The custom header a line tests: the last non-empty key that begins it.
RuleField customField(QStringView line, const ExtraHdrKeys &keys)
{
    // There is no break, so a later key that also begins the line wins: with keys "x-a" and
    // "x-a-b", the line "x-a-b: 5" gives Extra2.
    RuleField field = RuleField::None;
    for (int k = 0; k < 3; ++k)
        if (!keys[k].isEmpty() && line.startsWith(keys[k]))
            field = RuleField(int(RuleField::Extra1) + k);
    return field;
}

bool isComment(QStringView line)
{
    return line.startsWith(u'*');
}

FilterRule parseRule(const QString &lower, const ExtraHdrKeys &keys)
{
    FilterRule rule;
    const qsizetype colon = lower.indexOf(u':');
    // A colon of -1 (none) or 0 (nothing before it) and "*" lines give a rule that neither counts
    // nor matches.
    if (colon < 1 || isComment(lower))
        return rule;
    // This is set before the length test, so "to:ab" (two characters after the colon) counts
    // towards an include list but has field None and never matches.
    rule.counts = true;
    // The matcher needs at least three characters after the ":".
    if (lower.size() - colon - 1 < 3)
        return rule;
    const QStringView word = QStringView(lower).first(colon).trimmed();
    rule.text = QStringView(lower).sliced(colon + 1).left(kMaxRuleText).trimmed().toString();
    // A known header word takes precedence over a custom key; a line with neither gets None.
    rule.field = knownWord(word).value_or(customField(lower, keys));
    return rule;
}

QString envelope(const TMailItem &item)
{
    return item.HdrXTo + u'/' + item.HdrXFrom;
}

// Tests one rule; `tested` receives the start of the field it looked at.
bool testRule(const FilterRule &rule, const FilterFields &fields, QString &tested)
{
    tested = u"???"_s;
    if (rule.field == RuleField::None)
        return false;
    const QString &original = fields.Original(rule.field);
    // The report uses the field as received, not the lower-cased copy.
    tested = original.left(kInfoFieldChars);
    // An empty search text finds nothing; a one-character field never matches.
    return original.size() >= 2 && !rule.text.isEmpty()
        && fields.Lower(rule.field).contains(rule.text);
}

// Original returns a reference, so RuleField::None needs an empty string that outlives every call.
const QString kEmpty;

} // namespace

QString ExtractDomain(const QString &address)
{
    QString name;
    // The display name is discarded; only the bare address is searched for "@".
    const QString bare = ParseEmail(address, name).trimmed();
    const qsizetype at = bare.indexOf(u'@');
    // The domain starts after the first "@": "a@b@c" gives "b@c", and an empty bare address gives
    // an empty domain.
    return at < 0 ? bare : bare.sliced(at + 1);
}

// Each line yields one rule, blanks and comments included, and every line is counted, so HasLines
// is true even for a memo of comments only.
FilterRuleList::FilterRuleList(const QStringList &lines, const ExtraHdrKeys &keys)
    : m_lineCount(lines.size())
{
    m_rules.reserve(std::size_t(lines.size()));
    for (const QString &line : lines)
        m_rules.push_back(parseRule(line.toLower(), keys));
}

FilterFields::FilterFields(const TMailItem &item, bool atRecheck) : m_item(item), m_atRecheck(atRecheck)
{
}

bool FilterFields::Available(RuleField field) const
{
    if (field == RuleField::None)
        return false;
    // Only Body and Header are unavailable, and only at recheck.
    return !m_atRecheck || (field != RuleField::Body && field != RuleField::Header);
}

const QString &FilterFields::Original(RuleField field) const
{
    switch (field) {
    case RuleField::To: return m_item.HdrTo;
    case RuleField::From: return m_item.HdrFrom;
    case RuleField::Subject: return m_item.HdrSubject;
    case RuleField::XTo: return m_item.HdrXTo;
    case RuleField::XFrom: return m_item.HdrXFrom;
    case RuleField::CC: return m_item.HdrCC;
    case RuleField::Body: return m_item.MailPartBody;
    case RuleField::Header: return m_item.MailAllHeaders;
    case RuleField::Extra1: return m_item.HdrExtra[0];
    case RuleField::Extra2: return m_item.HdrExtra[1];
    case RuleField::Extra3: return m_item.HdrExtra[2];
    case RuleField::None: break;
    }
    return kEmpty;
}

const QString &FilterFields::Lower(RuleField field) const
{
    // The enum value is the index; kFieldCount is Extra3 + 1, so every field has a slot.
    const auto f = std::size_t(field);
    // The lower-cased copy is made once and not refreshed if the item changes later; an
    // unavailable field stays empty and unflagged.
    if (!m_lowered[f] && Available(field)) {   // an unavailable field stays empty
        m_lower[f] = LowerCased(Original(field));
        m_lowered[f] = true;
    }
    return m_lower[f];
}

bool CheckHeaders(const FilterFields &fields, const FilterRuleList *include, QString &info,
                  int &listNr, const FilterRuleList *white, const FilterRuleList *exclude)
{
    listNr = kListNone;
    info.clear();
    // Rules whose field is gone (body and header at recheck) are left out altogether.
    const auto usable = [&fields](const FilterRule &r) {
        return r.field == RuleField::None || fields.Available(r.field);
    };
    QString tested;
    // The first matching white rule passes the message at once, before the include and exclude
    // lists are looked at.
    if (white) {
        for (const FilterRule &rule : white->Rules()) {
            if (usable(rule) && testRule(rule, fields, tested)) {
                info = u"Found in White List: "_s + envelope(fields.Item()) + u" = "_s + rule.text;
                listNr = kListWhite;
                return true;
            }
        }
    }
    // Without a counting include list the message passes unless an exclude rule matches.
    bool result = true;
    if (include) {
        // An include list counts only when one of its lines is a rule at all.
        const bool counts = std::any_of(include->Rules().begin(), include->Rules().end(),
                                        [&](const FilterRule &r) { return r.counts && usable(r); });
        if (counts) {
            result = false;
            tested = u"???"_s;
            for (const FilterRule &rule : include->Rules()) {
                if (usable(rule) && testRule(rule, fields, tested)) {
                    result = true;
                    break;
                }
            }
            if (!result) {
                info = u"Not in Include List: "_s + envelope(fields.Item()) + u" = "_s + tested;
                listNr = kListInclude;
                return false;
            }
        }
    }
    // `result` is always true here, because a failed include list has already returned.
    if (exclude && result) {
        for (const FilterRule &rule : exclude->Rules()) {
            if (usable(rule) && testRule(rule, fields, tested)) {
                info = u"Found in Exclude List: "_s + envelope(fields.Item()) + u" = "_s + rule.text;
                listNr = kListExclude;
                return false;
            }
        }
    }
    return result;
}
