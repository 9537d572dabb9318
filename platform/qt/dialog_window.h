// The Qt half under every dialog: a QDialog with the template's widgets, timers, the menu that
// stands in for a system menu, and a window handle that workers can post to.
#pragma once

#include <QDialog>
#include <QIcon>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/qt/ip_address_edit.h"
#include "platform/window_messages.h"

class QAction;
class QAbstractButton;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace vantrel {

class CDialog;

// The widgets behind the dialogs' bound controls.
using ToolkitControls =
    ControlTypes<QPushButton, QAbstractButton, QLineEdit, IpAddressEdit, QTreeView, QProgressBar>;

/// The widget as its control type; made in dialog.cpp for the types above, so that the dialog
/// code binds its members without seeing the widgets' classes.
template <class Widget>
Widget* ControlCast(QWidget* control);

/// The dialog font: the platform's default UI family at 8 points, the size of the desktop
/// dialogs the templates were laid out for, so that dialog units keep their proportions.
QFont DialogFont();
/// The base units of a font, from its letters' average width and its height.
DialogBaseUnits BaseUnitsOf(const QFont& font);
/// Icon 128: the application's icon, at every size the icon theme has.
QIcon LoadAppIcon();

class DialogWindow : public QDialog, public WindowProcedure {
  public:
    QWidget* GetDlgItem(int id) const;
    template <class Widget>
    Widget* Item(int id) const {
        return dynamic_cast<Widget*>(GetDlgItem(id));
    }
    const DialogBaseUnits& BaseUnits() const { return m_baseUnits; }

  protected:
    DialogWindow(const DialogTemplate& dialogTemplate, QWidget* parent);

    void accept() override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class CDialog;
    CDialog& Self();
    void CreateControls(const DialogTemplate& dialogTemplate);
    void DestroyWindowHandle();
    void RestoreLayout();
    void SaveLayout() const;
    /// The tooltip of a cut cell: true when the event was the list's tooltip request.
    bool ShowCutCellTip(QTreeView* list, QEvent* event);

    DialogBaseUnits m_baseUnits;
    std::map<int, QWidget*> m_controls;  // by id; owned by Qt's parent chain
    std::map<unsigned, int> m_timers;    // our id → Qt's timer id
    std::vector<std::pair<unsigned, QAction*>> m_systemMenu;
    std::vector<QLineEdit*> m_clearOnEscape;
    QWidget* m_returnEdit = nullptr;  // Return there moves the focus to m_returnList's first row
    QTreeView* m_returnList = nullptr;
    // A resizable window: the size it opened at and its controls' places then; its first list.
    bool m_resizable = false;
    QSize m_openedSize;
    std::vector<std::pair<QWidget*, QRect>> m_openedPlaces;
    QTreeView* m_growingList = nullptr;
    std::string m_layoutKey;                         // where its layout is kept; empty: nowhere
    std::map<std::pair<int, int>, int> m_minWidths;  // by list id and column: pixels
    WindowHandle m_hWnd = 0;
    bool m_ended = false;
    int m_result = 2;  // IDCANCEL
};

}  // namespace vantrel
