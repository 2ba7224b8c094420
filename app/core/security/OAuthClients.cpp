/*
 * Loads the deployment's OAuth2 client pairs from an ini file and builds an SMTP login's token
 * setup from the server's host name. ReadDeploymentOAuthClients lists the two paths in priority
 * order, ReadOAuthClients reads the first that exists, and SmtpOAuthSetupFor copies the matching
 * provider's pair into the setup.
 */
#include "security/OAuthClients.h"

#include "IniStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

OAuthClients ReadOAuthClients(const QStringList &files)
{
    OAuthClients clients;
    for (const QString &file : files) {
        if (!QFileInfo(file).isFile())
            continue;
        const IniStore ini(file);
        const auto pair = [&ini](QStringView section) {
            return OAuthClientPair{ini.ReadString(section, u"ClientId", QString()).trimmed(),
                                   ini.ReadString(section, u"ClientSecret", QString()).trimmed()};
        };
        clients.Google = pair(u"Google");
        clients.Microsoft = pair(u"Microsoft");
        // Only the first existing file is read, even when its sections are empty; a later file
        // never fills in missing values.
        break;
    }
    return clients;
}

OAuthClients ReadDeploymentOAuthClients(const QString &programDir, const QString &userDataDir)
{
    // The program folder comes first in the list, so its file wins over the per-user one.
    const QString name = kOAuthClientsFile.toString();
    return ReadOAuthClients({QDir(programDir).filePath(name), QDir(userDataDir).filePath(name)});
}

const OAuthClientPair &OAuthClientFor(const OAuthClients &clients, bool microsoft)
{
    return microsoft ? clients.Microsoft : clients.Google;
}

std::optional<SmtpOAuthSetup> SmtpOAuthSetupFor(const QString &host, const QString &user,
                                                const QString &password, const QString &tenant,
                                                const OAuthClients &clients)
{
    SmtpOAuthSetup setup;
    if (host.contains(u"gmail"_s)) {
        setup.Client = clients.Google;
    } else if (host.contains(u"office365"_s) || host.contains(u"outlook"_s)) {
        setup.Microsoft = true;
        setup.Client = clients.Microsoft;
    } else {
        return std::nullopt;
    }
    setup.UserAuth = tenant;
    setup.AccountHint = user;
    // A password longer than 32 characters is taken as a stored refresh token; a shorter one
    // leaves RefreshToken empty.
    if (password.size() > 32)
        setup.RefreshToken = password;
    return setup;
}
