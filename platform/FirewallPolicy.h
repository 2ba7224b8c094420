// FirewallPolicy: the system firewall's rule collection, as the firewall rule logic sees it.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

// One firewall rule, with the system's field names and codes.
struct FirewallRule {
    QString Name;
    QString Description;
    QString Applicationname;   // full path of the program the rule is for
    int Protocol = 256;        // 256: any protocol
    int Direction = 1;         // 1 inbound, 2 outbound
    bool Enabled = true;
    QString Grouping;
    int Profiles = 0x7FFFFFFF; // all profiles
    int Action = 1;            // 1: allow
};

// A failure reported by the firewall service: a refused change, no rights, a failed call.
class FirewallError : public std::exception {
public:
    explicit FirewallError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The rules of the firewall; every call may throw FirewallError.
class FirewallRules {
public:
    virtual ~FirewallRules() = default;
    [[nodiscard]] virtual std::optional<FirewallRule> Item(const QString &name) = 0;
    virtual void Remove(const QString &name) = 0;
    virtual void Add(const FirewallRule &rule) = 0;
};

// The firewall service and its rule collection; every call may throw FirewallError.
class FirewallPolicy {
public:
    virtual ~FirewallPolicy() = default;
    [[nodiscard]] virtual bool IsServiceRunning() = 0;
    [[nodiscard]] virtual FirewallRules &Rules() = 0;
};

// The system's firewall. Linux has no per-program firewall service of that kind, so this one
// reports the service as not running.
[[nodiscard]] std::unique_ptr<FirewallPolicy> CreateSystemFirewallPolicy();
