// mailpart: the attachments dialog TPartForm, listing the decoded parts of the message shown.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QPushButton;
class QStatusBar;
class QTreeWidget;
class TMimeDecodeEx;
class IniStore;

// What the attachments dialog asks of the person; tests answer without a window.
class IPartFormPrompts {
public:
    virtual ~IPartFormPrompts() = default;
    // The chosen path, empty when the person cancelled; the dialog asks before replacing a file.
    [[nodiscard]] virtual QString ChooseSaveFile(QWidget *parent, const QString &caption,
                                                 const QString &proposed) = 0;
};

// The prompts as the save dialog.
class WidgetPartFormPrompts final : public IPartFormPrompts {
public:
    [[nodiscard]] QString ChooseSaveFile(QWidget *parent, const QString &caption,
                                         const QString &proposed) override;
};

// "Tarvolin - Attachments": one line per decoded part; View closes with Accepted and the part in
// SelOpt, Save writes the part to a file the person chooses.
class TPartForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int HelpContext = 7;

    // `saveFolder` is the preferences' save folder at program start, where the save dialog starts;
    // without `prompts` the dialog uses the real save dialog. With `store` the dialog keeps its
    // size and column widths in the window-storage section "PartForm" from one use to the next.
    TPartForm(QString saveFolder, IPartFormPrompts *prompts = nullptr, QWidget *parent = nullptr,
              IniStore *store = nullptr);
    ~TPartForm() override;

    // Fills the list from the decoder's parts; `showHtml` is whether Show HTML is checked.
    void LoadPartList(const TMimeDecodeEx &mime, bool showHtml);
    // Places the dialog 20 pixels right of and below the main window's top-left corner.
    void PlaceBeside(const QWidget &mainWindow);

    // The part number of the selected line, -1 for none.
    [[nodiscard]] int SelOpt() const { return m_selOpt; }
    // Column widths, stored with the window.
    [[nodiscard]] QList<int> ColumnWidths() const;
    void SetColumnWidths(const QList<int> &widths);

    QTreeWidget *PartList = nullptr;
    QPushButton *doView = nullptr;
    QPushButton *doSave = nullptr;
    QPushButton *doHelp = nullptr;
    QPushButton *doClose = nullptr;
    QStatusBar *Status = nullptr;

Q_SIGNALS:
    // Help was asked for; the main window opens the help file at this context.
    void helpRequested(int context);

public Q_SLOTS:
    void PartListClick();
    void PartListDblClick();
    void doViewClick();
    void doSaveClick();
    void doCloseClick();
    void doHelpClick();

    // Closing, whatever the button: the size and the column widths are stored.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setStatus(const QString &text);
    void loadStorage();
    void saveStorage();

    QString m_saveFolder;
    IPartFormPrompts *m_prompts;
    std::unique_ptr<IPartFormPrompts> m_ownPrompts;
    IniStore *m_store = nullptr;
    const TMimeDecodeEx *m_mime = nullptr;
    bool m_showHtml = false;
    int m_selOpt = -1;
};
