// MainFormRecheckView: the filters' recheck view of the main window (IRecheckView).
#pragma once

#include "WaitCursor.h"
#include "headers/HeaderFilters.h"

class TMainForm;
class HeaderListModel;
class QAction;

// The recheck's view of the window: the header list's rows and the status line.
class TMainFormRecheckView final : public IRecheckView {
public:
    TMainFormRecheckView(TMainForm &form, QAction *menuItem) : m_form(form), m_menuItem(menuItem) {}
    ~TMainFormRecheckView() override;

    void SetRecheckEnabled(bool enabled) override;
    void SetBusyCursor(bool busy) override;
    void ShowStatus(const QString &text) override;
    void AddDebugTime(const QString &text) override;
    void AddDebug(const QString &text) override;
    void ProcessMessages() override;
    [[nodiscard]] bool StopRequested() override;
    int MailTot() override;
    TMailItem *MailItem(int index) override;
    int RowCount() override;
    int GetMessNr(int row) override;
    void RepaintRow(int row) override;
    void RepaintList() override;

private:
    HeaderListModel &model();

    TMainForm &m_form;
    QAction *m_menuItem;
    TWaitCursor m_wait;   // shown while the work reports busy
};
