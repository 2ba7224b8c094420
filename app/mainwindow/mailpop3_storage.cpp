// TMainForm: window storage. The main window keeps its placement, the header list's layout code,
// column widths and font, the checked display format and the selected mailbox in the
// window-storage section "Main", so what the user arranged survives a restart.
#include "mainwindow/mailpop3.h"

#include "headerlist/ColumnLayout.h"
#include "IniStore.h"
#include "settings/SettingsStores.h"
#include "mailhdrlist.h"

#include <QAction>
#include <QComboBox>
#include <QFont>
#include <QHeaderView>
#include <QStyle>
#include <QTimer>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QStringView kSaveColumnsKey = u"SaveColumns_Caption";
constexpr QStringView kSavedColWidthsKey = u"SavedColWidths_Caption";
constexpr QStringView kListFontKey = u"MBListv_Font";
constexpr QStringView kServListKey = u"ServList_Text";
constexpr std::array<const char16_t *, 4> kFormats = {u"mShowRaw", u"mShowSimple", u"mShowDecoded",
                                                      u"mShowHTML"};

QString checkedKey(const char16_t *name)
{
    return QString::fromUtf16(name) + u"_Checked"_s;
}

} // namespace

QString TMainForm::StoredServListText() const
{
    if (!m_stores)
        return {};
    return m_stores->WindowStore(kMainWindowSection).ReadString(kMainWindowSection, kServListKey, {});
}

void TMainForm::LoadWindowStorage()
{
    if (!m_stores)
        return;
    const IniStore &store = m_stores->WindowStore(kMainWindowSection);
    const QStringView section = kMainWindowSection;

    // "Show Raw" is the format of a first start; a stored choice (none checked included) wins.
    bool anyStored = false;
    for (const char16_t *name : kFormats)
        anyStored = anyStored || store.ValueExists(section, checkedKey(name));
    for (const char16_t *name : kFormats) {
        QAction *format = findChild<QAction *>(QString::fromUtf16(name));
        if (!format)
            continue;
        const bool raw = QStringView(name) == u"mShowRaw";
        format->setChecked(anyStored ? store.ReadBool(section, checkedKey(name), false) : raw);
    }

    if (!store.ValueExists(section, kSavedColWidthsKey)) {
        // A first start: the default columns fit the window once it is laid out.
        // Room is kept for the vertical scroll bar that a full list brings.
        QTimer::singleShot(0, this, [this] {
            MBListv->FitToWidth(MBListv->viewport()->width() - MBListv->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        });
    }
    const QString code = store.ReadString(section, kSaveColumnsKey, {});
    if (!code.isEmpty()) {
        MBListv->SaveColumns = code;
        MBListv->SavedColWidths = store.ReadString(section, kSavedColWidthsKey, {});
        // The stored columns are the ones the list had: only titles and widths are restored.
        MBListv->OldSaveCols = NormalLayoutCode(code);
        MBListv->SetListViewCols();
    }

    QFont font;
    const QString fontText = store.ReadString(section, kListFontKey, {});
    if (!fontText.isEmpty() && font.fromString(fontText)) {
        MBListv->setFont(font);
        MBListv->verticalHeader()->setDefaultSectionSize(MBListv->fontMetrics().height() + 4);
        MBListv->FitDateColumns();
    }
}

void TMainForm::SaveWindowStorage()
{
    if (!m_stores)
        return;
    IniStore &store = m_stores->WindowStore(kMainWindowSection);
    const QStringView section = kMainWindowSection;
    store.WriteString(section, kSaveColumnsKey, MBListv->SaveColumns);
    store.WriteString(section, kSavedColWidthsKey, MBListv->SavedColWidths);
    store.WriteString(section, kListFontKey, MBListv->font().toString());
    store.WriteString(section, kServListKey, ServList->currentText());
    for (const char16_t *name : kFormats)
        if (const QAction *format = findChild<QAction *>(QString::fromUtf16(name)))
            store.WriteBool(section, checkedKey(name), format->isChecked());
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    if (!WriteWindowPlacement(store, section, {g.left(), g.top(), g.width(), g.height(), isMaximized()}))
        AddDebugTime(u"Failed to Save Window Settings: "_s + store.writeError());
}

void TMainForm::SaveColumnWidths()
{
    if (MBListv)
        MBListv->SaveListViewColWidths();   // stores the widths, then the whole window
}
