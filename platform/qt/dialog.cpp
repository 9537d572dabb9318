// Dialogs from templates over QDialog.
#include "platform/qt/dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QTreeWidget>

#include "platform/qt/data_exchange.h"
#include "platform/qt/ip_address_edit.h"
#include "platform/qt/qt_window.h"

namespace vantrel {

QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int average = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return DialogBaseUnits{average, metrics.height()};
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_baseUnits(BaseUnitsOf(DialogFont())) {
    setFont(DialogFont());
    setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    setFixedSize(m_baseUnits.ToPixelsX(dialogTemplate.width),
                 m_baseUnits.ToPixelsY(dialogTemplate.height));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls(dialogTemplate);
    m_hWnd = RegisterWindow(this, std::make_shared<QtMessageDispatcher>());
}

CDialog::~CDialog() { DestroyWindowHandle(); }

void CDialog::DestroyWindowHandle() {
    if (m_hWnd == 0) return;
    for (const auto& [id, qtId] : m_timers) killTimer(qtId);
    m_timers.clear();
    // From here on posts are dropped and waiting senders return: nothing reaches this window.
    UnregisterWindow(m_hWnd);
    m_hWnd = 0;
    OnDestroy();
}

void CDialog::CreateControls(const DialogTemplate& dialogTemplate) {
    QWidget* previous = nullptr;
    for (const DialogControl& c : dialogTemplate.controls) {
        const QString text = QString::fromUtf8(c.text ? c.text : "");
        QWidget* widget = nullptr;
        switch (c.kind) {
            case ControlKind::PushButton:
            case ControlKind::DefPushButton: {
                auto* button = new QPushButton(text, this);
                button->setDefault(c.kind == ControlKind::DefPushButton);
                const int id = c.id;
                QObject::connect(button, &QPushButton::clicked, this, [this, id] {
                    if (id == IDOK) OnOK();
                    if (id == IDCANCEL) OnCancel();
                    OnCommand(id);
                });
                widget = button;
                break;
            }
            case ControlKind::ListView: {
                auto* list = new QTreeWidget(this);
                list->setRootIsDecorated(false);
                list->setItemsExpandable(false);
                list->setUniformRowHeights(true);
                list->setSelectionMode(QAbstractItemView::SingleSelection);
                list->setSelectionBehavior(QAbstractItemView::SelectRows);
                list->setSortingEnabled(false);
                list->header()->setSectionsClickable(false);
                list->header()->setSectionsMovable(false);
                list->header()->setStretchLastSection(false);
                list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                list->setTextElideMode(Qt::ElideRight);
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
            case ControlKind::StaticIcon:
                widget = new QLabel(this);
                break;
            case ControlKind::ProgressBar: {
                auto* bar = new QProgressBar(this);
                bar->setRange(0, 100);
                bar->setValue(0);
                bar->setTextVisible(false);
                widget = bar;
                break;
            }
            case ControlKind::EditText:
                widget = new QLineEdit(text, this);
                break;
            case ControlKind::IpAddress:
                widget = new IpAddressEdit(this);
                break;
            case ControlKind::CheckBox:
                widget = new QCheckBox(text, this);
                break;
        }
        widget->setGeometry(m_baseUnits.ToPixelsX(c.x), m_baseUnits.ToPixelsY(c.y),
                            m_baseUnits.ToPixelsX(c.width), m_baseUnits.ToPixelsY(c.height));
        if (c.style & STYLE_DISABLED) widget->setEnabled(false);
        if (c.style & STYLE_TABSTOP) {
            if (previous != nullptr) QWidget::setTabOrder(previous, widget);
            previous = widget;
        } else if (c.kind != ControlKind::PushButton && c.kind != ControlKind::DefPushButton &&
                   c.kind != ControlKind::ListView && c.kind != ControlKind::EditText &&
                   c.kind != ControlKind::IpAddress && c.kind != ControlKind::CheckBox) {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        if (c.id >= 0) m_controls[c.id] = widget;
    }
}

int CDialog::DoModal() {
    if (!OnInitDialog()) {
        // The dialog chose to end during its initialisation.
    }
    int result = IDCANCEL;
    if (!m_ended) result = exec();
    if (m_ended) result = m_result;
    DestroyWindowHandle();
    return result;
}

void CDialog::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    done(result);
}

bool CDialog::UpdateData(bool saveAndValidate) {
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

QWidget* CDialog::GetDlgItem(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDialog::SetTimer(unsigned id, int milliseconds) {
    KillTimer(id);
    m_timers[id] = startTimer(milliseconds);
}

void CDialog::KillTimer(unsigned id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    killTimer(it->second);
    m_timers.erase(it);
}

void CDialog::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == event->timerId()) {
            OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(event);
}

QAction* CDialog::AppendSystemMenuEntry(unsigned id, const std::string& text,
                                        const QKeySequence& shortcut) {
    auto* action = new QAction(QString::fromStdString(text), this);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, this, [this, id] { OnSysCommand(id); });
    addAction(action);
    m_systemMenu.emplace_back(id, action);
    return action;
}

void CDialog::contextMenuEvent(QContextMenuEvent* event) {
    if (m_systemMenu.empty()) return;
    QMenu menu(this);
    for (const auto& [id, action] : m_systemMenu) menu.addAction(action);
    menu.exec(event->globalPos());
}

void CDialog::SetDialogIcon(const QIcon& icon) { setWindowIcon(icon); }

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        // Enter presses the focused push button; elsewhere it is the dialog's OK, even in a
        // dialog without an OK button.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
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
        OnOK();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vantrel
