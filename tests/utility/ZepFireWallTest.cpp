/*
 * Drives ZepFireWallRulesAdd against FakeFirewall, a map of rules that can be set to report the
 * service stopped, to fail look-ups, to refuse changes or to throw a non-firewall exception. Each
 * test checks both the returned report text and the map afterwards. A change to the report
 * wording, or to which rules are added, kept, replaced or removed, therefore shows up here. The
 * add helper fixes the entry name, group and description, so only the path and direction vary.
 */
#include "ZepFireWall.h"

#include <QMap>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// A firewall whose rules live in a map; faults are switched on per call kind.
class FakeFirewall final : public FirewallPolicy, public FirewallRules {
public:
    bool running = true;
    bool failLookup = false;
    QString refuseChanges;     // when set, Add and Remove throw this automation error
    bool throwOther = false;   // Add throws a non-firewall exception
    QMap<QString, FirewallRule> rules;

    bool IsServiceRunning() override { return running; }
    FirewallRules &Rules() override { return *this; }
    // Throws before the map is checked, so failLookup hides even existing rules; the code under
    // test treats that throw as not found.
    std::optional<FirewallRule> Item(const QString &name) override
    {
        if (failLookup)
            throw FirewallError(u"Element not found."_s);
        if (!rules.contains(name))
            return std::nullopt;
        return rules.value(name);
    }
    void Remove(const QString &name) override
    {
        if (!refuseChanges.isEmpty())
            throw FirewallError(refuseChanges);
        rules.remove(name);
    }
    void Add(const FirewallRule &rule) override
    {
        // Checked before throwOther, so with both set the firewall error is what the caller sees.
        if (!refuseChanges.isEmpty())
            throw FirewallError(refuseChanges);
        if (throwOther)
            throw std::runtime_error("boom");
        rules.insert(rule.Name, rule);
    }
    // Seeds the map directly, bypassing Add, so refuseChanges and throwOther never block set-up;
    // the default group "Old" shows in reports which rules were left untouched.
    void put(const QString &name, const QString &app, const QString &group = u"Old"_s)
    {
        FirewallRule r;
        r.Name = name;
        r.Applicationname = app;
        r.Grouping = group;
        rules.insert(name, r);
    }
};

const QString kApp = u"/opt/tarvolin/tarvolin"_s;

QString add(FakeFirewall &fw, const QString &app, TFirewallDir dir)
{
    return ZepFireWallRulesAdd(u"Tarvolin"_s, u"Zepsys"_s, u"Tarvolin"_s, app, dir, fw);
}

} // namespace

TEST(ZepFireWall, BothDirectionsAddMissingAndKeepPresentRule)
{
    FakeFirewall fw;
    fw.put(u"Tarvolin (All-Out)"_s, kApp, u"Zepsys"_s);
    // The outbound rule already names kApp, so only the inbound rule is added; the two report
    // lines come in inbound-then-outbound order, joined by CR LF.
    EXPECT_EQ(add(fw, kApp, FirewallBoth),
              u"Firewall Rule Added: Tarvolin (All-In) for: /opt/tarvolin/tarvolin\r\n"
              "Firewall Rule Already Exists: Tarvolin (All-Out), Group: Zepsys"_s);
    const FirewallRule in = fw.rules.value(u"Tarvolin (All-In)"_s);
    EXPECT_EQ(in.Description, u"Inbound Tarvolin"_s);
    EXPECT_EQ(in.Applicationname, kApp);
    EXPECT_EQ(in.Grouping, u"Zepsys"_s);
    EXPECT_EQ(in.Direction, 1);
    // Protocol, Profiles, Action and Enabled are not set by ZepFireWallRulesAdd, so these checks
    // pin FirewallRule's own defaults.
    EXPECT_EQ(in.Protocol, 256);
    EXPECT_EQ(in.Profiles, 0x7FFFFFFF);
    EXPECT_EQ(in.Action, 1);
    EXPECT_TRUE(in.Enabled);

    // Calling again changes nothing.
    const auto before = fw.rules;
    // Same path already present: nothing is removed or added, so the key list matches the copy
    // taken before.
    EXPECT_EQ(add(fw, kApp, FirewallIn), u"Firewall Rule Already Exists: Tarvolin (All-In), Group: Zepsys"_s);
    EXPECT_EQ(fw.rules.keys(), before.keys());
}

TEST(ZepFireWall, RuleNamesAndReplacementTable)
{
    const struct {
        const char *name;
        TFirewallDir dir;
        QString existingApp;   // empty: no rule there
        QString app;
        QString ruleName, report, description;
        // 0 marks rows where the rule must be gone afterwards; otherwise it is the Direction the
        // added rule must carry.
        int direction;
    } rows[] = {
        {"out, moved program is replaced", FirewallOut, u"/old/tarvolin"_s, kApp, u"Tarvolin (All-Out)"_s,
         u"Firewall Rule Added: Tarvolin (All-Out) for: /opt/tarvolin/tarvolin"_s, u"Outbound Tarvolin"_s, 2},
        {"none, plain name", FirewallNone, {}, kApp, u"Tarvolin"_s,
         u"Firewall Rule Added: Tarvolin for: /opt/tarvolin/tarvolin"_s, u"Tarvolin"_s, 1},
        {"empty path removes", FirewallOut, kApp, {}, u"Tarvolin (All-Out)"_s,
         u"Firewall Rule Removed: Tarvolin (All-Out)"_s, {}, 0},
        {"empty path, no rule", FirewallIn, {}, {}, u"Tarvolin (All-In)"_s,
         u"Firewall Rule Not Found: Tarvolin (All-In)"_s, {}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeFirewall fw;
        // The existing rule is seeded under the very name the call will look up, pointing at
        // existingApp.
        if (!r.existingApp.isEmpty())
            fw.put(r.ruleName, r.existingApp);
        EXPECT_EQ(add(fw, r.app, r.dir), r.report);
        EXPECT_EQ(fw.rules.contains(r.ruleName), r.direction != 0);
        if (r.direction != 0) {
            EXPECT_EQ(fw.rules.value(r.ruleName).Applicationname, r.app);
            EXPECT_EQ(fw.rules.value(r.ruleName).Description, r.description);
            EXPECT_EQ(fw.rules.value(r.ruleName).Direction, r.direction);
        }
    }
}

TEST(ZepFireWall, FailuresEndUpInTheReport)
{
    FakeFirewall fw;
    fw.running = false;
    EXPECT_EQ(add(fw, kApp, FirewallOut), u"Windows Firewall Service Not Running"_s);
    // Same call through the system firewall; the test expects the service to be reported stopped
    // in the environment it runs in.
    EXPECT_EQ(ZepFireWallRulesAdd(u"Tarvolin"_s, u"Zepsys"_s, u"Tarvolin"_s, kApp, FirewallOut),
              u"Windows Firewall Service Not Running"_s);

    FakeFirewall lookupFails;
    lookupFails.failLookup = true;   // counts as not found
    EXPECT_EQ(add(lookupFails, kApp, FirewallIn), u"Firewall Rule Added: Tarvolin (All-In) for: /opt/tarvolin/tarvolin"_s);

    FakeFirewall noRights;
    noRights.put(u"Tarvolin (All-In)"_s, kApp);
    noRights.refuseChanges = u"Access is denied."_s;
    // The inbound rule needs no change, so the refusal never fires for it; the outbound Add
    // throws, and its error is appended on the line after the first report.
    EXPECT_EQ(add(noRights, kApp, FirewallBoth),
              u"Firewall Rule Already Exists: Tarvolin (All-In), Group: Old\r\nFirewall Error: Access is denied."_s);

    FakeFirewall other;
    other.throwOther = true;
    // The text starts with the exception's demangled type name.
    EXPECT_EQ(add(other, kApp, FirewallOut), u"std::runtime_error: boom"_s);
}
