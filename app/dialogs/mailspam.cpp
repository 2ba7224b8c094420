// TSpamForm: the controls, the settings and the checks of OK.
#include "mailspam.h"

#include "CommaText.h"
#include "FullTextTip.h"
#include "headers/HeaderFilters.h"
#include "HelpKey.h"
#include "IniStore.h"
#include "MemoLines.h"
#include "MessageBoxes.h"
#include "settings/SettingsStores.h"
#include "SStatBrU.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The help context that doHelpClick sends with helpRequested.
constexpr int kHelpContext = 8;
constexpr QStringView kSpamListKey = u"SpamList";
constexpr QStringView kWhiteListKey = u"WhiteList";
// All three values are stored in the preferences section; the non-Latin flag is kept as the text
// "True" or "False".
constexpr QStringView kNonLatinKey = u"PrefNonLatin_Checked";

QPlainTextEdit *ruleMemo(QWidget *parent)
{
    auto *memo = new QPlainTextEdit(parent);
    // No wrapping keeps each filter rule on one visual line, so each line of the memo is one rule.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setToolTip(QStringList{u"Valid headers are:"_s, u"To:"_s, u"From:"_s, u"CC:"_s, u"Subject:"_s,
                                 u"XTo:"_s, u"XFrom:"_s, u"Body:  (means headers and body)"_s,
                                 u"Header: (only headers)"_s}
                         .join(u'\n'));
    return memo;
}

void setMemoLines(QPlainTextEdit *memo, const QStringList &lines)
{
    // Signals are blocked so that loading text does not fire textChanged, which would run Changed
    // and enable OK.
    const QSignalBlocker block(memo);
    memo->setPlainText(lines.join(u'\n'));
}

void setMemoColour(QPlainTextEdit *memo, const QColor &colour)
{
    // An invalid colour, such as a default QColor when SetColours was never called, leaves the
    // memo's palette alone.
    if (!colour.isValid())
        return;
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Base, colour);
    memo->setPalette(pal);
}

} // namespace

TSpamForm::TSpamForm(IniStore &store, HeaderFilters &filters, IMessageBoxes &messages, QWidget *parent)
    : QDialog(parent), m_store(store), m_filters(filters), m_messages(messages)
{
    setWindowTitle(u"Common Spam Filters"_s);
    // The controls must exist before ProcIniSpam fills them. applyToFilters then passes the loaded
    // lists on to the filters.
    buildControls();
    // At creation: the filters of the first session already use the stored lists.
    ProcIniSpam(false);
    applyToFilters();
}

TSpamForm::~TSpamForm() = default;

void TSpamForm::buildControls()
{
    auto *group = new QGroupBox(u"Spam Detection and Deletion"_s, this);
    auto *groupLayout = new QHBoxLayout(group);
    auto *spamColumn = new QVBoxLayout;
    PrefSpamList = ruleMemo(group);
    spamColumn->addWidget(new QLabel(u"Spam Detection Filters:"_s, group));
    spamColumn->addWidget(PrefSpamList);
    auto *whiteColumn = new QVBoxLayout;
    PrefWhiteList = ruleMemo(group);
    whiteColumn->addWidget(new QLabel(u"Spam White List (not really spam):"_s, group));
    whiteColumn->addWidget(PrefWhiteList);
    groupLayout->addLayout(spamColumn);
    groupLayout->addLayout(whiteColumn);

    PrefNonLatin = new QCheckBox(u"Detect Non-Latin Headers"_s, this);
    doHelp = new QPushButton(u"&Help"_s, this);
    doOK = new QPushButton(u"&OK"_s, this);
    doCancel = new QPushButton(u"&Cancel"_s, this);
    doOK->setAutoDefault(false);
    doCancel->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(PrefNonLatin);
    buttons->addStretch();
    buttons->addWidget(doHelp);
    buttons->addWidget(doOK);
    buttons->addWidget(doCancel);

    StatusBar = new TSStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    ShowFullTextTip(*StatusBar);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar);
    // A fixed border: the dialog keeps the size of its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    connect(PrefSpamList, &QPlainTextEdit::textChanged, this, &TSpamForm::Changed);
    connect(PrefWhiteList, &QPlainTextEdit::textChanged, this, &TSpamForm::Changed);
    // clicked fires only on user clicks, not on setChecked, so loading the stored flag does not
    // count as an edit.
    connect(PrefNonLatin, &QCheckBox::clicked, this, &TSpamForm::Changed);
    connect(doOK, &QPushButton::clicked, this, &TSpamForm::doOKClick);
    connect(doCancel, &QPushButton::clicked, this, &TSpamForm::doCancelClick);
    connect(doHelp, &QPushButton::clicked, this, &TSpamForm::doHelpClick);
    AddHelpKey(*this, *doHelp);
}

QStringList TSpamForm::SpamLines() const
{
    return MemoLines(PrefSpamList);
}

QStringList TSpamForm::WhiteLines() const
{
    return MemoLines(PrefWhiteList);
}

bool TSpamForm::ProcIniSpam(bool xupdate)
{
    if (xupdate) {
        m_store.WriteString(kPrefsSection, kSpamListKey, CommaTextJoin(SpamLines()));
        m_store.WriteString(kPrefsSection, kWhiteListKey, CommaTextJoin(WhiteLines()));
        m_store.WriteString(kPrefsSection, kNonLatinKey, PrefNonLatin->isChecked() ? u"True"_s : u"False"_s);
        // The result is whether the store file could be written. The values are set in the store
        // before that write is attempted.
        return m_store.UpdateFile();
    }
    // A missing key reads as an empty list. The flag is checked only for the exact text "True".
    setMemoLines(PrefSpamList, CommaTextSplit(m_store.ReadString(kPrefsSection, kSpamListKey, {})));
    setMemoLines(PrefWhiteList, CommaTextSplit(m_store.ReadString(kPrefsSection, kWhiteListKey, {})));
    PrefNonLatin->setChecked(m_store.ReadString(kPrefsSection, kNonLatinKey, u"False"_s) == u"True"_s);
    return true;
}

QString TSpamForm::TestFilters() const
{
    // Both lists are checked together; an empty result means every line passed.
    return TestFilterLines(SpamLines(), WhiteLines(), m_filters.ExtraKeys());
}

void TSpamForm::SetColours(const QColor &spam, const QColor &white)
{
    // The colours are only stored here. They take effect on the next showing.
    m_spamColour = spam;
    m_whiteColour = white;
}

void TSpamForm::PlaceBeside(const QWidget &mainWindow)
{
    move(mainWindow.pos() + QPoint(20, 20));
}

void TSpamForm::applyToFilters()
{
    m_filters.SetCommonRules(SpamLines(), WhiteLines(), PrefNonLatin->isChecked());
}

void TSpamForm::showEvent(QShowEvent *event)
{
    // Each showing: unsaved edits of an earlier showing are discarded.
    ProcIniSpam(false);
    // OK stays disabled until an edit is made, so OK cannot save a list that was just reloaded.
    doOK->setEnabled(false);
    StatusBar->clearMessage();
    setMemoColour(PrefSpamList, m_spamColour);
    setMemoColour(PrefWhiteList, m_whiteColour);
    QDialog::showEvent(event);
}

void TSpamForm::Changed()
{
    doOK->setEnabled(true);
}

void TSpamForm::selectLine(QPlainTextEdit *memo, const QString &lowerLine)
{
    // Matching uses the lowercased text of each line, so a line is found only when lowerLine is
    // lowercase. Only the first match is selected; with no match, the selection is left unchanged.
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().toLower() != lowerLine)
            continue;
        memo->setFocus();
        QTextCursor cursor(block);
        // The line and its line break.
        const int end = qMin(block.position() + block.length(), memo->document()->characterCount() - 1);
        // For the text "ab\ncd", the last block starts at 3 with length 3, but characterCount() is
        // 6. The end is therefore clamped to 5, the last valid cursor position.
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        memo->setTextCursor(cursor);
        return;
    }
}

void TSpamForm::doOKClick()
{
    StatusBar->clearMessage();
    const ExtraHdrKeys &keys = m_filters.ExtraKeys();
    QPlainTextEdit *memo = PrefSpamList;
    // The spam list is checked alone first, then the white list alone. memo follows the list being
    // checked, so selectLine searches the memo the bad line came from.
    QString bad = TestFilterLines(SpamLines(), {}, keys);
    if (bad.isEmpty()) {
        memo = PrefWhiteList;
        bad = TestFilterLines({}, WhiteLines(), keys);
    }
    if (!bad.isEmpty()) {
        StatusBar->showMessage(u"Invalid Filter Line: "_s + bad);
        // OK stays disabled until the next edit, so the same bad line cannot be submitted again
        // unchanged.
        doOK->setEnabled(false);
        m_messages.Beep();
        selectLine(memo, bad);
        return;
    }
    if (!ProcIniSpam(true)) {
        // Nothing is lost: the edits stay in the dialog and the filters keep the old rules.
        StatusBar->showMessage(u"Failed to Save Spam Filters: "_s + m_store.writeError());
        m_messages.Beep();
        return;
    }
    // The filters take the new rules only after the store has been written.
    applyToFilters();
    accept();
}

void TSpamForm::doCancelClick()
{
    // Re-reading the store discards the edits. The filters are not touched, so they keep the rules
    // that were last saved.
    ProcIniSpam(false);
    reject();
}

void TSpamForm::doHelpClick()
{
    Q_EMIT helpRequested(kHelpContext);
}
