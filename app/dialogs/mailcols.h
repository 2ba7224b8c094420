// mailcols: the column selection dialog TColsForm, which orders and picks the header list's columns.
#pragma once

#include "headerlist/ColumnLayout.h"

#include <QDialog>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

class TColsForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int HelpContext = 61;

    explicit TColsForm(QWidget *parent = nullptr);

    // The titles of kinds 1 to 18 (the main window's HeaderStrings).
    void SetHeaderStrings(const QStringList &titles) { m_titles = titles; }
    // The layout code the dialog starts from when shown, and the one OK chose.
    void SetSaveColumns(const QString &code) { m_saveColumns = code; }
    [[nodiscard]] const QString &SaveColumns() const { return m_saveColumns; }
    // Opens the help at a context; the main window sets it.
    void SetHelpHandler(std::function<void(int)> help) { m_help = std::move(help); }
    // Places the dialog 20 pixels right of and below the main window's top-left corner.
    void PlaceBeside(const QWidget &mainWindow);

    void BuildList(const QString &code);
    [[nodiscard]] QList<ColsLine> Lines() const;

    QListWidget *ListFields = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
    QPushButton *DefaultButton = nullptr;
    QToolButton *UpButton = nullptr;
    QToolButton *DownButton = nullptr;
    QLabel *Label1 = nullptr;

    void OKButtonClick();
    void DefaultButtonClick() { BuildList(QString()); }
    void UpButtonClick() { moveSelected(-1); }
    void DownButtonClick() { moveSelected(1); }

protected:
    void showEvent(QShowEvent *e) override;

private:
    void moveSelected(int step);

    QStringList m_titles;
    QString m_saveColumns;
    std::function<void(int)> m_help;
};
