/*
 * Table model over the session's mail items, with delete tick, date, from, subject and size
 * columns. The row count is the smaller of the count given to SetRows and the session's item
 * count, so rows the session does not hold yet never show. SetRows resets the view, and Refresh
 * repaints cells without a reset. Ticking a Delete cell passes the flag to the session and
 * repaints that one cell.
 */
#include "MailboxListModel.h"

#include "MailboxSession.h"
#include "zepsubs1.h"

using namespace Qt::Literals::StringLiterals;

namespace {
enum Column { ColDelete, ColDate, ColFrom, ColSubject, ColSize, ColCount };
}

MailboxListModel::MailboxListModel(MailboxSession &session, QObject *parent)
    : QAbstractTableModel(parent), m_session(session)
{
}

void MailboxListModel::SetRows(int rows)
{
    beginResetModel();
    // A negative count becomes zero, so rowCount never goes below zero.
    m_rows = qMax(0, rows);
    endResetModel();
}

void MailboxListModel::Refresh()
{
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, ColCount - 1));
}

int MailboxListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return qMin(m_rows, int(m_session.MailItems().size()));
}

int MailboxListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

QVariant MailboxListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TMailItem &item = m_session.MailItems()[size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == ColDelete)
        return item.DeleteFlag ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::BackgroundRole)
        return item.BackColour.isValid() ? QVariant(item.BackColour) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColDelete:
        // The state is clamped to 0..MStateCount-1 before indexing LitMState, so an out-of-range
        // value shows the nearest end's text.
        return item.MState == MStateNone ? QString() : LitMState[size_t(qBound(0, int(item.MState), MStateCount - 1))];
    case ColDate: {
        // A date that starts with '[' is shown as stored, without parsing.
        if (item.HdrDate.startsWith(u'['))
            return item.HdrDate;
        // HdrDate is read as yyyyMMdd, one separator, then hhmmss, so "20221121 143005" shows as
        // the locale's short date and time. An unreadable time gives QTime(), which QDateTime
        // takes as midnight, and an unreadable date shows the raw text.
        const QDate d = QDate::fromString(item.HdrDate.left(8), u"yyyyMMdd"_s);
        const QTime t = QTime::fromString(item.HdrDate.mid(9, 6), u"hhmmss"_s);
        return d.isValid() ? QLocale().toString(QDateTime(d, t.isValid() ? t : QTime()), QLocale::ShortFormat)
                           : item.HdrDate;
    }
    case ColFrom: return item.HdrFrom;
    case ColSubject: return item.HdrSubject;
    case ColSize: return IntToCStr(item.HdrSize);
    default: return {};
    }
}

bool MailboxListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != ColDelete || role != Qt::CheckStateRole || index.row() >= rowCount())
        return false;
    // Qt::Checked sets the flag; any other state, partial included, clears it.
    m_session.SetDeleteFlag(index.row(), value.toInt() == Qt::Checked);
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags MailboxListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == ColDelete)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant MailboxListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const titles[] = {"Delete", "Date", "From", "Subject", "Size"};
    return section >= 0 && section < ColCount ? QString::fromLatin1(titles[section]) : QVariant();
}
