// mailspam: the spam filter dialog TSpamForm, which holds the common spam rules, the white list
// and the non-Latin switch.
#pragma once

#include <QColor>
#include <QDialog>

#include <memory>

class HeaderFilters;
class IniStore;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class TSStatusBar;

// What the dialog asks of the desktop; tests answer without a window.
class ISpamFormPrompts {
public:
    virtual ~ISpamFormPrompts() = default;
    virtual void Beep() = 0;
    virtual void Help(QWidget *parent, int context) = 0;
};

// The prompts as the desktop's beep and the help file.
class WidgetSpamFormPrompts final : public ISpamFormPrompts {
public:
    void Beep() override;
    void Help(QWidget *parent, int context) override;
};

// The spam filter dialog. It lives as long as the program: the filters in force are those read
// at creation or confirmed with OK, handed to `filters` each time.
class TSpamForm : public QDialog {
    Q_OBJECT
public:
    // `store` is the general settings store (the "registry" file or tvgen.ini); without
    // `prompts` the dialog uses the desktop's.
    TSpamForm(IniStore &store, HeaderFilters &filters, ISpamFormPrompts *prompts = nullptr,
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
    std::unique_ptr<ISpamFormPrompts> m_ownPrompts;
    ISpamFormPrompts *m_prompts = nullptr;
    QColor m_spamColour, m_whiteColour;
};
