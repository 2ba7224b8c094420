// mailpart: TPartForm, the attachments dialog.
#include "mailpart.h"

#include "FullTextTip.h"
#include "HelpKey.h"
#include "IniStore.h"
#include "MimeDec.h"
#include "TextControls.h"
#include "message/PartSaver.h"
#include "settings/SettingsStores.h"
#include "zepsubs1.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Column indices of the part list, in header-label order; ColCount is the number of columns and
// bounds every loop over widths, so a new column must go before ColCount and also needs a header
// label and a default width.
enum Column { ColPart, ColSize, ColContent, ColFileName, ColEncoding, ColCharset, ColCount };

// Key under which the column widths are kept as a comma-separated list, one entry per column, in
// the dialog's window-storage section.
constexpr QStringView kColumnWidthsKey = u"PartList_ColumnWidths";

} // namespace

TPartForm::TPartForm(QString saveFolder, IPartFormPrompts *prompts, QWidget *parent, IniStore *store)
    : QDialog(parent), m_saveFolder(std::move(saveFolder)), m_prompts(prompts), m_store(store)
{
    // Without caller prompts the dialog owns a WidgetPartFormPrompts through m_ownPrompts, so
    // m_prompts is never null afterwards; caller-supplied prompts are not owned and must outlive
    // the dialog.
    if (!m_prompts) {
        m_ownPrompts = std::make_unique<WidgetPartFormPrompts>();
        m_prompts = m_ownPrompts.get();
    }
    setObjectName(u"PartForm"_s);
    setWindowTitle(u"Tarvolin - Attachments"_s);

    PartList = new QTreeWidget(this);
    PartList->setObjectName(u"PartList"_s);
    PartList->setRootIsDecorated(false);
    PartList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PartList->setHeaderLabels({u"Part"_s, u"Size"_s, u"Content"_s, u"File Name"_s, u"Encoding"_s,
                               u"Charset"_s});
    // Default widths, one per column; loadStorage then replaces any that have a stored value
    // passing SetColumnWidths' range check.
    SetColumnWidths({40, 60, 80, 200, 80, 100});

    doView = new QPushButton(u"&View"_s, this);
    doSave = new QPushButton(u"&Save"_s, this);
    doHelp = new QPushButton(u"&Help"_s, this);
    doClose = new QPushButton(u"&Close"_s, this);
    Status = new QStatusBar(this);
    Status->setSizeGripEnabled(false);
    ShowFullTextTip(*Status);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {doView, doSave, doHelp, doClose})
        buttons->addWidget(b);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PartList);
    layout->addLayout(buttons);
    layout->addWidget(Status);
    resize(600, 260);
    // Runs after the list exists, because it resizes the dialog and sets the list's column widths.
    loadStorage();

    connect(PartList, &QTreeWidget::itemSelectionChanged, this, &TPartForm::PartListClick);
    connect(PartList, &QTreeWidget::itemDoubleClicked, this, &TPartForm::PartListDblClick);
    connect(doView, &QPushButton::clicked, this, &TPartForm::doViewClick);
    connect(doSave, &QPushButton::clicked, this, &TPartForm::doSaveClick);
    connect(doHelp, &QPushButton::clicked, this, &TPartForm::doHelpClick);
    AddHelpKey(*this, *doHelp);
    connect(doClose, &QPushButton::clicked, this, &TPartForm::doCloseClick);
    // View and Save stay disabled until PartListClick finds a single valid part selected.
    doView->setEnabled(false);
    doSave->setEnabled(false);
}

TPartForm::~TPartForm() = default;

void TPartForm::LoadPartList(const TMimeDecodeEx &mime, bool showHtml)
{
    // Only a pointer is kept: the decoder must stay alive and unchanged while the dialog is used,
    // since PartListClick and doSaveClick read its PartInfos.
    m_mime = &mime;
    m_showHtml = showHtml;
    PartList->clear();
    doView->setEnabled(false);
    doSave->setEnabled(false);
    m_selOpt = -1;
    // Only parts counted by DecParts and also present in PartInfos get a line, which keeps the
    // indexing below in range; DecParts 5 with 3 PartInfos lists parts 0 to 2.
    const int parts = std::min<qsizetype>(mime.DecParts(), qsizetype(mime.PartInfos.size()));
    for (int i = 0; i < parts; ++i) {
        const TPartInfo &p = mime.PartInfos[std::size_t(i)];
        // A part without a stream is listed with size 0.
        const qint64 size = p.PartStream ? p.PartStream->size() : 0;
        auto *line = new QTreeWidgetItem(PartList);
        // PartListClick reads this text back as the index into PartInfos, so it must stay the
        // plain part number.
        line->setText(ColPart, QString::number(i));
        // Sizes beyond INT_MAX are clamped first so the int conversion cannot wrap to a negative
        // number.
        line->setText(ColSize, IntToCStr(int(std::min<qint64>(size, INT_MAX))));
        line->setText(ColContent, UndeclaredText(p.PContentType));
        line->setText(ColFileName, BlankControls(!p.PFileName.isEmpty() ? p.PFileName : p.PName));
        line->setText(ColEncoding, UndeclaredText(p.PEncoding));
        line->setText(ColCharset, UndeclaredText(p.PCharset));
    }
    // A content type is read whole ("application/vnd...."), whatever width was kept.
    const int kept = PartList->columnWidth(ColContent);
    PartList->resizeColumnToContents(ColContent);
    // The wider of the kept and the fitted width wins: kept 80 with content needing 150 gives 150,
    // kept 200 with 150 stays 200.
    PartList->setColumnWidth(ColContent, std::max(kept, PartList->columnWidth(ColContent)));
}

void TPartForm::PlaceBeside(const QWidget &mainWindow)
{
    // Uses the frame's corner, title bar included; the dialog's size is left as it is.
    move(mainWindow.frameGeometry().topLeft() + QPoint(20, 20));
}

QList<int> TPartForm::ColumnWidths() const
{
    QList<int> widths;
    for (int c = 0; c < ColCount; ++c)
        widths << PartList->columnWidth(c);
    return widths;
}

void TPartForm::SetColumnWidths(const QList<int> &widths)
{
    // Extra entries are ignored and missing ones leave their column alone; a width of 0 or below,
    // or 10000 or more, is skipped, so a garbled stored entry that parses to 0 keeps the current
    // width.
    for (int c = 0; c < ColCount && c < widths.size(); ++c)
        if (widths[c] > 0 && widths[c] < 10000)
            PartList->setColumnWidth(c, widths[c]);
}

void TPartForm::PartListClick()
{
    // Disabled first, so every early return below leaves both buttons off.
    doView->setEnabled(false);
    doSave->setEnabled(false);
    const QList<QTreeWidgetItem *> selected = PartList->selectedItems();
    if (selected.isEmpty() || !m_mime)
        return;
    bool ok = false;
    // Only the first item of selectedItems decides the part; with several lines selected m_selOpt
    // still takes it, but View and Save stay disabled.
    const int part = selected.first()->text(ColPart).toInt(&ok);
    if (!ok || part < 0 || part >= m_mime->DecParts() || part >= int(m_mime->PartInfos.size())) {
        m_selOpt = -1;
        return;
    }
    m_selOpt = part;
    if (selected.size() != 1)
        return;
    doSave->setEnabled(true);
    const QString type = QString::fromLatin1(m_mime->PartInfos[std::size_t(part)].PContentType).toLower();
    // Lower-cased, so "Text/Plain" counts; application and image parts are viewable only with Show
    // HTML checked.
    doView->setEnabled(type.startsWith(u"text") || type == u"message/rfc822" ||
                       (m_showHtml && (type.startsWith(u"application") || type.startsWith(u"image"))));
}

void TPartForm::PartListDblClick()
{
    // Re-runs the selection check so View's state matches the clicked line; a double click on a
    // part View does not accept does nothing.
    PartListClick();
    if (doView->isEnabled())
        doViewClick();
}

void TPartForm::doViewClick()
{
    setStatus(QString());
    // Accepted tells the caller to show the part in SelOpt; done also stores the size and widths.
    done(QDialog::Accepted);
}

void TPartForm::doCloseClick()
{
    setStatus(QString());
    done(QDialog::Rejected);
}

void TPartForm::doHelpClick()
{
    Q_EMIT helpRequested(HelpContext);
}

void TPartForm::doSaveClick()
{
    setStatus(QString());
    // Same bounds as PartListClick, so without a valid selection the save dialog never opens.
    if (m_selOpt < 0 || !m_mime || m_selOpt >= m_mime->DecParts() ||
        m_selOpt >= int(m_mime->PartInfos.size()))
        return;
    const TPartInfo &p = m_mime->PartInfos[std::size_t(m_selOpt)];
    const QString name = SafePartFileName(!p.PFileName.isEmpty() ? p.PFileName : p.PName);
    // A slash is added only to a non-empty folder lacking one: "mail" becomes "mail/", while an
    // empty folder stays empty and the proposal is the bare name.
    const QString folder = m_saveFolder.isEmpty() || m_saveFolder.endsWith(u'/') ? m_saveFolder
                                                                                : m_saveFolder + u'/';
    const QString proposed = folder + name;
    const QString path = m_prompts->ChooseSaveFile(this, u"Save Attachment As"_s, proposed);
    // An empty path means the person cancelled; nothing is written and the status stays cleared.
    if (path.isEmpty())
        return;
    // A part without a stream is written as empty data; the status line then shows the path, or
    // the error text WritePartFile returned.
    const QString error = WritePartFile(path, p.PartStream ? p.PartStream->data() : QByteArray());
    setStatus(error.isEmpty() ? u"Attachment Saved to "_s + path : u"Error Saving Attachment - "_s + error);
}

void TPartForm::done(int result)
{
    // Stored before the base close, so View, Close and Escape (reject goes through done) all keep
    // the size and widths.
    saveStorage();
    QDialog::done(result);
}

void TPartForm::loadStorage()
{
    // Without a store the defaults stay and nothing is read.
    if (!m_store)
        return;
    // The place is beside the main window each time; the size is the one the person left.
    if (const auto p = ReadWindowPlacement(*m_store, kPartFormSection))
        resize(p->Width, p->Height);
    QList<int> widths;
    // A missing key gives one empty entry, which parses to 0 and is skipped by SetColumnWidths.
    for (const QString &w : m_store->ReadString(kPartFormSection, kColumnWidthsKey, {}).split(u','))
        widths << w.trimmed().toInt();
    SetColumnWidths(widths);
}

void TPartForm::saveStorage()
{
    if (!m_store)
        return;
    QStringList widths;
    for (const int w : ColumnWidths())
        widths << QString::number(w);
    m_store->WriteString(kPartFormSection, kColumnWidthsKey, widths.join(u','));
    // The position is written too, though loadStorage reads back only the size.
    const QRect g = geometry();
    (void)WriteWindowPlacement(*m_store, kPartFormSection, {g.left(), g.top(), g.width(), g.height(), false});
}

void TPartForm::showEvent(QShowEvent *event)
{
    // Clears a message left from an earlier showing, since the same dialog may be shown again.
    setStatus(QString());
    QDialog::showEvent(event);
}

void TPartForm::setStatus(const QString &text)
{
    if (text.isEmpty())
        Status->clearMessage();
    else
        Status->showMessage(text);
}
