// FakeServFormHost: the main window's side of the mailbox dialog, over a store in a temp file.
#pragma once

#include "IniStore.h"
#include "settings/ServFormLogic.h"

#include <QString>

class FakeServFormHost : public IServFormHost {
public:
    explicit FakeServFormHost(const QString &storeFile)
        : store(storeFile)
    {
        store.Reload();
    }

    // Rebuilds the list from the store the way the main window does at start.
    void rebuild(const QString &selected) { SetServerList(GetServerList(store, selected)); }

    IniStore &ServStore() override { return store; }
    const ServerList &Servers() const override { return list; }
    QString ServListText() const override { return list.Selection; }
    void SetServerList(const ServerList &l) override { list = l; }
    void MailboxRead(const ServSettings &serv) override { ++reads; relayTo = serv.RelayTo; }
    QString HFileName() const override { return hFileName; }
    void ClearHFileName() override { hFileName.clear(); }
    QString RelayTo() const override { return relayTo; }

    IniStore store;
    ServerList list;
    QString hFileName;
    QString relayTo;
    int reads = 0;
};
