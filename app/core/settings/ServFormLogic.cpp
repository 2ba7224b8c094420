/*
 * The mailbox dialog's save checks and its editing state, kept apart from the widgets. EditServer
 * and SetNewServer set the loading flag and fill `serv`; the caller shows it, then calls EndEdit
 * or EndNew. Until then Changed counts nothing, and the port and archive adjustments return
 * nullopt. ServUpdate checks with CheckServFields, writes with ProcIniServ and hands the rebuilt
 * list to the host. DeleteServer erases a mailbox by writing it with an empty title.
 */
#include "settings/ServFormLogic.h"

#include "IniStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// Another mailbox than `ownNumber` already carries `title`: the list finds mailboxes by title,
// so the second one could never be selected again.
bool titleTakenByOther(const ServerList &list, const QString &title, int ownNumber)
{
    // The two lists run in parallel: the title at index i belongs to the number at servtable[i].
    // Stopping at the shorter list keeps both reads in range.
    for (qsizetype i = 0; i < list.servnames.size() && i < list.servtable.size(); ++i)
        if (list.servnames[i] == title && list.servtable[i] != ownNumber)
            return true;
    return false;
}

ServCheck error(QStringView text, bool okCancel = false)
{
    return {text.toString(), okCancel};
}

} // namespace

ServCheck CheckServFields(const ServSettings &serv, const ServerList &list, int ownNumber)
{
    // Only this check offers OK and Cancel. The checks run in order, and the first one that fails
    // is the error returned.
    if (serv.ServTitle.isEmpty() || serv.ServAddr.isEmpty() || serv.ServUser.isEmpty())
        return error(servtext::kIncomplete, true);
    // An empty folder means the preferences' or the per-user folder; anything else must be an
    // existing folder given in full, never one that depends on the working directory.
    const QString dir = serv.ServMailDir.trimmed();
    // A relative folder such as "mail", or an absolute path that is not an existing folder, is
    // refused.
    if (!dir.isEmpty() && !(QDir::isAbsolutePath(dir) && QFileInfo(dir).isDir()))
        return error(servtext::kBadHdrDir);
    // Archive files go beside the saved headers: never into an unnamed folder or the root.
    if (serv.ServPop3Archive != kArchiveNone && (dir.isEmpty() || QDir::cleanPath(dir) == u"/"_s))
        return error(servtext::kNoArchiveDir);
    if (serv.ServPop3UserAuth == u"<tenant>"_s || serv.ServSmtpUserAuth == u"<tenant>"_s)
        return error(servtext::kTenant);
    // Not built with error() because this text carries the clashing title at its end.
    if (titleTakenByOther(list, serv.ServTitle, ownNumber))
        return {servtext::kDuplicateTitle.toString() + serv.ServTitle, false};
    // Only a new mailbox is limited, because it takes HighKey + 1.
    if (ownNumber == 0 && list.HighKey >= kMaxServers)
        return error(servtext::kTooMany);
    return {};
}

ServFormLogic::ServFormLogic(IServFormHost &host)
    : m_host(host)
{
}

// Fields filled during a load do not enable OK and Apply.
bool ServFormLogic::Changed()
{
    if (m_loadingFlag)
        return false;
    m_changedFlag = true;
    return true;
}

ServFormLogic::EditOutcome ServFormLogic::EditServer(ServSettings &serv)
{
    EditOutcome out;
    m_curName = m_host.ServListText();
    // A result of 0 or less means no mailbox has this title, so `serv` keeps what it held.
    const int number = m_host.Servers().GetServerKey(m_curName);
    m_loadingFlag = true;
    if (number > 0) {
        (void)ProcIniServ(m_host.ServStore(), false, number, serv);   // a read never fails
        m_host.MailboxRead(serv);
        out.Found = true;
    }
    // Compared even when nothing was read, against whatever `serv` held.
    out.TitleMatches = serv.ServTitle == m_curName;
    // ServUpdate deletes the saved-headers file only when the address or the user differs from
    // these values.
    m_oldAddr = serv.ServAddr;
    m_oldUser = serv.ServUser;
    // The first login click after the load is compared with these methods.
    m_pop3Auth = serv.ServPop3Auth;
    m_smtpAuth = serv.ServSmtpAuth;
    return out;
}

void ServFormLogic::EndEdit()
{
    m_newFlag = false;
    m_changedFlag = false;
    m_loadingFlag = false;
}

bool ServFormLogic::SetNewServer(ServSettings &serv)
{
    if (m_newFlag)
        return false;
    m_loadingFlag = true;
    m_curName.clear();
    serv.ServTitle.clear();
    serv.ServAddr.clear();
    serv.ServUser.clear();
    serv.ServPass.clear();
    serv.ServPassStoredAsToken = false;
    // These match kSecureNone: 110 for POP3 and 25 for SMTP.
    serv.ServPort = PopPortFor(kSecureNone);
    serv.ServMaxMess = 0;
    serv.ServSmtpAddr.clear();
    serv.ServSmtpPort = SmtpPortFor(kSecureNone);
    serv.ServPop3Proxy = true;
    serv.ServMailFrom.clear();
    serv.ServPopSecure = kSecureNone;
    serv.ServSmtpSecure = kSecureNone;
    serv.ServPop3Archive = kArchiveNone;
    // ServUpdate then finds no file name, so it deletes no file of the mailbox shown before, even
    // though m_oldAddr and m_oldUser still hold that mailbox's values.
    m_host.ClearHFileName();   // the headers shown before belong to another mailbox
    serv.ServMailDir.clear();
    m_pop3Auth = serv.ServPop3Auth;
    m_smtpAuth = serv.ServSmtpAuth;
    return true;
}

void ServFormLogic::EndNew()
{
    m_changedFlag = false;
    m_loadingFlag = false;
    // From here on, ServUpdate treats the mailbox as new: it passes 0 to the checks and writes to
    // HighKey + 1.
    m_newFlag = true;
}

std::optional<int> ServFormLogic::ServPopSecureChange(int popSecure) const
{
    if (m_loadingFlag)
        return std::nullopt;
    return PopPortFor(popSecure);
}

std::optional<int> ServFormLogic::ServSmtpSecureChange(int smtpSecure) const
{
    if (m_loadingFlag)
        return std::nullopt;
    return SmtpPortFor(smtpSecure);
}

std::optional<int> ServFormLogic::ServPop3ArchiveClick(int archive) const
{
    // Any archive mode other than kArchiveNone sets the count to 0. kArchiveNone leaves the count
    // as it is.
    if (m_loadingFlag || archive == kArchiveNone)
        return std::nullopt;
    return 0;
}

PasswordFieldState ServFormLogic::ServPop3AuthClick(int auth, const StoredPassword &field)
{
    // While loading, `before` is the new method itself, so loading an OAuth2 method never counts
    // as a switch away from OAuth2.
    const bool before = Pop3AuthNeedsToken(m_loadingFlag ? auth : m_pop3Auth);
    m_pop3Auth = auth;
    return PasswordFieldFor(Pop3AuthNeedsToken(auth), before, field);
}

PasswordFieldState ServFormLogic::ServSmtpAuthClick(int auth, const StoredPassword &field)
{
    const bool before = SmtpAuthNeedsToken(m_loadingFlag ? auth : m_smtpAuth);
    m_smtpAuth = auth;
    return PasswordFieldFor(SmtpAuthNeedsToken(auth), before, field);
}

ServFormLogic::UpdateOutcome ServFormLogic::ServUpdate(ServSettings &serv)
{
    UpdateOutcome out;
    // With nothing changed there is nothing to write, and the result is Done.
    if (!m_changedFlag) {
        out.Done = true;
        return out;
    }
    const ServerList &list = m_host.Servers();
    const int own = m_newFlag ? 0 : list.GetServerKey(m_curName);
    out.Check = CheckServFields(serv, list, own);
    if (!out.Check.Error.isEmpty())
        return out;
    if (!m_newFlag && own == 0) {   // the mailbox vanished from the list: nowhere to write
        out.Check = {servtext::kSaveFailed.toString() + u"No Mailbox Named "_s + m_curName, false};
        return out;
    }
    // For example, with HighKey 7 a new mailbox is written as number 8.
    const int number = m_newFlag ? list.HighKey + 1 : own;
    serv.RelayTo = m_host.RelayTo();
    IniStore &store = m_host.ServStore();
    if (!ProcIniServ(store, true, number, serv)) {
        out.Check = {servtext::kSaveFailed.toString() + store.writeError(), false};
        return out;
    }
    m_curName = serv.ServTitle;
    // m_curName was set just before, so the rebuilt list selects the title that was saved.
    m_host.SetServerList(GetServerList(store, m_curName));

    // Saved headers of another account must not be merged into this one.
    if (serv.ServAddr != m_oldAddr || serv.ServUser != m_oldUser) {
        const QString hdr = m_host.HFileName();
        if (!hdr.isEmpty() && QFile::exists(hdr))
            QFile::remove(hdr);
        // The file is removed once; a later save with the same login removes nothing.
        m_oldAddr = serv.ServAddr;
        m_oldUser = serv.ServUser;
    }
    // After its first save, a new mailbox is found by m_curName like any existing one.
    m_newFlag = false;
    m_changedFlag = false;
    out.Done = true;
    return out;
}

QString ServFormLogic::DeleteServer(ServSettings &serv)
{
    // A new mailbox has nothing in the store, so this returns an empty text.
    if (m_newFlag)
        return {};
    const int number = m_host.Servers().GetServerKey(m_curName);
    if (number < 1)
        return servtext::kSaveFailed.toString() + u"No Mailbox Named "_s + m_curName;
    serv.ServTitle.clear();
    IniStore &store = m_host.ServStore();
    if (!ProcIniServ(store, true, number, serv))   // an empty title erases the group
        return servtext::kSaveFailed.toString() + store.writeError();
    ServerList list = GetServerList(store, {});
    list.Selection.clear();
    m_host.SetServerList(list);
    m_changedFlag = false;
    return {};
}
