// What the window tests share: opening the main window headless, reading what it shows, and
// answering the dialogs its flows open.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "discovery/device_table.h"
#include "netns_lab.h"
#include "platform/local_addresses.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

namespace vantrel::test {

/// Host-order address (as the dialogs hold it) as dotted text, and back.
inline QString Dotted(std::uint32_t addressHost) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(addressHost >> 24)
        .arg((addressHost >> 16) & 0xFF)
        .arg((addressHost >> 8) & 0xFF)
        .arg(addressHost & 0xFF);
}
inline std::uint32_t HostAddress(const char* dotted) { return ntohl(AddressNet(dotted)); }

/// A message box the flows showed, as the hook caught it.
struct ShownMessage {
    std::string text, caption;
    MessageBoxIcon icon;
};

/// From now on every message box lands in `messages` (emptied first) instead of the screen.
inline void CatchMessageBoxes(std::vector<ShownMessage>& messages) {
    messages.clear();
    SetMessageBoxHookForTesting(
        [&messages](const std::string& text, const std::string& caption, MessageBoxIcon icon) {
            messages.push_back({text, caption, icon});
        });
}

/// Message boxes are dropped from now on: for tests that look at the status line instead.
inline void SilenceMessageBoxes() {
    SetMessageBoxHookForTesting([](const std::string&, const std::string&, MessageBoxIcon) {});
}

/// For a lab test's init: a new namespace lab over a fresh device table; null where this machine
/// can't build one (LabUnavailableReason says why, and the test is skipped).
inline std::unique_ptr<NetnsLab> NewWindowLab() {
    if (!LabUnavailableReason().empty()) return nullptr;
    DeviceTableInit();
    return std::make_unique<NetnsLab>();
}

/// A window initialised as DoModal would, without its blocking loop.
inline std::unique_ptr<CKevrinDlg> OpenWindow() {
    auto window = std::make_unique<CKevrinDlg>();
    window->OnInitDialog();
    window->show();
    return window;
}

inline QString StatusText(CKevrinDlg& window) { return window.Item<QLabel>(IDC_STATUS)->text(); }

/// True when the four job buttons are `enabled`, and Quit is, as it always is: closing during a
/// job asks instead.
inline bool ButtonsEnabled(CKevrinDlg& window, bool enabled) {
    for (int id : {IDC_SCAN, IDC_REBOOT, IDC_SET_ADDRESS, IDC_UPLOAD}) {
        if (window.Item<QPushButton>(id)->isEnabled() != enabled) return false;
    }
    return window.Item<QPushButton>(IDC_QUIT)->isEnabled();
}

/// The rows the list shows, and a cell's text as drawn.
inline int RowCount(CKevrinDlg& window) { return window.m_listDevices->model()->rowCount(); }
inline QString CellText(CKevrinDlg& window, int row, int column) {
    QAbstractItemModel* model = window.m_listDevices->model();
    return model->data(model->index(row, column)).toString();
}
/// The texts of a column, top to bottom.
inline QStringList ColumnTexts(CKevrinDlg& window, int column) {
    QStringList texts;
    for (int row = 0; row < RowCount(window); ++row) texts << CellText(window, row, column);
    return texts;
}
/// Selects exactly these rows, as clicks would; the first becomes the current row.
inline void SelectRows(CKevrinDlg& window, std::initializer_list<int> rows) {
    window.SelectListRows(IDC_LIST_DEVICES, std::vector<int>(rows));
}

/// Types `keys` as a person does once Tab has brought them to `field`: every key goes to the
/// widget that has the focus then; '\b' stands for Backspace, '<' and '>' for the arrow keys.
/// The field's window is made the application's active window first: focus moves only there, and
/// a modal dialog's own isActiveWindow() can say yes before it is. A test checks
/// QTest::currentTestFailed() when that failed.
inline void TabInAndType(QWidget* field, const QString& keys) {
    field->window()->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), field->window());
    field->setFocus(Qt::TabFocusReason);
    for (const QChar c : keys) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused != nullptr);
        if (c == QLatin1Char('\b')) {
            QTest::keyClick(focused, Qt::Key_Backspace);
        } else if (c == QLatin1Char('<')) {
            QTest::keyClick(focused, Qt::Key_Left);
        } else if (c == QLatin1Char('>')) {
            QTest::keyClick(focused, Qt::Key_Right);
        } else {
            QTest::keyClick(focused, c.toLatin1());
        }
    }
}

/// A click on the list's heading of that column.
inline void ClickHeading(CKevrinDlg& window, int column) {
    QHeaderView* header = window.m_listDevices->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

/// The window's menu entry of that text, or null.
inline QAction* MenuEntry(CKevrinDlg& window, const QString& text) {
    for (QAction* action : window.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

/// Lists one device and selects its row, as a scan and a click would; `withMac` false lists one
/// that gave no MAC.
inline void ListAndSelectDevice(CKevrinDlg& window, bool withMac = true) {
    DeviceRecord record{};
    record.localAddress = AddressNet("192.168.71.1");
    record.deviceAddress = AddressNet("192.168.71.10");
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    if (withMac) std::memcpy(record.mac, mac, sizeof(mac));
    std::strncpy(record.name, "Camera", sizeof(record.name) - 1);
    SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
    window.OnFillDeviceList();
    SelectRows(window, {0});
}

/// Runs `action` on the dialog once the flow has it open; a dialog the action leaves open is
/// cancelled, so that the flow returns and the test can fail instead of hanging.
inline void WhenDialogOpens(std::function<void(CDialog&)> action) {
    QTimer::singleShot(0, [action] {
        auto* dialog = dynamic_cast<CDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        action(*dialog);
        if (dialog->isVisible()) {
            QWARN("the dialog stayed open");
            dialog->EndDialog(IDCANCEL);
        }
    });
}

/// A host namespace on 10.77.0.1/24 linked to a LAN namespace where the simulator plays the
/// devices of `config` (its JSON), their TFTP servers storing under `tftpDir`; the test enters
/// the host namespace through `enter`. The simulator's pid.
inline pid_t StartSimulatedLan(NetnsLab& lab, const std::string& name, const std::string& config,
                               const std::string& tftpDir,
                               std::unique_ptr<NetnsLab::Enter>* enter) {
    const std::string host = lab.AddNamespace(name + "h");
    const std::string lan = lab.AddNamespace(name + "l");
    lab.Link(host, "eth0", lan, "eth0");
    lab.Address(host, "eth0", "10.77.0.1/24");
    lab.Address(lan, "eth0", "10.77.0.254/24");
    const pid_t pid =
        lab.Spawn(lan,
                  {VANTREL_DEVSIM_PATH, "--config", lab.WriteFile("devices.json", config),
                   "--assign-addresses", "--interface", "eth0", "--tftp-dir", tftpDir},
                  "ready,");
    *enter = std::make_unique<NetnsLab::Enter>(host);
    return pid;
}

/// Writes a file of `size` bytes in a pattern that shows a block out of place; its bytes.
inline std::string WriteBytes(const QString& path, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919u) >> 3);
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
    return bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Every control of the dialog lies inside it and has room for its text (a check box beside
/// its box).
inline void VerifyControlsFitTheirTexts(CDialog& d) {
    for (QWidget* child : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(child)) text = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(child)) text = button->text();
        QVERIFY2(d.rect().contains(child->geometry()), qPrintable(text));
        if (text.isEmpty()) continue;
        const int needed = child->fontMetrics().horizontalAdvance(text);
        const int room = qobject_cast<QCheckBox*>(child) != nullptr
                             ? child->width() - child->sizeHint().width() + needed
                             : child->width();
        QVERIFY2(needed <= room, qPrintable(text));
    }
}

/// An address table with nothing to scan on: every scan fails to start at once, sending nothing.
inline void UseNoUsableAddresses() {
    SetLocalAddressTableForTesting([](std::vector<LocalAddressRow>* rows) {
        rows->push_back({AddressNet("127.0.0.1"), AddressNet("255.0.0.0"), 1, "lo", true});
        return 0;
    });
}

/// A UDP socket on 127.0.0.1 that shares the port as the senders do, kept in `sockets` for the
/// test to close; -1 when it can't be had.
inline int ListenOnLoopback(std::uint16_t port, std::vector<int>* sockets) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockets->push_back(s);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = AddressNet("127.0.0.1");
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return -1;
    return s;
}

/// Closes the sockets ListenOnLoopback kept, and forgets them.
inline void CloseSockets(std::vector<int>& sockets) {
    for (int socket : sockets) close(socket);
    sockets.clear();
}

/// For a test's cleanup: every hook a window test sets is taken away and the device table emptied,
/// so that the next test starts from the program as it ships.
inline void ResetWindowTestHooks() {
    SetMessageBoxHookForTesting(nullptr);
    SetConfirmBoxHookForTesting(nullptr);
    SetQuestionBoxHookForTesting(nullptr);
    SetResumeBoxHookForTesting(nullptr);
    SetFileOpenDialogHookForTesting(nullptr);
    SetFileSaveDialogHookForTesting(nullptr);
    SetOpenUrlHookForTesting(nullptr);
    SetLocalAddressTableForTesting(nullptr);
    DeviceTableClear();
}

/// One test object's run, made once the application stands and gone before the next is made.
template <class Test>
int ExecTestObject(int argc, char** argv) {
    Test test;
    return QTest::qExec(&test, argc, argv);
}

/// A window test program: the application, `prepare` (after the application, before any test),
/// then the test objects one after another; non-zero when any failed.
template <class... Tests>
int RunTestObjects(int argc, char** argv, const std::function<void()>& prepare = {}) {
    QApplication app(argc, argv);
    if (prepare) prepare();
    int status = 0;
    ((status |= ExecTestObject<Tests>(argc, argv)), ...);
    return status;
}

}  // namespace vantrel::test
