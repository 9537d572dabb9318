// Dialogs from templates over QDialog: the dialog contract's Qt half.
#include "platform/dialog.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QStyle>
#include <QTimerEvent>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <sstream>

#include "platform/qt/qt_window.h"

namespace vantrel {

// Builds Qt widgets from a dialog template and gives the dialog code calls that reach them by
// control id. Clicks, edits, timers and menu entries arrive as Qt signals or events and go on
// through Self() to the dialog's handlers, while list rows are pulled from a row source by the
// list's model. DoModal sets the order: OnInitDialog, saved layout, event loop, layout saved,
// handle destroyed. AllowResize records the geometry that resizeEvent and RestoreLayout measure
// from, so it belongs before the window changes size.
QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Rounds the mean width of the 52 letters to the nearest pixel in integers: 312 pixels give
    // (12 + 1) / 2 = 6, and 338 give (13 + 1) / 2 = 7, where the true mean is 6.5.
    const int average = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return DialogBaseUnits{average, metrics.height()};
}

QIcon LoadAppIcon() {
    // The theme's PNGs, built into the program (ui/resources/CMakeLists.txt), up to the sizes a
    // window's icon is drawn at: title bars, task bars and switchers, twice over on a HiDPI screen.
    // Launchers take the 256-pixel picture from the installed theme by the desktop entry; here it
    // would be decoded and sent to the display at every start, for a fifth of the window's
    // time to first show.
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128}) {
        const QString name = QString::number(size);
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/vantrel.png").arg(name), QSize(size, size));
    }
    return icon;
}

namespace {

QKeySequence KeysOf(MenuShortcut shortcut) {
    switch (shortcut) {
        case MenuShortcut::Copy:
            return QKeySequence::Copy;
        case MenuShortcut::Help:
            return QKeySequence(Qt::Key_F1);
        case MenuShortcut::None:
            break;
    }
    // An empty sequence leaves the action without a key. eventFilter tests for it before reading a
    // shortcut's first combination.
    return {};
}

// The list view's model: a window onto the dialog's row source, holding no row itself. It keeps
// the count it last announced, so that the view never reads a row it has not been told of.
class SourceListModel : public QAbstractTableModel {
  public:
    explicit SourceListModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Returns the announced count, not the source's present one. A valid parent is a row, and rows
    // of this flat table have no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
    }
    // Cell text is fetched from the source at each request and not cached, so a changed value
    // shows as soon as the view asks again; Updated() makes it ask.
    QVariant data(const QModelIndex& index, int role) const override {
        if (m_source == nullptr || !index.isValid()) return {};
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(m_source->CellText(index.row(), index.column()));
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (m_source == nullptr || !index.isValid()) return Qt::NoItemFlags;
        // Not enabled is what draws it grey and keeps it out of every selection.
        if (m_source->RowGreyed(index.row())) return Qt::ItemNeverHasChildren;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= static_cast<int>(m_headings.size())) {
            return {};
        }
        return m_headings[static_cast<std::size_t>(section)];
    }

    // The column count follows from the headings, so they change inside a model reset. The reset
    // also drops the view's selection.
    void SetHeadings(std::span<const char* const> headings) {
        beginResetModel();
        m_headings.clear();
        for (const char* heading : headings) m_headings.push_back(QString::fromUtf8(heading));
        endResetModel();
    }
    // The source is borrowed: it has to outlive its use here or be replaced first. Null is allowed
    // and leaves the list with no rows.
    void SetSource(const ListRowSource* source) {
        m_source = source;
        Reset();
    }
    // Call it after the source has gained the rows, because the view may read them as soon as
    // endInsertRows runs. Qt takes an inclusive range: first 5 and count 3 announce rows 5 to 7.
    void Inserted(int first, int count) {
        if (count <= 0) return;
        beginInsertRows(QModelIndex(), first, first + count - 1);
        m_rows += count;
        endInsertRows();
    }
    // Takes the count anew from the source, for changes that are not plain insertions, such as
    // removed rows. The view forgets its selection, so a caller that wants to keep it must select
    // the rows again.
    void Reset() {
        beginResetModel();
        m_rows = m_source != nullptr ? m_source->RowCount() : 0;
        endResetModel();
    }
    // For changed cell contents with the same number of rows; the selection stays. With 10 rows
    // and 4 columns the range runs from (0, 0) to (9, 3). Without rows or headings there is no
    // last cell to name, hence the early return.
    void Updated() {
        if (m_rows == 0 || m_headings.empty()) return;
        emit dataChanged(index(0, 0), index(m_rows - 1, static_cast<int>(m_headings.size()) - 1));
    }

  private:
    const ListRowSource* m_source = nullptr;
    std::vector<QString> m_headings;
    int m_rows = 0;
};

// Gives null for a null list as well as for a list with another model, so callers can pass an
// Item() result straight in and check once.
SourceListModel* ListModel(QTreeView* list) {
    return list != nullptr ? dynamic_cast<SourceListModel*>(list->model()) : nullptr;
}

}  // namespace

template <class Widget>
Widget* ControlCast(QWidget* control) {
    return dynamic_cast<Widget*>(control);
}
// The template's body is visible in this file only, so a control type cast from another file needs
// its instantiation here, or the program does not link.
template ButtonControl* ControlCast<ButtonControl>(QWidget*);
template CheckControl* ControlCast<CheckControl>(QWidget*);
template EditControl* ControlCast<EditControl>(QWidget*);
template IpControl* ControlCast<IpControl>(QWidget*);
template ListControl* ControlCast<ListControl>(QWidget*);
template ProgressControl* ControlCast<ProgressControl>(QWidget*);

// ---- The Qt window --------------------------------------------------------------------------

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_baseUnits(BaseUnitsOf(DialogFont())) {
    // Set before the controls are made, as they inherit it. The base units come from the same
    // font, which keeps the texts in step with the pixel sizes worked out from the template.
    setFont(DialogFont());
    setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    // With base units of 6 by 13, a template of 200 by 100 units becomes (1200 + 2) / 4 = 300 by
    // (1300 + 4) / 8 = 163 pixels. The size stays fixed unless AllowResize lifts the limit.
    setFixedSize(m_baseUnits.ToPixelsX(dialogTemplate.width),
                 m_baseUnits.ToPixelsY(dialogTemplate.height));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls(dialogTemplate);
    // Registered last: the handle is what other threads post to, so the controls exist before a
    // message can be queued.
    m_hWnd = RegisterWindow(this, std::make_shared<QtMessageDispatcher>());
}

// The cast holds only for an object that really is a CDialog, so a DialogWindow must not be
// created on its own. The signal handlers call Self() when they fire, not while this base is still
// being constructed.
CDialog& DialogWindow::Self() { return static_cast<CDialog&>(*this); }

void DialogWindow::DestroyWindowHandle() {
    if (m_hWnd == 0) return;
    // From here on posts are dropped and waiting senders return: nothing reaches this window.
    Self().DetachHandle();
    // Runs at most once, since DetachHandle has set the handle to 0 and a second call returns at
    // the top. The destructor calls DetachHandle alone, so a dialog destroyed without DoModal
    // having finished gets no OnDestroy.
    Self().OnDestroy();
}

void DialogWindow::CreateControls(const DialogTemplate& dialogTemplate) {
    QWidget* previous = nullptr;
    for (const DialogControl& c : dialogTemplate.controls) {
        const QString text = QString::fromUtf8(c.text ? c.text : "");
        const int id = c.id;
        QWidget* widget = nullptr;
        switch (c.kind) {
            case ControlKind::PushButton:
            case ControlKind::DefPushButton: {
                auto* button = new QPushButton(text, this);
                button->setDefault(c.kind == ControlKind::DefPushButton);
                // An OK or Cancel button calls its own handler first and then OnCommand with the
                // same id, even if that handler has just ended the dialog. The id is captured by
                // value because the table entry's loop variable is gone by the time of a click.
                QObject::connect(button, &QPushButton::clicked, this, [this, id] {
                    if (id == IDOK) Self().OnOK();
                    if (id == IDCANCEL) Self().OnCancel();
                    Self().OnCommand(id);
                });
                widget = button;
                break;
            }
            case ControlKind::ListView: {
                auto* list = new QTreeView(this);
                // The view does not own its model; the list as parent is what deletes it.
                list->setModel(new SourceListModel(list));
                list->setRootIsDecorated(false);
                list->setItemsExpandable(false);
                // Lets the view work out row positions from one row's height instead of asking for
                // the text of every row, which matters with a source that is read on demand.
                list->setUniformRowHeights(true);
                list->setSelectionMode(QAbstractItemView::ExtendedSelection);
                list->setSelectionBehavior(QAbstractItemView::SelectRows);
                list->setSortingEnabled(false);
                // A heading click is the dialog's to sort by; the view never sorts by itself.
                list->header()->setSectionsClickable(true);
                list->header()->setSortIndicatorShown(false);
                list->header()->setSectionsMovable(false);
                list->header()->setStretchLastSection(false);
                list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                QObject::connect(list->header(), &QHeaderView::sectionClicked, this,
                                 [this, id](int column) { Self().OnListHeaderClick(id, column); });
                list->setTextElideMode(Qt::ElideRight);
                // The list would copy its current cell on Ctrl+C by itself: the window's menu
                // keys go to the window.
                list->installEventFilter(this);
                // Its tooltips: the whole text of a cut cell.
                list->viewport()->installEventFilter(this);
                // The first list of the template is the one that takes the room of a larger
                // window, and the one whose column widths are saved.
                if (m_growingList == nullptr) m_growingList = list;
                widget = list;
                break;
            }
            case ControlKind::StaticText: {
                auto* label = new QLabel(text, this);
                // Texts come from devices and users too: never read as markup.
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                widget = label;
                break;
            }
            case ControlKind::StaticIcon: {
                auto* icon = new QLabel(this);
                icon->setScaledContents(true);
                widget = icon;
                break;
            }
            case ControlKind::ProgressBar: {
                auto* bar = new QProgressBar(this);
                bar->setRange(0, 100);
                bar->setValue(0);
                bar->setTextVisible(false);
                widget = bar;
                break;
            }
            case ControlKind::EditText: {
                auto* edit = new QLineEdit(text, this);
                // textChanged fires for text set by the program as well as typed text, so
                // OnEditChange must cope with being called from the dialog's own updates. The
                // initial text is set before the connection and is not reported.
                QObject::connect(edit, &QLineEdit::textChanged, this,
                                 [this, id] { Self().OnEditChange(id); });
                if (c.style & STYLE_CLEAR_ON_ESCAPE) m_clearOnEscape.push_back(edit);
                if (c.style & STYLE_NUMBER) {
                    // The pattern also matches the empty string, so the field can be cleared while
                    // typing.
                    edit->setValidator(new QRegularExpressionValidator(
                        QRegularExpression(QStringLiteral("[0-9]*")), edit));
                }
                widget = edit;
                break;
            }
            case ControlKind::IpAddress:
                widget = new IpAddressEdit(this);
                break;
            case ControlKind::CheckBox: {
                auto* box = new QCheckBox(text, this);
                // clicked comes from the user's action only: setting the box from code does not
                // call OnCommand.
                QObject::connect(box, &QCheckBox::clicked, this,
                                 [this, id] { Self().OnCommand(id); });
                widget = box;
                break;
            }
        }
        widget->setGeometry(m_baseUnits.ToPixelsX(c.x), m_baseUnits.ToPixelsY(c.y),
                            m_baseUnits.ToPixelsX(c.width), m_baseUnits.ToPixelsY(c.height));
        // The picture is chosen by the label's size, so this has to follow setGeometry.
        if (c.kind == ControlKind::StaticIcon) {
            static_cast<QLabel*>(widget)->setPixmap(LoadAppIcon().pixmap(widget->size()));
        }
        if (c.style & STYLE_DISABLED) widget->setEnabled(false);
        // Chains each tab stop to the one before it, which makes the tab order follow the order of
        // the table. The first has no predecessor and only starts the chain.
        if (c.style & STYLE_TABSTOP) {
            if (previous != nullptr) QWidget::setTabOrder(previous, widget);
            previous = widget;
        } else if (c.kind != ControlKind::PushButton && c.kind != ControlKind::DefPushButton &&
                   c.kind != ControlKind::ListView && c.kind != ControlKind::EditText &&
                   c.kind != ControlKind::IpAddress && c.kind != ControlKind::CheckBox) {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        // Controls with id -1 stay out of the map but are still children of the window, which is
        // how AllowResize finds them. If an id occurs twice, the later control replaces the
        // earlier one in lookups.
        if (c.id >= 0) m_controls[c.id] = widget;
    }
}

// Null for an id the template does not hold. The id-based calls below rely on that to do nothing
// for an unknown control.
QWidget* DialogWindow::GetDlgItem(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// Qt's own ways of finishing a dialog, such as the close button's reject, become OnOK and
// OnCancel, so the handlers decide whether the window goes. EndDialog uses done(), which does not
// come back through these overrides, so ending the dialog from a handler does not recurse.
void DialogWindow::accept() { Self().OnOK(); }
void DialogWindow::reject() { Self().OnCancel(); }

void DialogWindow::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == event->timerId()) {
            // The return right after the handler matters: OnTimer may set or kill timers, which
            // changes m_timers under the loop.
            Self().OnTimer(id);
            return;
        }
    }
    // Timers that are not in the map belong to Qt's own code and have to reach the base class.
    QDialog::timerEvent(event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Linux window managers offer no application system menu: its entries show here.
    if (m_systemMenu.empty()) return;
    // Called before the menu is built, so that the dialog can grey entries with EnableMenuEntry. A
    // disabled action loses its shortcut too, which is why the entries are enabled again once exec
    // has returned.
    Self().OnContextMenu();
    QMenu menu(this);
    for (const auto& [id, action] : m_systemMenu) menu.addAction(action);
    menu.exec(event->globalPos());
    // The keys work whatever the menu showed last.
    for (const auto& [id, action] : m_systemMenu) action->setEnabled(true);
}

namespace {

// A cell's text between the margins the view draws it within, as QTreeView measures them.
int CellTextMargins(const QWidget* list) {
    // Covers both sides together: a frame margin of 2 pixels gives 2 * (2 + 1) = 6.
    return 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
}

// Reads up to the first thing that is not a number: "640 480 0" gives three values, "640 x" gives
// one, and a setting never written gives none. Callers check the count before they use the values.
std::vector<int> NumbersIn(const std::string& text) {
    std::vector<int> numbers;
    std::istringstream in(text);
    for (int n = 0; in >> n;) numbers.push_back(n);
    return numbers;
}

// PixelPlace has exclusive right and bottom edges, QRect inclusive ones. A place from left 10 to
// right 110 becomes a QRect from 10 to 109, 100 pixels wide; PlaceOf adds the pixel back.
QRect RectOf(const PixelPlace& p) {
    return QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
}

PixelPlace PlaceOf(const QRect& r) { return {r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

}  // namespace

bool DialogWindow::ShowCutCellTip(QTreeView* list, QEvent* event) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = list->indexAt(help->pos());
    // Off the rows the index is invalid and the text empty, so the branch below hides the tip
    // whatever the width comes to.
    const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
    // A cell 100 pixels wide with margins of 6 has room for 94: text of 94 pixels or less is shown
    // whole and gets no tip.
    const int room = list->visualRect(index).width() - CellTextMargins(list);
    if (text.isEmpty() || list->fontMetrics().horizontalAdvance(text) <= room) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // The cell's rectangle ties the tip to the cell, so it goes when the pointer moves to
        // another one.
        QToolTip::showText(help->globalPos(), text, list->viewport(), list->visualRect(index));
    }
    return true;
}

void DialogWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Also lets through the resizes that happen before AllowResize, when no places have been
    // recorded.
    if (!m_resizable || m_growingList == nullptr) return;
    // The growth is measured from the opened size and applied to the opened places, not to the
    // current ones. Repeated resizing therefore adds up no error, and returning to the opened size
    // restores the template's layout exactly.
    const int dx = std::max(0, width() - m_openedSize.width());
    const int dy = std::max(0, height() - m_openedSize.height());
    // The list's opened place is looked up first because GrownPlace needs it for every control,
    // including those that precede the list.
    PixelPlace list{};
    for (const auto& [widget, place] : m_openedPlaces) {
        if (widget == m_growingList) list = PlaceOf(place);
    }
    for (const auto& [widget, place] : m_openedPlaces) {
        widget->setGeometry(RectOf(GrownPlace(PlaceOf(place), list, dx, dy)));
    }
}

// Runs after OnInitDialog, so the key, AllowResize and the list's headings must be set by then for
// the saved values to apply.
void DialogWindow::RestoreLayout() {
    if (m_layoutKey.empty()) return;
    const std::vector<int> size = NumbersIn(ReadSetting(m_layoutKey + "/size"));
    if (m_resizable && size.size() == 3) {
        // A saved size below the opened one is raised to it. "900 600 1" opens maximised and keeps
        // 900 by 600 as the size to return to, provided the template is no larger.
        resize(std::max(size[0], m_openedSize.width()), std::max(size[1], m_openedSize.height()));
        if (size[2] != 0) setWindowState(windowState() | Qt::WindowMaximized);
    }
    if (m_growingList == nullptr) return;
    const std::vector<int> widths = NumbersIn(ReadSetting(m_layoutKey + "/columns"));
    QHeaderView* header = m_growingList->header();
    // Widths saved for another number of columns are dropped as a whole, since they could not be
    // matched to the present headings.
    if (static_cast<int>(widths.size()) != header->count()) return;
    // A stretched last column takes the width it is given as its least: it gets only the room
    // the others leave, or a window opened smaller than it closed would scroll sideways.
    const int restored = header->count() - (header->stretchLastSection() ? 1 : 0);
    for (int column = 0; column < restored; ++column) {
        if (widths[static_cast<std::size_t>(column)] > 0) {
            header->resizeSection(column, widths[static_cast<std::size_t>(column)]);
        }
    }
}

void DialogWindow::SaveLayout() const {
    if (m_layoutKey.empty()) return;
    if (m_resizable) {
        // While maximised, size() would be the screen's; the normal geometry keeps the size the
        // window returns to. The third number records the maximised state.
        const QSize normal = isMaximized() ? normalGeometry().size() : size();
        WriteSetting(m_layoutKey + "/size", std::to_string(normal.width()) + " " +
                                                std::to_string(normal.height()) + " " +
                                                (isMaximized() ? "1" : "0"));
    }
    if (m_growingList == nullptr) return;
    std::string widths;
    // Writes a width for every column, the stretched last one included, because RestoreLayout
    // compares the number of values with the column count.
    for (int column = 0; column < m_growingList->header()->count(); ++column) {
        if (!widths.empty()) widths += ' ';
        widths += std::to_string(m_growingList->header()->sectionSize(column));
    }
    WriteSetting(m_layoutKey + "/columns", widths);
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // Tooltip events arrive at the viewport, whose parent is the list. For an event at the
        // list itself the parent is the dialog, the cast gives null, and the event goes on to the
        // base class.
        auto* list = qobject_cast<QTreeView*>(watched->parent());
        if (list != nullptr && watched == list->viewport()) return ShowCutCellTip(list, event);
    }
    if (event->type() == QEvent::KeyPress && qobject_cast<QTreeView*>(watched) != nullptr) {
        auto* key = static_cast<QKeyEvent*>(event);
        for (const auto& [id, action] : m_systemMenu) {
            // Returning true after the trigger keeps the key from the list, so its built-in copy
            // does not run as well. Actions without a shortcut are passed over, as an empty
            // sequence has no first combination.
            if (!action->shortcut().isEmpty() && key->keyCombination() == action->shortcut()[0]) {
                action->trigger();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && m_returnEdit != nullptr &&
        focusWidget() == m_returnEdit) {
        // Not the default button: the last one clicked would be it, and start its job again.
        m_returnList->setFocus(Qt::OtherFocusReason);
        const QModelIndex first = m_returnList->model()->index(0, 0);
        if (first.isValid()) {
            // An existing selection is left alone and only the current row moves to the top. With
            // nothing selected the first row is selected too, so the arrow keys and the selection
            // start from the same place.
            const bool none = !m_returnList->selectionModel()->hasSelection();
            m_returnList->selectionModel()->setCurrentIndex(
                first, none ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                            : QItemSelectionModel::SelectionFlags(QItemSelectionModel::NoUpdate));
        }
        return;
    }
    if (enter && event->modifiers() == Qt::NoModifier) {
        // Enter presses the focused push button; elsewhere it is the dialog's OK, even in a
        // dialog without an OK button.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            // A disabled button still uses up the key: Enter on it must not fall through to the
            // default button.
            if (button->isEnabled()) button->click();
            return;
        }
        for (const auto& [id, widget] : m_controls) {
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button != nullptr && button->isDefault() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        Self().OnOK();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        auto* edit = qobject_cast<QLineEdit*>(focusWidget());
        // An empty field has nothing to clear: Escape is the dialog's again.
        if (edit != nullptr && !edit->text().isEmpty() &&
            std::find(m_clearOnEscape.begin(), m_clearOnEscape.end(), edit) !=
                m_clearOnEscape.end()) {
            // Clearing fires textChanged, so the dialog hears of it through OnEditChange as if the
            // user had deleted the text.
            edit->clear();
            return;
        }
        Self().OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- The contract -----------------------------------------------------------------------------

CDialog::CDialog(const DialogTemplate& dialogTemplate, CDialog* parent)
    : DialogWindow(dialogTemplate, parent) {}

// Unregisters while the window's base parts still exist, so a post still in the queue finds the
// entry gone rather than a destroyed window. After a finished DoModal the handle is already 0 and
// nothing is left to do.
CDialog::~CDialog() { DetachHandle(); }

void CDialog::DetachHandle() {
    // A window destroyed without its modal loop having ended still has its handle here.
    if (m_hWnd == 0) return;
    // Timers go first, so OnTimer is not called for a window without a handle. UnregisterWindow
    // asserts that it runs on the window's own thread, which binds the dialog's destruction to
    // that thread as well.
    for (const auto& [id, qtId] : m_timers) killTimer(qtId);
    m_timers.clear();
    UnregisterWindow(m_hWnd);
    m_hWnd = 0;
}

// Qt hides a visible window when its flags change, so this and AllowResize belong before the
// dialog is shown, for instance in OnInitDialog.
void CDialog::AllowMinimize() { setWindowFlag(Qt::WindowMinimizeButtonHint, true); }

void CDialog::AllowResize() {
    m_resizable = true;
    // The size and the control places recorded here are the base for all later growth, so the
    // window must still have its template size. The same size becomes the minimum, and the raised
    // maximum undoes the constructor's fixed size.
    m_openedSize = size();
    setMinimumSize(m_openedSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    m_openedPlaces.clear();
    // Every control, the labels without an id too.
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Child windows such as owned dialogs are left out: they have a position on the screen,
        // not in this layout.
        if (widget != nullptr && !widget->isWindow()) {
            m_openedPlaces.emplace_back(widget, widget->geometry());
        }
    }
    // The last column fills the room the others leave.
    if (m_growingList != nullptr) m_growingList->header()->setStretchLastSection(true);
}

void CDialog::RememberLayout(const std::string& key) { m_layoutKey = key; }

void CDialog::SetListColumnMinimumText(int id, int column, const std::string& text) {
    auto* list = Item<QTreeView>(id);
    if (list == nullptr) return;
    // The least width is the text plus both margins: 80 pixels of text with margins of 6 make 86.
    const int least =
        list->fontMetrics().horizontalAdvance(QString::fromStdString(text)) + CellTextMargins(list);
    // Tested before the entry is added below: the signal is connected once per list, however many
    // columns get a least width.
    const bool first = std::none_of(m_minWidths.begin(), m_minWidths.end(),
                                    [id](const auto& entry) { return entry.first.first == id; });
    m_minWidths[std::make_pair(id, column)] = least;
    QHeaderView* header = list->header();
    if (header->sectionSize(column) < least) header->resizeSection(column, least);
    // A stretched last column keeps the width it was given as its least: it takes only the room
    // left, so that the others' least widths bring no horizontal scroll bar.
    if (header->stretchLastSection() && column != header->count() - 1) {
        header->resizeSection(header->count() - 1, header->minimumSectionSize());
    }
    if (!first) return;
    // Whatever narrows a column, a drag or restored widths, it springs back to its least.
    QObject::connect(header, &QHeaderView::sectionResized, this,
                     [this, id, header](int section, int, int size) {
                         const auto set = m_minWidths.find(std::make_pair(id, section));
                         // resizeSection fires this signal again. With a least width of 86, a drag
                         // to 50 sets 86, and the second call finds 86 not below 86 and stops.
                         // With <= in place of < it would go on asking for the same width.
                         if (set != m_minWidths.end() && size < set->second) {
                             header->resizeSection(section, set->second);
                         }
                     });
}

int CDialog::DoModal() {
    // The dialog may end during its initialisation; then there is no loop to run.
    OnInitDialog();
    RestoreLayout();
    int result = IDCANCEL;
    if (!m_ended) result = exec();
    // The result given to EndDialog wins over what exec returned, and is the only one there is
    // when the dialog ended in OnInitDialog. Nothing here clears m_ended and the handle is gone
    // afterwards, so one object serves one run.
    if (m_ended) result = m_result;
    // Saved before the handle is destroyed, so that OnDestroy comes last and can't disturb the
    // size and widths being read.
    SaveLayout();
    DestroyWindowHandle();
    return result;
}

void CDialog::EndDialog(int result) {
    // Set before done(), because during OnInitDialog there is no event loop for done() to end; the
    // flag is what makes DoModal skip exec. If it is called twice, the later result counts.
    m_ended = true;
    m_result = result;
    done(result);
}

WindowHandle CDialog::Handle() const { return m_hWnd; }

void CDialog::SetTimer(unsigned id, int milliseconds) {
    // Setting an id that is already running restarts it. Without this the old Qt timer would go on
    // with no entry in the map, out of KillTimer's reach. The new one repeats until it is killed.
    KillTimer(id);
    // Qt's default coarse timer may fire up to 5 % early; the window's pauses (the wait between a
    // reboot and its upload) are promises of at least that long, as Windows' timers keep them.
    m_timers[id] = startTimer(milliseconds, Qt::PreciseTimer);
}

void CDialog::KillTimer(unsigned id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    killTimer(it->second);
    m_timers.erase(it);
}

void CDialog::AppendSystemMenuEntry(unsigned id, const std::string& text, MenuShortcut shortcut) {
    auto* action = new QAction(QString::fromStdString(text), this);
    action->setShortcut(KeysOf(shortcut));
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, this, [this, id] { OnSysCommand(id); });
    // Adding the action to the window itself makes its shortcut work while no menu is open; the
    // context menu shows the same actions.
    addAction(action);
    m_systemMenu.emplace_back(id, action);
}

void CDialog::EnableMenuEntry(unsigned id, bool enable) {
    for (const auto& [entryId, action] : m_systemMenu) {
        if (entryId == id) action->setEnabled(enable);
    }
}

void CDialog::SetDialogIcon() { setWindowIcon(LoadAppIcon()); }

void CDialog::EnableItem(int id, bool enable) {
    if (QWidget* control = GetDlgItem(id)) control->setEnabled(enable);
}

bool CDialog::IsItemChecked(int id) const {
    auto* box = Item<QAbstractButton>(id);
    return box != nullptr && box->isChecked();
}

void CDialog::FocusItem(int id) {
    if (QWidget* control = GetDlgItem(id)) control->setFocus();
}

int CDialog::FocusedItem() const {
    const QWidget* focused = focusWidget();
    for (const auto& [id, widget] : m_controls) {
        // focusWidget() still names the last focused control when the window is inactive;
        // hasFocus() rules that out. The result 0 means that no control of the map has the focus.
        if (widget == focused && widget->hasFocus()) return id;
    }
    return 0;
}

void CDialog::SetListColumns(int id, std::span<const char* const> headings, int width) {
    auto* list = Item<QTreeView>(id);
    SourceListModel* model = ListModel(list);
    if (model == nullptr) return;
    // The headings come before the widths: the header has no sections to size until the model
    // reports its columns.
    model->SetHeadings(headings);
    for (int column = 0; column < model->columnCount(); ++column)
        list->setColumnWidth(column, width);
}

void CDialog::SetListColumnWidth(int id, int column, int width) {
    if (auto* list = Item<QTreeView>(id)) list->setColumnWidth(column, width);
}

int CDialog::ListClientWidth(int id) const {
    auto* list = Item<QTreeView>(id);
    // Measures inside the frame but does not subtract a scroll bar, so the value stays the same
    // when one appears.
    return list != nullptr ? list->contentsRect().width() : 0;
}

void CDialog::SetListSource(int id, const ListRowSource* source) {
    if (SourceListModel* model = ListModel(Item<QTreeView>(id))) model->SetSource(source);
}

void CDialog::ListRowsInserted(int id, int first, int count) {
    if (SourceListModel* model = ListModel(Item<QTreeView>(id))) model->Inserted(first, count);
}

void CDialog::ListRowsReset(int id) {
    if (SourceListModel* model = ListModel(Item<QTreeView>(id))) model->Reset();
}

void CDialog::ListRowsUpdated(int id) {
    if (SourceListModel* model = ListModel(Item<QTreeView>(id))) model->Updated();
}

int CDialog::ListRowCount(int id) const {
    SourceListModel* model = ListModel(Item<QTreeView>(id));
    return model != nullptr ? model->rowCount() : 0;
}

std::vector<int> CDialog::ListSelectedRows(int id) const {
    std::vector<int> rows;
    auto* list = Item<QTreeView>(id);
    if (list == nullptr || list->selectionModel() == nullptr) return rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // selectedRows() promises no order, so the rows are sorted into the order shown.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CDialog::SelectListRows(int id, std::span<const int> rows) {
    auto* list = Item<QTreeView>(id);
    if (list == nullptr || list->selectionModel() == nullptr) return;
    QAbstractItemModel* model = list->model();
    QItemSelection selection;
    for (const int row : rows) {
        // Rows the list no longer has are skipped: of 2, 5 and 99 in a list of ten, 2 and 5 are
        // selected and 2 becomes the current row.
        if (row < 0 || row >= model->rowCount()) continue;
        selection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
    }
    QItemSelectionModel* selected = list->selectionModel();
    if (!rows.empty() && rows.front() >= 0 && rows.front() < model->rowCount()) {
        // Moves the keyboard position without touching the selection, which is then replaced in a
        // single step below. An empty span clears the selection and leaves the current row where
        // it was.
        selected->setCurrentIndex(model->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
    }
    selected->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CDialog::SetListSortIndicator(int id, int column, bool descending) {
    auto* list = Item<QTreeView>(id);
    if (list == nullptr) return;
    // A negative column hides the arrow. The arrow is a mark only: the rows stay in the source's
    // order, which the dialog has to sort itself.
    list->header()->setSortIndicatorShown(column >= 0);
    list->header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CDialog::SetFindKeyTarget(int id) {
    QWidget* target = GetDlgItem(id);
    if (target == nullptr) return;
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    // With the target as context object the connection ends when the target is deleted, so the
    // captured pointer is not used after that.
    QObject::connect(find, &QShortcut::activated, target, [target] {
        target->setFocus(Qt::ShortcutFocusReason);
        // Selects the old text so that typing replaces it.
        if (auto* edit = qobject_cast<QLineEdit*>(target)) edit->selectAll();
    });
}

void CDialog::SetReturnKeyTarget(int editId, int listId) {
    m_returnEdit = GetDlgItem(editId);
    m_returnList = Item<QTreeView>(listId);
    // keyPressEvent tests only the edit before it uses the list, so a missing list has to switch
    // off the edit as well.
    if (m_returnList == nullptr) m_returnEdit = nullptr;
}

void CDialog::ResetProgressBar(int id) {
    // The range is restored before the position, since SetProgressBarPos clamps to whatever range
    // the bar has at that moment.
    if (auto* bar = Item<QProgressBar>(id)) bar->setRange(0, 100);
    SetProgressBarPos(id, 0);
}

int CDialog::ProgressBarPos(int id) const {
    auto* bar = Item<QProgressBar>(id);
    return bar != nullptr ? bar->value() : 0;
}

void CDialog::SetProgressBarPos(int id, int position) {
    // Out of range shows as the nearest end, as the bar the templates were made for does.
    if (auto* bar = Item<QProgressBar>(id)) {
        // Qt's setValue ignores a value outside the range, which would leave the old position
        // showing. Clamped to 0 to 100, 120 shows as 100 and -5 as 0.
        bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    }
}

}  // namespace vantrel
