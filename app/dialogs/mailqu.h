// mailqu: the mail queue viewer TViewQuForm, which lists the waiting items of the mail queue and
// lets the user remove one.
#pragma once

#include <QWidget>

class IMailQueuePort;
class IMessageBoxes;
class IniStore;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;

// The viewer window, made on demand and freed when closed.
class TViewQuForm : public QWidget {
    Q_OBJECT
public:
    // `placement` keeps the window's placement (section "MailquForm").
    TViewQuForm(IMailQueuePort &queue, IMessageBoxes &messages, IniStore &placement, QWidget *owner);
    ~TViewQuForm() override;

    // The help section of the mail queue.
    static constexpr int HelpContext = 9;

    // Fills the list from a copy of the waiting items; leaves it as it is while the queue is stopped.
    void UpdateList();
    // Removes the selected row's item after asking (double-click, "Cancel Queue Item").
    void QuListViewDblClick();

    QTableWidget *QuListView = nullptr;
    QLabel *LabelState = nullptr;
    QPushButton *doUpdate = nullptr;
    QPushButton *doClose = nullptr;
    QMenu *PopupMenu = nullptr;

Q_SIGNALS:
    // F1: the help at `context`.
    void helpRequested(int context);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    IMailQueuePort &m_queue;
    IMessageBoxes &m_messages;
    IniStore &m_placement;
};
