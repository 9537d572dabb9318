// The Reboot and Set IP address dialogs, and their flows in the main window, headless.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "commands/command_messages.h"
#include "discovery/device_table.h"
#include "gui_support.h"
#include "net/address_text.h"
#include "net/management_packets.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/local_addresses.h"
#include "platform/qt/ip_address_edit.h"
#include "tools/devsim/device_packets.h"
#include "ui/dlg_reboot.h"
#include "ui/dlg_set_ip_addresses.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The two kinds serve as row tags, as data and as the switch between the dialogs. WithDialog and
// RunCommand compare with REBOOT alone, so any other string is handled as Set IP.
const QString REBOOT = QStringLiteral("reboot");
const QString SET_IP = QStringLiteral("set IP");

/// The controls both dialogs have, by dialog.
struct TargetIds {
    // The two constants below fill these by position, in the order send, mac, remoteIp, port,
    // across. All are int, so two ids swapped there would still compile and the tests would drive
    // the wrong control.
    int send, mac, remoteIp, port, across;
};
constexpr TargetIds REBOOT_IDS{IDC_REBOOT_SEND, IDC_REBOOT_REMOTE_MAC, IDC_REBOOT_REMOTE_IP,
                               IDC_REBOOT_REMOTE_PORT, IDC_REBOOT_ACROSS_ROUTER};
constexpr TargetIds SET_IP_IDS{IDC_SETIP_SET, IDC_SETIP_REMOTE_MAC, IDC_SETIP_REMOTE_IP,
                               IDC_SETIP_REMOTE_PORT, IDC_SETIP_ACROSS_ROUTER};

// Picks the table by the dialog's real type, so one test body taking a CDialog can serve both
// dialogs. A dialog that is not a CDlgReboot gets the Set IP ids. The reference is to a namespace
// constant and outlives the dialog.
const TargetIds& IdsOf(const CDialog& dialog) {
    return dynamic_cast<const CDlgReboot*>(&dialog) != nullptr ? REBOOT_IDS : SET_IP_IDS;
}

QLineEdit* MacEdit(CDialog& d) { return d.Item<QLineEdit>(IdsOf(d).mac); }
QLineEdit* PortEdit(CDialog& d) { return d.Item<QLineEdit>(IdsOf(d).port); }
IpAddressEdit* RemoteIpField(CDialog& d) { return d.Item<IpAddressEdit>(IdsOf(d).remoteIp); }
QCheckBox* AcrossBox(CDialog& d) { return d.Item<QCheckBox>(IdsOf(d).across); }

/// The four boxes' texts between dots, an empty box as nothing.
QString BoxTexts(const IpAddressEdit& field) {
    QStringList texts;
    for (const QLineEdit* box : field.findChildren<QLineEdit*>()) texts << box->text();
    return texts.join(QLatin1Char('.'));
}
// A real click, handled before this returns: straight afterwards a test can look at the result,
// the caught messages or whether the dialog is still visible.
void PressSend(CDialog& d) {
    QTest::mouseClick(d.Item<QPushButton>(IdsOf(d).send), Qt::LeftButton);
}

/// What the fields of the remote device show, for comparisons in one piece.
QString TargetFieldsText(CDialog& d) {
    auto onOff = [](bool enabled) {
        return enabled ? QStringLiteral("on") : QStringLiteral("off");
    };
    // Each arg call fills the lowest markers still open, two at a time, so the pairs must stay in
    // the order of the text: the first call takes %1 and %2, the next %3 and %4. Each pair is a
    // field's value and whether it is enabled.
    return QStringLiteral("MAC %1 (%2), IP %3 (%4), port %5 (%6), across %7 (%8)")
        .arg(MacEdit(d)->text(), onOff(MacEdit(d)->isEnabled()))
        .arg(Dotted(RemoteIpField(d)->Address()), onOff(RemoteIpField(d)->isEnabled()))
        .arg(PortEdit(d)->text(), onOff(PortEdit(d)->isEnabled()))
        .arg(AcrossBox(d)->isChecked() ? "ticked" : "clear", onOff(AcrossBox(d)->isEnabled()));
}

/// The parameter block both dialogs hand back.
template <class Dialog>
QString TargetParameters(const Dialog& d) {
    // Reads the dialog's members, never its controls. Taken before and after a refused or
    // cancelled command, two equal texts prove that nothing the user typed was handed back.
    return QStringLiteral("MAC %1, address %2, port %3, across %4")
        .arg(QString::fromStdString(MacText(d.m_mac)), Dotted(d.m_address))
        .arg(d.m_port)
        .arg(d.m_acrossRouter ? 1 : 0);
}

/// A dialog initialised as DoModal would, without its blocking loop.
template <class Dialog, class Fill>
std::unique_ptr<Dialog> OpenDialog(Fill fill) {
    // The parameters must be filled in before OnInitDialog, which shows them in the fields. The
    // dialog is then shown because the tests click and type in it, and take its visibility as the
    // sign that a command was refused.
    auto dialog = std::make_unique<Dialog>();
    fill(*dialog);
    dialog->OnInitDialog();
    dialog->show();
    return dialog;
}

/// Runs `test` on a freshly opened dialog of the row's kind, its parameters set by `fill`.
template <class Test, class Fill>
void WithDialog(const QString& kind, Fill fill, Test test) {
    // The two branches instantiate `test` separately, so a lambda taking auto& can reach members
    // such as m_mac that CDialog lacks. A failing QCOMPARE or QVERIFY leaves only that lambda, so
    // the callers here do nothing after this call; code added after it would have to ask
    // QTest::currentTestFailed() first.
    if (kind == REBOOT) {
        auto dialog = OpenDialog<CDlgReboot>(fill);
        test(*dialog);
    } else {
        auto dialog = OpenDialog<CDlgSetIPAddresses>(fill);
        test(*dialog);
    }
}

void AddRowsForBothDialogs(const char* name, const std::function<void()>& addValues) {
    for (const QString& kind : {REBOOT, SET_IP}) {
        // The kind goes in as the first value, so a "kind" column has to be declared first. With
        // an empty name the tags read "reboot: " and "set IP: ".
        QTest::addRow("%s: %s", qPrintable(kind), name) << kind;
        addValues();
    }
}

// Differs from every MAC the tests type and from all zeros, so a preset that survives where it
// should be replaced or cleared shows up in TargetParameters.
constexpr std::uint8_t PRESET_MAC[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The call returns only when the dialog has ended. What is to happen inside the dialog must
// therefore be arranged with WhenDialogOpens beforehand, and results can be compared right after
// this without waiting.
void RunCommand(CKevrinDlg& window, const QString& kind) {
    window.OnCommand(kind == REBOOT ? IDC_REBOOT : IDC_SET_ADDRESS);
}

}  // namespace

/// Nothing here reaches the network: no test presses Send in the main window's flows.
class CommandDialogTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest calls this before each data row, not just once for a test function. The tests count
    // messages exactly, such as one after a refusal, so the count has to belong to a single row.
    void init() {
        DeviceTableInit();
        CatchMessageBoxes(m_messages);
    }
    // Runs after a failed row as well, so the hook that writes to m_messages does not stay
    // installed for the next one.
    void cleanup() { ResetWindowTestHooks(); }

    void templatesFitTheirTexts_data() {
        QTest::addColumn<QString>("kind");
        AddRowsForBothDialogs("", [] {});
    }
    void templatesFitTheirTexts() {
        QFETCH(QString, kind);
        WithDialog(
            kind, [](CDialog&) {},
            [&](CDialog& d) {
                // The title tells the two dialogs apart, so a row that opened the wrong one fails
                // here before its layout is measured.
                QCOMPARE(d.windowTitle(), kind == REBOOT ? QStringLiteral("Reboot remote device")
                                                         : QStringLiteral("Set IP address"));
                VerifyControlsFitTheirTexts(d);
            });
    }

    void opensWithTheSelectedDeviceOrNone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<bool>("withMac");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("newSettings");
        // With no row selected the dialog sends by MAC, but the across box can still be ticked. A
        // selected device with a known MAC turns the box off as well, and its address is shown
        // though the field takes no input.
        const QString none =
            "MAC 00:00:00:00:00:00 (on), IP 0.0.0.0 (off), port 17784 (off), across clear (on)";
        const QString device =
            "MAC 00:1A:2B:3C:4D:5E (on), IP 192.168.71.10 (off), port 17784 (off), "
            "across clear (off)";
        // No MAC broadcast reaches it: the dialog opens set to send by IP, and shows so.
        const QString noMac =
            "MAC 00:00:00:00:00:00 (off), IP 192.168.71.10 (on), port 17784 (on), "
            "across ticked (on)";
        // The selected device's own address is offered as the new one, while mask, gateway and
        // DHCP are the same as with no device. The reboot dialog has none of these fields, so its
        // rows expect an empty text.
        const QString settings = "192.168.71.10 255.255.255.0 0.0.0.0 DHCP clear";
        QTest::newRow("reboot, no row selected") << REBOOT << false << true << none << QString();
        QTest::newRow("reboot, a device selected") << REBOOT << true << true << device << QString();
        QTest::newRow("reboot, a device without MAC selected")
            << REBOOT << true << false << noMac << QString();
        QTest::newRow("set IP, no row selected")
            << SET_IP << false << true << none << "0.0.0.0 255.255.255.0 0.0.0.0 DHCP clear";
        QTest::newRow("set IP, a device selected") << SET_IP << true << true << device << settings;
        QTest::newRow("set IP, a device without MAC selected")
            << SET_IP << true << false << noMac << settings;
    }
    void opensWithTheSelectedDeviceOrNone() {
        QFETCH(QString, kind);
        QFETCH(bool, withDevice);
        QFETCH(bool, withMac);
        QFETCH(QString, fields);
        QFETCH(QString, newSettings);
        auto window = OpenWindow();
        if (withDevice) ListAndSelectDevice(*window, withMac);
        // The texts are collected in the dialog and compared after it has closed. A QCOMPARE
        // failing inside the lambda would return before the Escape and leave the modal dialog
        // waiting. Had the dialog never opened, seenFields would stay empty and the comparison
        // fail.
        QString seenFields, seenSettings;
        WhenDialogOpens([&](CDialog& d) {
            seenFields = TargetFieldsText(d);
            // Only the Set IP dialog has these controls; for a reboot seenSettings stays empty,
            // which is what its rows expect.
            if (kind == SET_IP) {
                seenSettings =
                    QStringLiteral("%1 %2 %3 DHCP %4")
                        .arg(Dotted(d.Item<IpAddressEdit>(IDC_SETIP_NEW_IP)->Address()))
                        .arg(Dotted(d.Item<IpAddressEdit>(IDC_SETIP_SUBNET)->Address()))
                        .arg(Dotted(d.Item<IpAddressEdit>(IDC_SETIP_GATEWAY)->Address()))
                        .arg(d.Item<QCheckBox>(IDC_SETIP_USE_DHCP)->isChecked() ? "ticked"
                                                                                : "clear");
            }
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        RunCommand(*window, kind);
        QCOMPARE(seenFields, fields);
        QCOMPARE(seenSettings, newSettings);
    }

    void acrossRouterSwapsTheTargetFields_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("acrossClicks");
        QTest::addColumn<bool>("dhcpClick");
        QTest::addColumn<QString>("fields");
        const QString byMac =
            "MAC 00:00:00:00:00:00 (on), IP 0.0.0.0 (off), port 17784 (off), across clear (on)";
        const QString byIp =
            "MAC 00:00:00:00:00:00 (off), IP 0.0.0.0 (on), port 17784 (on), across ticked (on)";
        // One click must swap the MAC for the address and port, and two must bring the first state
        // back, so the change is tested both ways. The DHCP rows show that this box moves none of
        // the target fields, whichever mode is on.
        for (const QString& kind : {REBOOT, SET_IP}) {
            QTest::addRow("%s: ticked", qPrintable(kind)) << kind << 1 << false << byIp;
            QTest::addRow("%s: ticked and cleared", qPrintable(kind))
                << kind << 2 << false << byMac;
        }
        QTest::newRow("set IP: DHCP alone") << SET_IP << 0 << true << byMac;
        QTest::newRow("set IP: DHCP after across") << SET_IP << 1 << true << byIp;
    }
    void acrossRouterSwapsTheTargetFields() {
        QFETCH(QString, kind);
        QFETCH(int, acrossClicks);
        QFETCH(bool, dhcpClick);
        QFETCH(QString, fields);
        WithDialog(
            kind, [](CDialog&) {},
            [&](CDialog& d) {
                for (int i = 0; i < acrossClicks; ++i) AcrossBox(d)->click();
                if (dhcpClick) d.Item<QCheckBox>(IDC_SETIP_USE_DHCP)->click();
                QCOMPARE(TargetFieldsText(d), fields);
                // The controls below exist only in the Set IP dialog. They must stay enabled in
                // each of its rows, with DHCP ticked too: the new address, mask and gateway can
                // still be edited then.
                if (kind != SET_IP) return;
                for (int id :
                     {IDC_SETIP_NEW_IP, IDC_SETIP_SUBNET, IDC_SETIP_GATEWAY, IDC_SETIP_USE_DHCP}) {
                    QVERIFY(d.GetDlgItem(id)->isEnabled());
                }
            });
    }

    void macTextIsReadStrictly_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("mac");
        // An empty error marks a text that is accepted, and only then is `mac` compared. Numbers
        // of one digit are padded and letters raised, so "0:1a:2B:3:4:5" comes back as
        // 00:1A:2B:03:04:05.
        const struct {
            const char* name;
            const char* text;
            const char* error;
            const char* mac;
        } cases[] = {
            {"short and mixed case", "0:1a:2B:3:4:5", "", "00:1A:2B:03:04:05"},
            {"dashes", "00-11-22-33-44-55", "", "00:11:22:33:44:55"},
            {"five numbers", "00:11:22:33:44", "Invalid MAC address format.", ""},
            {"a letter O for a zero", "02:00:00:00:00:1O", "Invalid MAC address format.", ""},
            {"a seventh number", "00:11:22:33:44:55:66", "Invalid MAC address format.", ""},
            {"a broadcast MAC", "FF:FF:FF:FF:FF:FF",
             "A broadcast or multicast MAC address names no single device.", ""},
        };
        for (const auto& c : cases) {
            for (const QString& kind : {REBOOT, SET_IP}) {
                QTest::addRow("%s: %s", qPrintable(kind), c.name)
                    << kind << c.text << c.error << c.mac;
            }
        }
    }
    void macTextIsReadStrictly() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QString, mac);
        auto fill = [](auto& d) {
            std::memcpy(d.m_mac, PRESET_MAC, sizeof(PRESET_MAC));
            d.m_address = HostAddress("10.0.0.1");
            d.m_port = 1234;
        };
        auto test = [&](auto& d) {
            // Taken after the dialog was initialised and before the field is edited, so a refusal
            // must leave the preset MAC, address and port exactly as they were.
            const QString before = TargetParameters(d);
            MacEdit(d)->setText(text);
            PressSend(d);
            if (error.isEmpty()) {
                QCOMPARE(m_messages.size(), std::size_t{0});
                QCOMPARE(d.result(), IDOK);
                QCOMPARE(TargetParameters(d), "MAC " + mac + ", address 0.0.0.0, port 0, across 0");
            } else {
                QCOMPARE(m_messages.size(), std::size_t{1});
                QCOMPARE(QString::fromStdString(m_messages[0].text), error);
                QCOMPARE(QString::fromStdString(m_messages[0].caption), QStringLiteral("Error"));
                QVERIFY(m_messages[0].icon == MessageBoxIcon::Error);
                QVERIFY(d.isVisible());
                QCOMPARE(TargetParameters(d), before);
            }
        };
        WithDialog(kind, fill, test);
    }

    // The broadcast to no MAC reaches no device: refused where it is typed, never "sent".
    void allZeroMacIsRefused_data() {
        QTest::addColumn<QString>("kind");
        AddRowsForBothDialogs("", [] {});
    }
    void allZeroMacIsRefused() {
        QFETCH(QString, kind);
        WithDialog(
            kind, [](CDialog&) {},
            [&](CDialog& d) {
                // Typed explicitly, so that the test holds whatever MAC the dialog opens with. The
                // text is well formed and passes as a MAC; it is refused as a target, with an
                // error of its own.
                MacEdit(d)->setText("00:00:00:00:00:00");
                PressSend(d);
                QCOMPARE(m_messages.size(), std::size_t{1});
                QCOMPARE(m_messages[0].text, std::string(ZERO_MAC_TARGET_ERROR));
                QVERIFY(d.isVisible());
            });
    }

    void acrossRouterTakesTheRemoteIpAndPort_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("remoteIp");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("parameters");
        // The port handed back has 16 bits: 70000 is 65536 + 4464, so 4464 is what remains. Each
        // row also expects an all-zero MAC although a MAC is preset, because a command sent across
        // a router names its target by address alone.
        const struct {
            const char* name;
            const char* remoteIp;
            const char* port;
            const char* parameters;
        } cases[] = {
            {"an address", "10.9.8.7", "5000", "address 10.9.8.7, port 5000"},
            // A simulator on this computer is a real target.
            {"loopback", "127.0.0.1", "17784", "address 127.0.0.1, port 17784"},
            {"a port above 16 bits keeps its low bits", "10.9.8.7", "70000",
             "address 10.9.8.7, port 4464"},
        };
        for (const auto& c : cases) {
            for (const QString& kind : {REBOOT, SET_IP}) {
                QTest::addRow("%s: %s", qPrintable(kind), c.name)
                    << kind << c.remoteIp << c.port
                    << QStringLiteral("MAC 00:00:00:00:00:00, %1, across 1").arg(c.parameters);
            }
        }
    }
    void acrossRouterTakesTheRemoteIpAndPort() {
        QFETCH(QString, kind);
        QFETCH(QString, remoteIp);
        QFETCH(QString, port);
        QFETCH(QString, parameters);
        auto fill = [](auto& d) { std::memcpy(d.m_mac, PRESET_MAC, sizeof(PRESET_MAC)); };
        // The box is ticked first, as a user must do to reach the address and port. OK as the
        // result also shows that the preset MAC, now out of use, did not stop the command.
        auto test = [&](auto& d) {
            AcrossBox(d)->click();
            RemoteIpField(d)->SetAddress(HostAddress(remoteIp.toLatin1().constData()));
            PortEdit(d)->setText(port);
            PressSend(d);
            QCOMPARE(d.result(), IDOK);
            QCOMPARE(TargetParameters(d), parameters);
        };
        WithDialog(kind, fill, test);
    }

    void addressNoDeviceCanHaveIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("remoteIp");
        QTest::addColumn<QString>("why");
        const struct {
            const char* remoteIp;
            const char* why;
        } cases[] = {
            {"0.0.0.0", "an address of 0.0.0.0/8 (this computer's own network)"},
            {"224.0.0.1", "a multicast address"},
            {"240.0.0.1", "a reserved address (240.0.0.0/4)"},
            {"255.255.255.255", "the broadcast address of every network"},
        };
        for (const auto& c : cases) {
            for (const QString& kind : {REBOOT, SET_IP}) {
                QTest::addRow("%s: %s", qPrintable(kind), c.remoteIp)
                    << kind << c.remoteIp << c.why;
            }
        }
    }
    void addressNoDeviceCanHaveIsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, remoteIp);
        QFETCH(QString, why);
        auto fill = [](auto& d) { std::memcpy(d.m_mac, PRESET_MAC, sizeof(PRESET_MAC)); };
        auto test = [&](auto& d) {
            // Taken before the box is ticked, so the comparison at the end covers the mode as
            // well: after a refusal the members still say across 0, though the box on the screen
            // is ticked.
            const QString before = TargetParameters(d);
            AcrossBox(d)->click();
            RemoteIpField(d)->SetAddress(HostAddress(remoteIp.toLatin1().constData()));
            PressSend(d);
            QCOMPARE(m_messages.size(), std::size_t{1});
            QCOMPARE(QString::fromStdString(m_messages[0].text),
                     remoteIp + " is " + why + ": no device can have it");
            QVERIFY(m_messages[0].icon == MessageBoxIcon::Error);
            QVERIFY(d.isVisible());
            QCOMPARE(TargetParameters(d), before);
        };
        WithDialog(kind, fill, test);
    }

    void portFieldTakesDigitsOnly_data() {
        QTest::addColumn<QString>("kind");
        AddRowsForBothDialogs("", [] {});
    }
    void portFieldTakesDigitsOnly() {
        QFETCH(QString, kind);
        WithDialog(
            kind, [](CDialog&) {},
            [&](CDialog& d) {
                // The port field is off while the dialog sends by MAC, and a disabled field takes
                // no keys. Its default has to be cleared too, or the digits typed would be added
                // to it.
                AcrossBox(d)->click();
                QLineEdit* port = PortEdit(d);
                port->clear();
                // Sent as single keystrokes, so each character is accepted or dropped alone: the
                // minus, the letter, the space and the dot vanish and 1, 2, 3 and 4 remain.
                QTest::keyClicks(port, "-1a2 3.4");
                QCOMPARE(port->text(), QStringLiteral("1234"));
            });
    }

    void setHandsBackTheNewSettings() {
        // The preset MAC lets Set get past the check for an all-zero target. The preset address
        // and mask differ from those entered below, so a value that was never read back from its
        // field would be noticed.
        auto d = OpenDialog<CDlgSetIPAddresses>([](CDlgSetIPAddresses& p) {
            std::memcpy(p.m_mac, PRESET_MAC, sizeof(PRESET_MAC));
            p.m_newAddress = HostAddress("192.168.1.50");
            // Addresses in the dialog's members are in host order with the first octet highest, so
            // this is 255.255.255.0.
            p.m_subnetMask = 0xFFFFFF00;
        });
        d->Item<IpAddressEdit>(IDC_SETIP_NEW_IP)->SetAddress(HostAddress("10.1.2.3"));
        d->Item<IpAddressEdit>(IDC_SETIP_SUBNET)->SetAddress(HostAddress("255.255.0.0"));
        d->Item<IpAddressEdit>(IDC_SETIP_GATEWAY)->SetAddress(HostAddress("10.1.0.1"));
        // DHCP is ticked together with the typed addresses: the dialog hands back all of them and
        // leaves none out because of the box.
        d->Item<QCheckBox>(IDC_SETIP_USE_DHCP)->click();
        PressSend(*d);
        QCOMPARE(d->result(), IDOK);
        QCOMPARE(Dotted(d->m_newAddress), QStringLiteral("10.1.2.3"));
        QCOMPARE(Dotted(d->m_subnetMask), QStringLiteral("255.255.0.0"));
        QCOMPARE(Dotted(d->m_gateway), QStringLiteral("10.1.0.1"));
        QVERIFY(d->m_useDhcp);
    }

    void emptiedPortStopsTheCommandUntilItIsMended_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("across");
        QTest::addColumn<QString>("parameters");
        for (const QString& kind : {REBOOT, SET_IP}) {
            // The port is checked in this mode as well, although its field is off and its value
            // unused: an empty one stops the command, and after 5000 is entered the port handed
            // back is still 0.
            QTest::addRow("%s: by MAC", qPrintable(kind))
                << kind << false << "MAC 00:11:22:33:44:55, address 0.0.0.0, port 0, across 0";
            QTest::addRow("%s: across router", qPrintable(kind))
                << kind << true << "MAC 00:00:00:00:00:00, address 10.0.0.77, port 5000, across 1";
        }
    }
    /// A refused port keeps the dialog open with nothing handed back; once mended, what the
    /// fields show is what goes, never a value read before the user's edits.
    void emptiedPortStopsTheCommandUntilItIsMended() {
        QFETCH(QString, kind);
        QFETCH(bool, across);
        QFETCH(QString, parameters);
        WithDialog(
            kind, [](auto&) {},
            [&](auto& d) {
                const QString before = TargetParameters(d);
                if (across) {
                    RemoteIpField(d)->SetAddress(HostAddress("10.0.0.9"));
                    AcrossBox(d)->click();
                    RemoteIpField(d)->SetAddress(HostAddress("10.0.0.77"));
                }
                MacEdit(d)->setText("00:11:22:33:44:55");
                PortEdit(d)->clear();
                PressSend(d);
                QCOMPARE(m_messages.size(), std::size_t{1});
                QCOMPARE(QString::fromStdString(m_messages[0].text),
                         QStringLiteral("Please enter an unsigned integer."));
                QVERIFY(d.isVisible());
                QVERIFY(d.result() != IDOK);
                // Equal to the text taken before the click on the box: neither that click nor the
                // refused Send has changed what the caller would get, the mode included.
                QCOMPARE(TargetParameters(d), before);

                // The same dialog is used again, with only the port mended. A refusal must leave
                // nothing behind that would stop the second Send.
                PortEdit(d)->setText("5000");
                PressSend(d);
                QCOMPARE(d.result(), IDOK);
                QCOMPARE(TargetParameters(d), parameters);
            });
    }

    void acrossBoxWithAnEmptyPortSendsTheModeItShows_data() {
        QTest::addColumn<QString>("kind");
        AddRowsForBothDialogs("", [] {});
    }
    void acrossBoxWithAnEmptyPortSendsTheModeItShows() {
        QFETCH(QString, kind);
        WithDialog(
            kind, [](auto&) {},
            [&](auto& d) {
                // The port has to be empty before the box is clicked, since it is the click itself
                // that brings up the one message counted here. In the fields' text below, the
                // empty port leaves two spaces after "port".
                PortEdit(d)->clear();
                AcrossBox(d)->click();
                QCOMPARE(m_messages.size(), std::size_t{1});
                // The fields follow the box as it is shown, though the exchange stopped at the
                // port.
                QCOMPARE(TargetFieldsText(d),
                         QStringLiteral("MAC 00:00:00:00:00:00 (off), IP 0.0.0.0 (on), port  (on), "
                                        "across ticked (on)"));
                RemoteIpField(d)->SetAddress(HostAddress("10.0.0.5"));
                PortEdit(d)->setText("17784");
                PressSend(d);
                QCOMPARE(d.result(), IDOK);
                QCOMPARE(TargetParameters(d),
                         QStringLiteral(
                             "MAC 00:00:00:00:00:00, address 10.0.0.5, port 17784, across 1"));
            });
    }

    // Each key is judged by the number it would make. For 2, 5, 6 the box holds 25, the 6 would
    // make 256 and is dropped, so 25 stays; 2, 5, 5 reaches 255, the highest octet, and is taken
    // whole.
    void octetKeystrokeBeyond255IsRefused_data() {
        QTest::addColumn<int>("fieldId");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("address");
        const struct {
            const char* name;
            int id;
        } fields[] = {{"reboot remote IP", IDC_REBOOT_REMOTE_IP},
                      {"set IP remote IP", IDC_SETIP_REMOTE_IP},
                      {"new IP", IDC_SETIP_NEW_IP},
                      {"subnet", IDC_SETIP_SUBNET},
                      {"gateway", IDC_SETIP_GATEWAY}};
        for (const auto& f : fields) {
            // "10.0.1.300" would have gone to 10.0.1.44: the second 0 is refused.
            QTest::addRow("%s: 3, 0, 0", f.name) << f.id << "300"
                                                 << "10.0.1.30";
            QTest::addRow("%s: 2, 5, 6", f.name) << f.id << "256"
                                                 << "10.0.1.25";
            QTest::addRow("%s: 2, 5, 5", f.name) << f.id << "255"
                                                 << "10.0.1.255";
            QTest::addRow("%s: 9, 9, 9", f.name) << f.id << "999"
                                                 << "10.0.1.99";
        }
    }
    void octetKeystrokeBeyond255IsRefused() {
        QFETCH(int, fieldId);
        QFETCH(QString, keys);
        QFETCH(QString, address);
        auto check = [&](CDialog& d) {
            auto* field = d.Item<IpAddressEdit>(fieldId);
            QVERIFY(field != nullptr);
            if (!field->isEnabled()) AcrossBox(d)->click();  // the Remote IP takes keys then
            field->SetAddress(HostAddress("10.0.1.0"));
            const QList<QLineEdit*> octets = field->findChildren<QLineEdit*>();
            QCOMPARE(octets.size(), 4);
            octets[3]->clear();
            QTest::keyClicks(octets[3], keys);
            QCOMPARE(Dotted(field->Address()), address);
        };
        // Only the reboot dialog has this field; the four other ids belong to the Set IP dialog.
        if (fieldId == IDC_REBOOT_REMOTE_IP) {
            auto d = OpenDialog<CDlgReboot>([](auto&) {});
            check(*d);
        } else {
            auto d = OpenDialog<CDlgSetIPAddresses>([](auto&) {});
            check(*d);
        }
    }

    void addressIsTypedAsPeopleTypeIt_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("boxes");
        const struct {
            const char* name;
            const char* keys;
            const char* boxes;
        } cases[] = {
            // The '.' after a third digit is the move the digit made; one more would skip a box.
            {"three digits, then a dot", "192.168.71.40", "192.168.71.40"},
            {"a mask", "255.255.255.0", "255.255.255.0"},
            {"short octets", "10.77.2.254", "10.77.2.254"},
            {"digits alone move on by threes", "192168071040", "192.168.071.040"},
            {"a dot in the last box does nothing", "172.16.5.9.7", "172.16.5.97"},
            // Backspace empties the second box, then goes back; the digit beyond the full first
            // box starts the second again.
            {"Backspace in an empty box goes back", "192.\b\b5", "192.5.1.99"},
            {"the arrows cross from box to box", "1.2<<9>>3", "19.23.1.99"},
            // The field starts as 10.0.1.99: a dot in an emptied box stays there.
            {"a dot in an emptied box", "1.\b.7", "1.7.1.99"},
        };
        for (const auto& c : cases) QTest::newRow(c.name) << c.keys << c.boxes;
    }
    /// Typed into each address field of the Set IP dialog, as a person who tabbed there does.
    void addressIsTypedAsPeopleTypeIt() {
        QFETCH(QString, keys);
        QFETCH(QString, boxes);
        // All three fields start with the same address, the mask included, so one expected text
        // serves each of them.
        auto d = OpenDialog<CDlgSetIPAddresses>([](CDlgSetIPAddresses& p) {
            p.m_newAddress = p.m_subnetMask = p.m_gateway = HostAddress("10.0.1.99");
        });
        for (const int id : {IDC_SETIP_NEW_IP, IDC_SETIP_SUBNET, IDC_SETIP_GATEWAY}) {
            auto* field = d->Item<IpAddressEdit>(id);
            TabInAndType(field, keys);
            // A check that fails inside TabInAndType returns only from that helper. Without this
            // line the loop would go on typing in the other fields and report errors that merely
            // follow from the first.
            if (QTest::currentTestFailed()) return;
            QCOMPARE(BoxTexts(*field), boxes);
        }
    }

    void pastedAddressFillsTheBoxes_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("boxes");
        QTest::newRow("a dotted address") << "172.16.5.9"
                                          << "172.16.5.9";
        QTest::newRow("with spaces and a line end") << " 10.77.2.254\n"
                                                    << "10.77.2.254";
        QTest::newRow("digits go into the box") << "42"
                                                << "42.0.1.99";
        QTest::newRow("three numbers: nothing") << "10.1.2"
                                                << "10.0.1.99";
        QTest::newRow("an octet past 255: nothing") << "10.1.2.300"
                                                    << "10.0.1.99";
    }
    void pastedAddressFillsTheBoxes() {
        QFETCH(QString, clipboard);
        QFETCH(QString, boxes);
        auto d = OpenDialog<CDlgSetIPAddresses>(
            [](CDlgSetIPAddresses& p) { p.m_newAddress = HostAddress("10.0.1.99"); });
        auto* field = d->Item<IpAddressEdit>(IDC_SETIP_NEW_IP);
        QGuiApplication::clipboard()->setText(clipboard);
        // With no keys to type, this only moves the focus into the field, as Tab does. The paste
        // is then sent to whichever widget has the focus, the box and not the field around it.
        TabInAndType(field, QString());
        if (QTest::currentTestFailed()) return;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(BoxTexts(*field), boxes);
    }

    /// Tab enters the field at its first box and leaves it for the next control; Return in it
    /// presses the default button.
    void tabPassesTheFieldAsOneControl() {
        auto d = OpenDialog<CDlgSetIPAddresses>([](CDlgSetIPAddresses&) {});
        auto* address = d->Item<IpAddressEdit>(IDC_SETIP_NEW_IP);
        auto* mask = d->Item<IpAddressEdit>(IDC_SETIP_SUBNET);
        // The dot leaves the focus in the second box. Tab must then jump over the third and fourth
        // to the mask, and Backtab must come back into the address; value(0) gives null for a
        // field without boxes, so the comparison fails and nothing is dereferenced.
        TabInAndType(address, QStringLiteral("1.2"));
        if (QTest::currentTestFailed()) return;
        QVERIFY(address->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), mask->findChildren<QLineEdit*>().value(0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(address->isAncestorOf(QApplication::focusWidget()));
        // Return is the dialog's, once: Set refuses the empty MAC with one message.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(m_messages[0].text, std::string(ZERO_MAC_TARGET_ERROR));
    }

    /// The re-scan after an acknowledged change would empty the list under the open dialog and
    /// run beside the command the dialog is about to start: it waits for the dialog to close.
    void rescanWaitsWhileACommandDialogIsOpen() {
        UseNoUsableAddresses();  // a scan that starts shows at once, and sends nothing
        auto window = OpenWindow();
        // The start value keeps a dialog that never opened apart from the empty status expected
        // while it is open.
        QString statusWhileOpen = QStringLiteral("not opened");
        // The timer's handler is called directly, so the re-scan falls due exactly while the
        // dialog is up. The status must stay empty then; once the dialog is cancelled the scan
        // starts before RunCommand returns, and with no usable address it fails at once, which the
        // last line looks for.
        WhenDialogOpens([&](CDialog& d) {
            window->OnTimer(RESCAN_TIMER_ID);
            statusWhileOpen = StatusText(*window);
            QTest::mouseClick(d.Item<QPushButton>(IDCANCEL), Qt::LeftButton);
        });
        RunCommand(*window, SET_IP);
        QCOMPARE(statusWhileOpen, QString());
        QCOMPARE(StatusText(*window), QStringLiteral("Error starting device scan."));
    }

    void waysToEndTheDialog_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        const struct {
            const char* how;
            int result;
        } ways[] = {{"default button", IDOK},
                    {"Enter in the MAC field", IDOK},
                    {"Escape", IDCANCEL},
                    {"Cancel button", IDCANCEL},
                    {"close box", IDCANCEL}};
        for (const auto& way : ways) {
            for (const QString& kind : {REBOOT, SET_IP}) {
                QTest::addRow("%s: %s", qPrintable(kind), way.how)
                    << kind << QString(way.how) << way.result;
            }
        }
    }
    void waysToEndTheDialog() {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        QFETCH(int, result);
        // Uses the real DoModal. The MAC typed is the same in every row, so OK has to hand it back
        // and each way to cancel has to leave the preset MAC and port 99 in place.
        auto run = [&](auto& d) {
            std::memcpy(d.m_mac, PRESET_MAC, sizeof(PRESET_MAC));
            d.m_port = 99;
            const QString before = TargetParameters(d);
            QTimer::singleShot(0, [&] {
                MacEdit(d)->setText("0a:0b:0c:0d:0e:0f");
                if (how == "default button") PressSend(d);
                if (how == "Enter in the MAC field") {
                    MacEdit(d)->setFocus();
                    QTest::keyClick(MacEdit(d), Qt::Key_Return);
                }
                if (how == "Escape") QTest::keyClick(&d, Qt::Key_Escape);
                if (how == "Cancel button") {
                    // The dialog's type depends on the generic lambda's parameter, so the compiler
                    // needs the word template to read Item as a template.
                    QTest::mouseClick(d.template Item<QPushButton>(IDCANCEL), Qt::LeftButton);
                }
                if (how == "close box") d.close();
                // Ends a dialog that the row's way did not close. DoModal would otherwise never
                // return; -1 matches neither IDOK nor IDCANCEL, so the row fails and the test does
                // not hang.
                if (d.isVisible()) d.EndDialog(-1);
            });
            QCOMPARE(d.DoModal(), result);
            QCOMPARE(TargetParameters(d),
                     result == IDOK ? "MAC 0A:0B:0C:0D:0E:0F, address 0.0.0.0, port 0, across 0"
                                    : before);
        };
        if (kind == REBOOT) {
            CDlgReboot d;
            run(d);
        } else {
            CDlgSetIPAddresses d;
            // This address is left alone in the dialog, so it must come back unchanged both on OK,
            // where the field is read, and on cancel, where it is not.
            d.m_newAddress = HostAddress("10.1.1.1");
            run(d);
            QCOMPARE(Dotted(d.m_newAddress), QStringLiteral("10.1.1.1"));
            QCOMPARE(d.m_useDhcp, false);
        }
    }

    void cancelledCommandLeavesTheWindowAsItWas_data() {
        QTest::addColumn<QString>("kind");
        AddRowsForBothDialogs("", [] {});
    }
    void cancelledCommandLeavesTheWindowAsItWas() {
        QFETCH(QString, kind);
        auto window = OpenWindow();
        ListAndSelectDevice(*window);
        // UpdateData(false) carries the member into the status line. Together with a progress of
        // 40 this gives the window a state that a started or failed command would visibly
        // overwrite.
        window->m_strStatus = "Scan finished.";
        window->UpdateData(false);
        window->m_progress->setValue(40);
        WhenDialogOpens([](CDialog& d) {
            MacEdit(d)->setText("00:11:22:33:44:55");
            QTest::mouseClick(d.Item<QPushButton>(IDCANCEL), Qt::LeftButton);
        });
        RunCommand(*window, kind);
        QCOMPARE(StatusText(*window), QStringLiteral("Scan finished."));
        QCOMPARE(window->m_progress->value(), 40);
        QVERIFY(ButtonsEnabled(*window, true));
        QCOMPARE(RowCount(*window), 1);
        QCOMPARE(window->ListSelectedRows(IDC_LIST_DEVICES), std::vector<int>{0});
    }

    void setAddressNotificationsDriveTheWindow_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("rescans");
        QTest::newRow("acknowledged")
            << SETADDR_OK << "Set IP address command sent OK. Waiting 2 seconds ..." << true;
        QTest::newRow("no acknowledgement")
            << SETADDR_TIMEOUT << "No answer to the Set IP address command." << false;
        QTest::newRow("receive error")
            << SETADDR_RECEIVE_ERROR << "Error sending Set IP address command." << false;
    }
    void setAddressNotificationsDriveTheWindow() {
        QFETCH(int, result);
        QFETCH(QString, status);
        QFETCH(bool, rescans);
        UseNoUsableAddresses();
        auto window = OpenWindow();
        // The notifications are posted by hand with no command running, so the buttons are turned
        // off here as a running command would have left them. Only then does their return after
        // WM_SETADDR_DONE prove anything.
        window->EnableButtons(false);
        PostWindowMessage(window->Handle(), WM_SETADDR_STARTED, 0, 0);
        PostWindowMessage(window->Handle(), WM_SETADDR_PROGRESS, 0, 30);
        // Posted messages are handled later by the event loop, hence the waiting comparison.
        // WM_SETADDR_STARTED was posted before the progress, so once 30 is shown the status can be
        // compared without waiting.
        QTRY_COMPARE(window->m_progress->value(), 30);
        QCOMPARE(StatusText(*window),
                 QStringLiteral("Set IP address command sent, waiting for response ..."));
        QVERIFY(ButtonsEnabled(*window, false));

        PostWindowMessage(window->Handle(), WM_SETADDR_DONE, 0, static_cast<std::uint32_t>(result));
        QTRY_COMPARE(StatusText(*window), status);
        // The bar is full and the buttons are back for each result, errors included; only the
        // status text and the re-scan tell the results apart.
        QCOMPARE(window->m_progress->value(), 100);
        QVERIFY(ButtonsEnabled(*window, true));

        // The re-scan waits its two seconds; the failing start shows in the status line.
        QTest::qWait(1500);
        // After 1.5 seconds the two-second wait can't be over, so the status must be unchanged. A
        // re-scan then has 3 more seconds to show. Where none may come, another 1.5 seconds make 3
        // in all, well past the moment it would have started.
        QCOMPARE(StatusText(*window), status);
        if (rescans) {
            QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window),
                                      QStringLiteral("Error starting device scan."), 3000);
        } else {
            QTest::qWait(1500);
            QCOMPARE(StatusText(*window), status);
        }
    }

  private:
    std::vector<ShownMessage> m_messages;
};

/// The flows that send, in a namespace of their own with only loopback up.
class CommandFlowLabTest : public QObject {
    Q_OBJECT

  private slots:
    // The namespace must be entered before a test opens a socket or a window, so that their
    // traffic stays inside it. Where no lab can be made the tests are skipped, and cleanup then
    // meets null pointers, on which reset does nothing.
    void init() {
        m_lab = test::NewWindowLab();
        if (!m_lab) QSKIP(test::LabUnavailableReason().c_str());
        SilenceMessageBoxes();
        m_inLab = std::make_unique<test::NetnsLab::Enter>(m_lab->AddNamespace("cmd"));
    }
    void cleanup() {
        // The reverse of init: the sockets are closed and the namespace is left before the lab
        // that made it is destroyed.
        CloseSockets(m_sockets);
        m_inLab.reset();
        m_lab.reset();
        ResetWindowTestHooks();
    }

    void byMacWithoutAUsableInterfaceFails_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("progress");
        // The failed reboot leaves the progress at the 40 the test sets, while the failed Set IP
        // puts it back to 0. Both texts show the MAC padded, though it is typed as
        // 0:11:22:33:44:55.
        QTest::newRow("reboot") << REBOOT << "Error sending reboot packet to: 00:11:22:33:44:55"
                                << 40;
        QTest::newRow("set IP") << SET_IP
                                << "Error sending set IP address packet to 00:11:22:33:44:55" << 0;
    }
    void byMacWithoutAUsableInterfaceFails() {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        QFETCH(int, progress);
        auto window = OpenWindow();
        window->m_progress->setValue(40);
        WhenDialogOpens([](CDialog& d) {
            MacEdit(d)->setText("0:11:22:33:44:55");
            PressSend(d);
        });
        RunCommand(*window, kind);
        QCOMPARE(StatusText(*window), status);
        QCOMPARE(window->m_progress->value(), progress);
        QVERIFY(ButtonsEnabled(*window, true));
    }

    /// An empty Remote IP is 0.0.0.0, which Linux would deliver to this very host: the dialog
    /// refuses it, and once cancelled the window has sent nothing.
    void unspecifiedAddressIsNoTarget_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("reboot") << REBOOT;
        QTest::newRow("set IP") << SET_IP;
    }
    void unspecifiedAddressIsNoTarget() {
        QFETCH(QString, kind);
        // The listener is opened before the command runs: a datagram to a port without a socket is
        // lost, and the check at the end would then pass even if one had been sent.
        const int management = Listen(MANAGEMENT_PORT);
        auto window = OpenWindow();
        const QString status = StatusText(*window);
        bool stayedOpen = false;
        WhenDialogOpens([&](CDialog& d) {
            AcrossBox(d)->click();
            RemoteIpField(d)->Clear();
            PressSend(d);
            // Noted inside the dialog, since it has closed by the time RunCommand returns. The
            // Escape after it is needed because the refused Send leaves the dialog open.
            stayedOpen = d.isVisible();
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        RunCommand(*window, kind);
        QVERIFY(stayedOpen);
        QCOMPARE(StatusText(*window), status);
        QVERIFY(ButtonsEnabled(*window, true));
        DeviceCommandInfo info{};
        QVERIFY(!Receive(management, &info, nullptr));
    }

    void rebootAcrossRouterGoesToTheManagementPort() {
        // Both ports listen, so the test sees where the packet goes as well as where it does not:
        // a reboot is sent to the management port even when 5000 is typed. The last check waits
        // its full second for the silence.
        const int management = Listen(MANAGEMENT_PORT);
        const int typed = Listen(5000);
        auto window = OpenWindow();
        WhenDialogOpens([](CDialog& d) {
            AcrossBox(d)->click();
            RemoteIpField(d)->SetAddress(HostAddress("127.0.0.1"));
            PortEdit(d)->setText("5000");
            PressSend(d);
        });
        RunCommand(*window, REBOOT);
        QCOMPARE(StatusText(*window), QStringLiteral("Reboot packet sent to: 127.0.0.1"));
        DeviceCommandInfo info{};
        QVERIFY(Receive(management, &info, nullptr));
        QCOMPARE(info.command, CMD_REBOOT);
        QVERIFY(!Receive(typed, &info, nullptr));
    }

    /// The addresses are typed into the fields, as a person does, and go out as typed.
    void setAcrossRouterSendsNetworkOrderAndRescansAfterTheAck() {
        // Makes the re-scan after the acknowledgement fail at once, so that its start can be read
        // from the status line.
        UseNoUsableAddresses();
        const int management = Listen(MANAGEMENT_PORT);
        auto window = OpenWindow();
        WhenDialogOpens([](CDialog& d) {
            AcrossBox(d)->click();
            TabInAndType(RemoteIpField(d), QStringLiteral("127.0.0.1"));
            TabInAndType(d.Item<IpAddressEdit>(IDC_SETIP_NEW_IP), QStringLiteral("192.168.71.40"));
            TabInAndType(d.Item<IpAddressEdit>(IDC_SETIP_SUBNET), QStringLiteral("255.255.255.0"));
            TabInAndType(d.Item<IpAddressEdit>(IDC_SETIP_GATEWAY), QStringLiteral("10.77.2.254"));
            d.Item<QCheckBox>(IDC_SETIP_USE_DHCP)->click();
            PressSend(d);
        });
        RunCommand(*window, SET_IP);
        // The command goes on in the background after the dialog has closed, so the buttons must
        // be off as soon as RunCommand returns and until the acknowledgement is in.
        QVERIFY(ButtonsEnabled(*window, false));
        DeviceCommandInfo info{};
        sockaddr_in sender{};
        QVERIFY(Receive(management, &info, &sender));
        QCOMPARE(info.command, CMD_SET_ADDRESS);
        // The packet carries the addresses in network order and AddressNet gives the same, so an
        // address sent with its bytes the other way round would fail here.
        QCOMPARE(info.newAddressNet, test::AddressNet("192.168.71.40"));
        QCOMPARE(info.subnetMaskNet, test::AddressNet("255.255.255.0"));
        QCOMPARE(info.gatewayNet, test::AddressNet("10.77.2.254"));
        QCOMPARE(info.useDhcp, std::uint8_t{1});
        QTRY_COMPARE(StatusText(*window),
                     QStringLiteral("Set IP address command sent, waiting for response ..."));

        // The waiter's socket shares the port on every address; this listener holds 127.0.0.1
        // only, so the acknowledgement goes to another loopback address.
        std::uint8_t ack[64] = {};
        const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
        // Built from the command just received, so that it answers this very command. It is sent
        // to the port the command came from, which is why Receive keeps the sender.
        const int size = BuildSetAddressAck(ack, info, mac);
        sockaddr_in waiter = sender;
        waiter.sin_addr.s_addr = test::AddressNet("127.0.0.2");
        QCOMPARE(sendto(management, ack, static_cast<std::size_t>(size), 0,
                        reinterpret_cast<const sockaddr*>(&waiter), sizeof(waiter)),
                 static_cast<ssize_t>(size));
        QTRY_COMPARE_WITH_TIMEOUT(
            StatusText(*window),
            QStringLiteral("Set IP address command sent OK. Waiting 2 seconds ..."), 5000);
        QCOMPARE(window->m_progress->value(), 100);
        QVERIFY(ButtonsEnabled(*window, true));
        // A device named by address going to DHCP can't be looked for: nothing to confirm.
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window),
                                  QStringLiteral("Error starting device scan."), 4000);
    }

    /// The window knows its list: an acknowledgement in the name of another listed device is
    /// not the commanded one's.
    void setAddressIgnoresTheAckOfAnotherListedDevice() {
        UseNoUsableAddresses();
        const int management = Listen(MANAGEMENT_PORT);
        auto window = OpenWindow();
        const std::uint8_t target[6] = {0x02, 0x56, 0x54, 0, 0, 0x0A};
        const std::uint8_t other[6] = {0x02, 0x56, 0x54, 0, 0, 0x0B};
        // std::pair turns each array into a pointer, so the copy below takes its size from
        // record.mac; the size of `mac` would be that of a pointer. No row is selected afterwards:
        // the device is named in the dialog by its address only.
        for (const auto& [mac, address] :
             {std::pair{target, "127.0.0.1"}, std::pair{other, "127.0.0.3"}}) {
            DeviceRecord record{};
            record.deviceAddress = test::AddressNet(address);
            std::memcpy(record.mac, mac, sizeof(record.mac));
            SendCopyData(window->Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
        }
        window->OnFillDeviceList();
        WhenDialogOpens([](CDialog& d) {
            AcrossBox(d)->click();
            RemoteIpField(d)->SetAddress(HostAddress("127.0.0.1"));
            d.Item<QCheckBox>(IDC_SETIP_USE_DHCP)->click();
            PressSend(d);
        });
        RunCommand(*window, SET_IP);
        DeviceCommandInfo info{};
        sockaddr_in sender{};
        QVERIFY(Receive(management, &info, &sender));
        sockaddr_in waiter = sender;
        waiter.sin_addr.s_addr = test::AddressNet("127.0.0.2");
        // The two acknowledgements differ in nothing but the MAC, so the MAC alone decides which
        // of them is taken. A QCOMPARE failing in here leaves the lambda and not the test.
        const auto acknowledge = [&](const std::uint8_t* mac) {
            std::uint8_t ack[64] = {};
            const int size = BuildSetAddressAck(ack, info, mac);
            QCOMPARE(sendto(management, ack, static_cast<std::size_t>(size), 0,
                            reinterpret_cast<const sockaddr*>(&waiter), sizeof(waiter)),
                     static_cast<ssize_t>(size));
        };
        acknowledge(other);
        // Time enough for the wrong acknowledgement to arrive and be handled. The right one must
        // still be accepted after it, so the first has to be passed over without ending the wait.
        QTest::qWait(1500);
        QCOMPARE(StatusText(*window),
                 QStringLiteral("Set IP address command sent, waiting for response ..."));
        acknowledge(target);
        QTRY_COMPARE_WITH_TIMEOUT(
            StatusText(*window),
            QStringLiteral("Set IP address command sent OK. Waiting 2 seconds ..."), 5000);
    }

  private:
    // Hands the socket to m_sockets, from where cleanup closes it even when a failed check ends
    // the test early.
    int Listen(std::uint16_t port) { return test::ListenOnLoopback(port, &m_sockets); }

    /// True when a device command arrived within a second.
    static bool Receive(int socket, DeviceCommandInfo* info, sockaddr_in* sender) {
        // A timeout and a poll error both count as nothing received, so each check that a port
        // stayed silent takes the whole second. One datagram is read per call, and *sender is
        // filled even when the datagram turns out to be no device command.
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return false;
        std::uint8_t buffer[1024];
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t size = recvfrom(socket, buffer, sizeof(buffer), 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (sender != nullptr) *sender = from;
        return size > 0 && ParseDeviceCommand(buffer, static_cast<int>(size), info);
    }

    // Declared before m_inLab so that, should cleanup not have run, destruction in reverse order
    // still leaves the namespace before the lab goes.
    std::unique_ptr<test::NetnsLab> m_lab;
    std::unique_ptr<test::NetnsLab::Enter> m_inLab;
    std::vector<int> m_sockets;
};

int main(int argc, char** argv) {
    return vantrel::test::RunTestObjects<CommandDialogTest, CommandFlowLabTest>(argc, argv);
}

#include "tst_command_dialogs.moc"
