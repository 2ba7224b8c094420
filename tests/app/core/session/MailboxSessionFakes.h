// A recording view and a hand-driven clock for the mailbox session tests.
#pragma once

#include "headerlist/HeaderListModel.h"
#include "headers/FilteringHeaderExtractor.h"
#include "session/MailboxSession.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <optional>

class FakeMailboxView : public IMailboxView {
public:
    void SetStatus(const QString &text, bool) override
    {
        statuses << text;
        if (onStatus)
            onStatus(text);
    }
    void SetItemsSize(const QString &items, const QString &size) override { itemsSize = items + u' ' + size; }
    void SetDispState(TDispState state) override { states << state; }
    void EnableOpen(bool on) override { openEnabled = on; }
    void EnableClose(bool on) override { closeEnabled = on; }
    void SetCloseCaption(const QString &caption, const QString &) override { closeCaption = caption; }
    void EnableMessage(bool on) override { messageEnabled = on; }
    void SetMessageHint(const QString &) override {}
    void EnableSendMail(bool) override {}
    void Beep() override { ++beeps; }
    void SetBusy(bool) override {}
    void ShowDebugWindow() override {}
    void AddDebug(const QString &line) override { debug << line; }
    void SetHeaderRows(int rows) override { this->rows = rows; }
    void RefreshHeaders() override {}
    void HeadersDone() override { ++headersDone; }
    QString ArchiveProblem() const override { return archiveProblem; }
    void ShowProgress(int percent, qint64) override { progress << percent; }
    TConfirmAnswer Confirm(const QString &question) override
    {
        questions << question;
        return answer;
    }
    std::optional<QString> AskPassword() override { return typedPassword; }

    // The protocol lines sent, as the diagnostics show them ("> TOP 9 0").
    [[nodiscard]] QStringList sent() const
    {
        QStringList out;
        for (const QString &l : debug)
            if (l.startsWith(u"> "))
                out << l.mid(2);
        return out;
    }
    [[nodiscard]] QStringList sentStarting(const QString &prefix) const { return sent().filter(QRegularExpression(u'^' + prefix)); }

    std::function<void(const QString &)> onStatus;   // runs inside the session's call
    QStringList statuses;
    QStringList debug;
    QList<TDispState> states;
    QList<int> progress;
    QStringList questions;
    QString itemsSize;
    QString closeCaption;
    QString archiveProblem;   // what the archive of the session reports
    bool openEnabled = true;
    bool closeEnabled = false;
    bool messageEnabled = false;
    int beeps = 0;
    int rows = -1;
    int headersDone = 0;
    TConfirmAnswer answer = TConfirmAnswer::Yes;
    std::optional<QString> typedPassword;
};

// The extractor the window gives the session, with no filter rules and no blocked-domain file.
struct SessionExtraction {
    BlockedDomains blocked{[](const QString &) { return std::nullopt; }};
    HeaderFilters filters{blocked};
    FilteringHeaderExtractor extractor{filters};
};

class FakeClock : public ISessionClock {
public:
    [[nodiscard]] QDateTime Now() const override { return QDateTime::currentDateTime().addMSecs(qint64(ticks) - 1000); }
    [[nodiscard]] quint32 Ticks() const override { return ticks; }
    void advanceSecs(int s) { ticks += quint32(s) * 1000u; }
    quint32 ticks = 1000;
};

// Ticks entries for deletion as the header list does: the list shows the session's own items
// (before any sort row i shows entry i), and a row that shows no message ticks nothing. False
// when an entry could not be ticked.
inline bool TickForDeletion(MailboxSession &session, std::initializer_list<qsizetype> entries)
{
    HeaderListModel list;
    list.AttachMailItems(session.MailItems());
    list.SetColumnMap(ParseLayoutCode(QStringLiteral("FEDACB")));
    bool all = true;
    for (const qsizetype entry : entries)
        all = list.ToggleRow(int(entry)) && all;
    return all;
}
