// ZepFireWall: adds, replaces or removes the firewall's allow rules for a program.
#pragma once

#include "FirewallPolicy.h"

#include <QString>

// Which rules ZepFireWallRulesAdd handles.
enum TFirewallDir {
    FirewallNone,   // the entry name and description as given, inbound
    FirewallIn,     // entry name + " (All-In)", "Inbound " + description
    FirewallOut,    // entry name + " (All-Out)", "Outbound " + description
    FirewallBoth,   // the inbound rule, then the outbound rule
};

// Makes the named rule(s) allow `AppPathAndExe`: adds a missing rule, leaves one for the same
// path, replaces one for another path; an empty path removes the rule. Returns one report line
// per rule handled (joined by CR LF), or an error text; raises nothing for firewall failures.
[[nodiscard]] QString ZepFireWallRulesAdd(const QString &EntryName, const QString &GroupName,
                                          const QString &Descr, const QString &AppPathAndExe,
                                          TFirewallDir Direction);
// The same against a given firewall.
[[nodiscard]] QString ZepFireWallRulesAdd(const QString &EntryName, const QString &GroupName,
                                          const QString &Descr, const QString &AppPathAndExe,
                                          TFirewallDir Direction, FirewallPolicy &policy);
