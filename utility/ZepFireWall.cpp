/*
 * Sets up allow rules for a program through a FirewallPolicy and reports each outcome as a line of
 * text. ZepFireWallRulesAdd checks that the service runs, then picks the rule name, description
 * and direction from the TFirewallDir. It hands each rule to RuleAdder::addRule, which looks the
 * rule up and keeps, replaces, removes or adds it. Firewall errors and standard exceptions become
 * text appended after the lines already produced. With FirewallBoth, a failure on the outbound
 * rule therefore still leaves the inbound line in the report.
 */
#include "ZepFireWall.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// Direction values stored in FirewallRule; FirewallNone also uses the inbound value.
constexpr int kDirIn = 1;
constexpr int kDirOut = 2;

QString className(const std::exception &e)
{
    // __cxa_demangle allocates with malloc, hence std::free as deleter; when demangling fails the
    // raw typeid name is used, while a std::runtime_error comes out as "std::runtime_error".
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : typeid(e).name());
}

// Holds references to the group and path, so it must not outlive those strings;
// ZepFireWallRulesAdd uses it only while its own parameters are alive.
class RuleAdder {
public:
    RuleAdder(FirewallRules &rules, const QString &group, const QString &appPath)
        : m_rules(rules), m_group(group), m_appPath(appPath) {}

    // A rule for the same path is reported and left alone. A rule for another path is removed,
    // then re-added unless the path is empty. A missing rule is added, or reported as not found
    // when the path is empty. For example, an Out rule for /old/tarvolin with path
    // /opt/tarvolin/tarvolin is removed and re-added pointing at the new path.
    QString addRule(const QString &name, const QString &descr, int direction)
    {
        std::optional<FirewallRule> found;
        try {
            found = m_rules.Item(name);
        } catch (const FirewallError &) {
            found.reset();   // a failing look-up counts as not found
        }
        if (found) {
            if (found->Applicationname == m_appPath)
                return u"Firewall Rule Already Exists: "_s + name + u", Group: "_s + found->Grouping;
            // Removal comes first because the new rule reuses the same name.
            m_rules.Remove(name);
            if (m_appPath.isEmpty())
                return u"Firewall Rule Removed: "_s + name;
        } else if (m_appPath.isEmpty()) {
            return u"Firewall Rule Not Found: "_s + name;
        }
        // Only name, description, path, direction and group are set; every other field keeps
        // FirewallRule's defaults.
        FirewallRule rule;
        rule.Name = name;
        rule.Description = descr;
        rule.Applicationname = m_appPath;
        rule.Direction = direction;
        rule.Grouping = m_group;
        m_rules.Add(rule);
        return u"Firewall Rule Added: "_s + name + u" for: "_s + m_appPath;
    }

private:
    FirewallRules &m_rules;
    const QString &m_group;
    const QString &m_appPath;
};

// Appends a failure to what was already reported, on a line of its own.
void appendFailure(QString &report, const QString &text)
{
    if (!report.isEmpty())
        report += u"\r\n"_s;
    report += text;
}

} // namespace

QString ZepFireWallRulesAdd(const QString &EntryName, const QString &GroupName, const QString &Descr,
                            const QString &AppPathAndExe, TFirewallDir Direction, FirewallPolicy &policy)
{
    QString report;
    try {
        // Checked inside the try, so a firewall error from this call is reported as text too.
        if (!policy.IsServiceRunning())
            return u"Windows Firewall Service Not Running"_s;
        RuleAdder adder(policy.Rules(), GroupName, AppPathAndExe);
        switch (Direction) {
        case FirewallNone:
            report = adder.addRule(EntryName, Descr, kDirIn);
            break;
        case FirewallIn:
            report = adder.addRule(EntryName + u" (All-In)"_s, u"Inbound "_s + Descr, kDirIn);
            break;
        case FirewallOut:
            report = adder.addRule(EntryName + u" (All-Out)"_s, u"Outbound "_s + Descr, kDirOut);
            break;
        case FirewallBoth: {
            report = adder.addRule(EntryName + u" (All-In)"_s, u"Inbound "_s + Descr, kDirIn);
            // The inbound line is already in report, so if this call throws, appendFailure puts
            // the error on the line after it.
            const QString outReport = adder.addRule(EntryName + u" (All-Out)"_s, u"Outbound "_s + Descr, kDirOut);
            report += u"\r\n"_s + outReport;
            break;
        }
        }
    } catch (const FirewallError &e) {
        appendFailure(report, u"Firewall Error: "_s + e.message());
    } catch (const std::exception &e) {
        appendFailure(report, className(e) + u": "_s + QString::fromUtf8(e.what()));
    }
    return report;
}

QString ZepFireWallRulesAdd(const QString &EntryName, const QString &GroupName, const QString &Descr,
                            const QString &AppPathAndExe, TFirewallDir Direction)
{
    try {
        // Failures to create the policy become a Firewall Error text; other exceptions raised here
        // reach the caller.
        const std::unique_ptr<FirewallPolicy> policy = CreateSystemFirewallPolicy();
        return ZepFireWallRulesAdd(EntryName, GroupName, Descr, AppPathAndExe, Direction, *policy);
    } catch (const FirewallError &e) {
        return u"Firewall Error: "_s + e.message();
    }
}
