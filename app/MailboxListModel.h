// MailboxListModel: a plain list of the open mailbox's headers (tick, date, from, subject, size)
// until the full header list arrives; ticking a row marks the message for deletion.
#pragma once

#include <QAbstractTableModel>

class MailboxSession;

class MailboxListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    MailboxListModel(MailboxSession &session, QObject *parent = nullptr);

    void SetRows(int rows);
    void Refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    MailboxSession &m_session;
    int m_rows = 0;
};
