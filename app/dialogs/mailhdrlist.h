// mailhdrlist: the header list MBListv: a table over HeaderListModel with the delete tick by mouse
// and Space, sorting by a column title, the mark commands, the stored columns and the list font.
#pragma once

#include "headerlist/HeaderListModel.h"
#include "MailItem.h"

#include <QFont>
#include <QTableView>

#include <functional>
#include <optional>

class QAction;
class TColsForm;

// The font dialog as the list asks for it; tests answer without a window.
class IFontChooser {
public:
    virtual ~IFontChooser() = default;
    // The chosen font, or nullopt when the person cancelled.
    [[nodiscard]] virtual std::optional<QFont> ChooseFont(QWidget *parent, const QFont &initial) = 0;
};

// The font dialog of the platform.
class WidgetFontChooser final : public IFontChooser {
public:
    [[nodiscard]] std::optional<QFont> ChooseFont(QWidget *parent, const QFont &initial) override;
};

// Ticks may change only while headers are shown.
[[nodiscard]] bool TickAllowed(TDispState state);

class THeaderListView : public QTableView {
    Q_OBJECT
public:
    // The pointer's x up to which a click lands on the tick box.
    static constexpr int TickBoxRight = 16;

    // The list starts hidden; the session shows it with the first headers.
    explicit THeaderListView(HeaderListModel &model, QWidget *parent = nullptr);

    // The main window's display state, asked before every tick.
    void SetDispStateSource(std::function<TDispState()> source) { m_dispState = std::move(source); }

    // The message number a row shows (0 for none); see HeaderListModel::GetMessNr.
    [[nodiscard]] int GetMessNr(int row) const { return m_model.GetMessNr(row); }
    // The selected rows, top to bottom.
    [[nodiscard]] QList<int> SelectedRows() const;

    // A click on a column title.
    void MBListvColumnClick(int listCol);

    // The four mark commands.
    void mmHdrDelSelClick() { markSelected(true); }
    void mmHdrDelClrClick() { markSelected(false); }
    void mmHdrDelAllClick() { m_model.MarkAll(true); }
    void mmHdrClrAllClick() { m_model.MarkAll(false); }

    // The stored layout code and widths code (the captions the window's stored properties keep),
    // and the code the columns were last built from.
    QString SaveColumns;
    QString SavedColWidths;
    QString OldSaveCols;
    // Called after the widths were stored: the window saves its stored properties and reads the
    // selected mailbox's settings again.
    std::function<void()> OnColWidthsSaved;

    void SetListViewCols();
    // Widens the date columns to the locale's date and time text in the list's font.
    void FitDateColumns();
    // Narrows the text columns so that all columns fit `width` (a first start's default widths).
    void FitToWidth(int width);
    void SaveListViewColWidths();
    // The column command: the dialog beside `mainWindow`, modal; on OK the new columns.
    void mmSelectHeadersClick(TColsForm &form, const QWidget &mainWindow);
    // The font command.
    void mmHeaderListFontClick(IFontChooser &chooser);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    [[nodiscard]] bool ticksAllowed() const;
    void applyClassWidths();
    void markSelected(bool set);

    HeaderListModel &m_model;
    std::function<TDispState()> m_dispState;
};

// The header list's six menu commands, wired to the list; the main window places them in its menus.
struct HeaderListCommands {
    QAction *mmHdrDelSel = nullptr;       // "&Set Delete Selected", Shift+Del
    QAction *mmHdrDelClr = nullptr;       // "Clear &Delete Selected", Ctrl+Del
    QAction *mmHdrDelAll = nullptr;       // "Set Delete &All"
    QAction *mmHdrClrAll = nullptr;       // "Clea&r Delete All"
    QAction *mmSelectHeaders = nullptr;   // "Select &Headers to View"
    QAction *mmHeaderListFont = nullptr;  // "&Set Header List Font"
};

// Creates the commands as children of `mainWindow`. `cols` and `fonts` must outlive them.
[[nodiscard]] HeaderListCommands CreateHeaderListCommands(THeaderListView &view, TColsForm &cols,
                                                          IFontChooser &fonts, QWidget &mainWindow);
