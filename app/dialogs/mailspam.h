// mailspam: the spam filter dialog TSpamForm, which holds the common spam rules, the white list
// and the non-Latin switch.
#pragma once

#include <QColor>
#include <QDialog>

class HeaderFilters;
class IMessageBoxes;
class IniStore;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class TSStatusBar;

// The spam filter dialog. It lives as long as the program: the filters in force are those read
// at creation or confirmed with OK, handed to `filters` each time.
class TSpamForm : public QDialog {
    Q_OBJECT
public:
    // `store` is the general settings store (the "registry" file or tvgen.ini).
    TSpamForm(IniStore &store, HeaderFilters &filters, IMessageBoxes &messages,
              QWidget *parent = nullptr);
    ~TSpamForm() override;

    // Reads (false) or writes (true) "SpamList", "WhiteList" and "PrefNonLatin_Checked" of
    // section "Prefs"; writing saves the file. False when the file could not be written.
    bool ProcIniSpam(bool xupdate);

    // The first invalid line of the spam list, else of the white list, lower-cased; empty
    // when every line is valid.
    [[nodiscard]] QString TestFilters() const;

    // The memo colours of FormShow: the preferences' spam and white colours.
    void SetColours(const QColor &spam, const QColor &white);
    // Places the dialog 20 pixels right of and below the main window's top-left corner.
    void PlaceBeside(const QWidget &mainWindow);

    [[nodiscard]] QStringList SpamLines() const;
    [[nodiscard]] QStringList WhiteLines() const;

    QPlainTextEdit *PrefSpamList = nullptr;
    QPlainTextEdit *PrefWhiteList = nullptr;
    QCheckBox *PrefNonLatin = nullptr;
    QPushButton *doHelp = nullptr;
    QPushButton *doOK = nullptr;
    QPushButton *doCancel = nullptr;
    TSStatusBar *StatusBar = nullptr;

Q_SIGNALS:
    // Help was asked for; the main window opens the help file at this context.
    void helpRequested(int context);

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void Changed();
    void doOKClick();
    void doCancelClick();
    void doHelpClick();

private:
    void buildControls();
    void applyToFilters();
    void selectLine(QPlainTextEdit *memo, const QString &lowerLine);

    IniStore &m_store;
    HeaderFilters &m_filters;
    IMessageBoxes &m_messages;
    QColor m_spamColour, m_whiteColour;
};
