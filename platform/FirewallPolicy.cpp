/*
 * Supplies a firewall policy with no firewall service behind it: the service reports not running,
 * rule lookups find nothing, and adding or removing a rule throws FirewallError.
 */
#include "FirewallPolicy.h"

using namespace Qt::Literals::StringLiterals;

namespace {

class NoFirewallRules final : public FirewallRules {
public:
    std::optional<FirewallRule> Item(const QString &) override { return std::nullopt; }
    void Remove(const QString &) override { throw FirewallError(u"No Firewall Service"_s); }
    void Add(const FirewallRule &) override { throw FirewallError(u"No Firewall Service"_s); }
};

class NoFirewallPolicy final : public FirewallPolicy {
public:
    bool IsServiceRunning() override { return false; }
    // The returned reference lives as long as this policy object.
    FirewallRules &Rules() override { return m_rules; }

private:
    NoFirewallRules m_rules;
};

} // namespace

std::unique_ptr<FirewallPolicy> CreateSystemFirewallPolicy()
{
    return std::make_unique<NoFirewallPolicy>();
}
