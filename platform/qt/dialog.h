// Modal dialogs built from dialog templates, with data exchange, timers, a system-menu stand-in
// and a window handle that workers can post to.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QKeySequence>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/window_messages.h"

class QAction;

namespace vantrel {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class DataExchange;

/// The dialog font: the platform's default UI family at 8 points, the size of the desktop
/// dialogs the templates were laid out for, so that dialog units keep their proportions.
QFont DialogFont();
/// The base units of a font, from its letters' average width and its height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

class CDialog : public QDialog, public WindowProcedure {
  public:
    explicit CDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CDialog() override;

    /// Initialises the dialog, runs it until it ends and returns the result it ended with.
    int DoModal();
    void EndDialog(int result);

    /// Controls → members (true, with validation) or members → controls (false). False when a
    /// value was refused; the exchange stopped there.
    bool UpdateData(bool saveAndValidate = true);

    QWidget* GetDlgItem(int id) const;
    template <class Widget>
    Widget* Item(int id) const {
        return dynamic_cast<Widget*>(GetDlgItem(id));
    }

    /// The handle workers report to; refused once the dialog has ended.
    WindowHandle Handle() const { return m_hWnd; }

    void SetTimer(unsigned id, int milliseconds);
    void KillTimer(unsigned id);

    /// Linux window managers offer no application system menu: entries appended here show in
    /// the dialog's context menu (right-click outside the controls) and under a shortcut, and
    /// run OnSysCommand with their id.
    /// Returns the entry, for its enabled state.
    QAction* AppendSystemMenuEntry(unsigned id, const std::string& text,
                                   const QKeySequence& shortcut = QKeySequence());
    void SetDialogIcon(const QIcon& icon);

    const DialogBaseUnits& BaseUnits() const { return m_baseUnits; }

    // What the dialog toolkit would call; subclasses override.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange&) {}
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(unsigned) {}
    virtual void OnSysCommand(unsigned) {}
    /// A push button was pressed (after OnOK/OnCancel for the ids 1 and 2).
    virtual void OnCommand(int) {}
    /// The dialog's window is gone: no message reaches it any more.
    virtual void OnDestroy() {}
    void OnWindowMessage(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    long OnCopyData(const CopyData&) override { return 0; }

  protected:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void CreateControls(const DialogTemplate& dialogTemplate);
    void DestroyWindowHandle();

    DialogBaseUnits m_baseUnits;
    std::map<int, QWidget*> m_controls;  // by id; owned by Qt's parent chain
    std::map<unsigned, int> m_timers;    // our id → Qt's timer id
    std::vector<std::pair<unsigned, QAction*>> m_systemMenu;
    WindowHandle m_hWnd = 0;
    bool m_ended = false;
    int m_result = IDCANCEL;
};

}  // namespace vantrel
