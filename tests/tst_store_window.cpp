// The window's memory: its scans and jobs in the store the console reads, the comparison with the
// last remembered scan, a device's history in a dialog, the store's path in the About box, and a
// store that can't be used leaving the job as it was.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "gui_support.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/qt/ip_address_edit.h"
#include "store/store.h"
#include "ui/about_dlg.h"
#include "ui/common/front_end.h"
#include "ui/dlg_device_history.h"
#include "ui/dlg_reboot.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

constexpr const char* ALPHA_MAC = "02:56:54:00:00:10";  // at 10.77.0.10
constexpr const char* BRAVO_MAC = "02:56:54:00:00:11";  // at 10.77.0.11, re-addressed to .51

/// The row of the device with that MAC, -1 when none.
int RowOf(CKevrinDlg& window, const char* mac) {
    return static_cast<int>(ColumnTexts(window, 3).indexOf(QString::fromLatin1(mac)));
}

/// The rows of the history dialog that opens once the store has answered: every cell of a row
/// joined by " | ". The dialog is closed after reading.
class HistoryCatcher : public QObject {
  public:
    HistoryCatcher() {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto* dialog = dynamic_cast<CDlgDeviceHistory*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            m_poll.stop();
            m_heading = dialog->Item<QLabel>(IDC_HISTORY_DEVICE)->text();
            QAbstractItemModel* model = dialog->Item<QTreeView>(IDC_HISTORY_LIST)->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                QStringList cells;
                for (int column = 0; column < model->columnCount(); ++column) {
                    cells << model->data(model->index(row, column)).toString();
                }
                m_rows << cells.join(" | ");
            }
            m_seen = true;
            dialog->EndDialog(IDCANCEL);
        });
        m_poll.start(20);
    }
    bool m_seen = false;
    QString m_heading;
    QStringList m_rows;

  private:
    QTimer m_poll;
};

}  // namespace

class StoreWindowLabTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_lab = NewWindowLab();
        if (!m_lab) QSKIP(LabUnavailableReason().c_str());
        QVERIFY(m_scratch.isValid());
        // A store of each test's own.
        m_store = m_scratch.filePath(QString(QTest::currentTestFunction()) + ".db").toStdString();
        qputenv("VANTREL_STORE", QByteArray::fromStdString(m_store));
        SilenceMessageBoxes();
        StartDeviceLab();
    }
    void cleanup() {
        m_inLab.reset();
        m_lab.reset();
        ResetWindowTestHooks();
    }

    /// A console scan, the console re-addressing Bravo, then the window's scan and its reboot of
    /// Bravo: the journal names the window's records with its program, the comparison with the
    /// last scan marks Bravo changed and Alpha not, and Bravo's history shows both addresses and
    /// both jobs.
    void windowScansAndJobsAreRememberedAndReadBack() {
        std::string out, err;
        QCOMPARE(Cli({"scan", "--seconds", "2"}, &out, &err), 0);
        QCOMPARE(Cli({"set-ip", "--mac", BRAVO_MAC, "--new-ip", "10.77.0.51", "--mask",
                      "255.255.255.0", "--no-verify"},
                     &out, &err),
                 0);

        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        window.OnCommand(IDC_SCAN);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QString(STATUS_SCAN_FINISHED), 15000);
        QTRY_COMPARE(RowCount(window), 2);
        const int bravo = RowOf(window, BRAVO_MAC);
        QVERIFY(bravo >= 0);
        QCOMPARE(CellText(window, bravo, 4), QStringLiteral("10.77.0.51"));

        SelectRows(window, {bravo});
        WhenDialogOpens([](CDialog& d) {
            QTest::mouseClick(d.Item<QPushButton>(IDC_REBOOT_SEND), Qt::LeftButton);
        });
        window.OnCommand(IDC_REBOOT);
        QCOMPARE(StatusText(window), QStringLiteral("Reboot packet sent to: ") + BRAVO_MAC);

        // The journal as the console shows it, once the window's thread for the store is done.
        nlohmann::json journal;
        QTRY_VERIFY_WITH_TIMEOUT((journal = Journal()).size() == 4, 5000);
        QCOMPARE(QString::fromStdString(journal.dump()).count("\"program\":\"vantrel\""), 2);
        QVERIFY2(journal[0]["devices"] == 2, journal.dump(1).c_str());
        const nlohmann::json& scan = journal[2];
        QCOMPARE(scan["command"], "scan");
        QCOMPARE(scan["program"], "vantrel");
        QCOMPARE(scan["devices"], 2);
        const nlohmann::json& reboot = journal[3];
        QCOMPARE(reboot["command"], "reboot");
        QCOMPARE(reboot["program"], "vantrel");
        QCOMPARE(reboot["mac"], BRAVO_MAC);
        QCOMPARE(reboot["result"], "sent");
        QCOMPARE(reboot["message"], std::string("Reboot packet sent to: ") + BRAVO_MAC);
        QVERIFY(!StatusText(window).contains("Not remembered"));

        // Against the console's scan before the window's, not the window's own.
        MenuEntry(window, QStringLiteral("Compare with &last scan"))->trigger();
        QTRY_COMPARE(CellText(window, RowOf(window, BRAVO_MAC), DeviceList::NOTE_COLUMN),
                     QStringLiteral("was 10.77.0.11"));
        QCOMPARE(CellText(window, RowOf(window, ALPHA_MAC), DeviceList::NOTE_COLUMN), QString());
        QVERIFY(window.Comparing());
        // Which scan it was: another customer's networks may be numbered alike.
        QVERIFY2(StatusText(window).startsWith("Compared with the scan of ") &&
                     StatusText(window).contains(" devices."),
                 qPrintable(StatusText(window)));

        SelectRows(window, {RowOf(window, BRAVO_MAC)});
        HistoryCatcher history;
        window.OnContextMenu();
        QAction* entry = MenuEntry(window, QStringLiteral("Device &history..."));
        QVERIFY(entry->isEnabled());
        entry->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(history.m_seen, 5000);
        QCOMPARE(history.m_heading,
                 QStringLiteral("History of Bravo (") + BRAVO_MAC + QStringLiteral("):"));
        const QString rows = history.m_rows.join('\n');
        QCOMPARE(history.m_rows.size(), 5);
        QVERIFY2(history.m_rows[0].contains(" | first seen | 10.77.0.11 Bravo"), qPrintable(rows));
        QVERIFY2(history.m_rows[1].contains(" | job | set-ip 10.77.0.51 mask 255.255.255.0 by "),
                 qPrintable(rows));
        QVERIFY2(history.m_rows[1].contains("(vantrel-cli) | ok: "), qPrintable(rows));
        QVERIFY2(history.m_rows[2].contains(" | changed | address 10.77.0.11 -> 10.77.0.51"),
                 qPrintable(rows));
        QVERIFY2(history.m_rows[3].contains(" | job | reboot by "), qPrintable(rows));
        QVERIFY2(history.m_rows[3].contains("(vantrel) | sent: Reboot packet sent to: "),
                 qPrintable(rows));
        QVERIFY2(history.m_rows[4].contains(" | last seen | 10.77.0.51 Bravo"), qPrintable(rows));
    }

    /// An acknowledged set-address whose closing scan never comes, the window closed first, is
    /// remembered as acknowledged.
    void setAddressClosedBeforeItsScanIsRememberedAsAcknowledged() {
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        DeviceRecord bravo{};
        bravo.localAddress = AddressNet("10.77.0.1");
        bravo.deviceAddress = AddressNet("10.77.0.11");
        const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x00, 0x00, 0x11};
        std::memcpy(bravo.mac, mac, sizeof(mac));
        std::strncpy(bravo.name, "Bravo", sizeof(bravo.name) - 1);
        SendCopyData(window.Handle(), WM_DEVICE_RECORD, &bravo, sizeof(bravo));
        window.OnFillDeviceList();
        SelectRows(window, {0});
        WhenDialogOpens([](CDialog& d) {
            d.Item<IpAddressEdit>(IDC_SETIP_NEW_IP)->SetAddress(HostAddress("10.77.0.52"));
            QTest::mouseClick(d.Item<QPushButton>(IDC_SETIP_SET), Qt::LeftButton);
        });
        window.OnCommand(IDC_SET_ADDRESS);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QString(STATUS_SETADDR_OK), 5000);
        opened.reset();

        const nlohmann::json journal = Journal();
        QVERIFY2(journal.size() == 1, journal.dump(1).c_str());
        QCOMPARE(journal[0]["command"], "set-ip");
        QCOMPARE(journal[0]["program"], "vantrel");
        QCOMPARE(journal[0]["mac"], BRAVO_MAC);
        QCOMPARE(journal[0]["result"], "ok");
        QCOMPARE(journal[0]["message"], "acknowledged");
    }

  private:
    int Cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
        std::vector<std::string> argv{VANTREL_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const int code = m_lab->RunIn(m_host, argv, out, err);
        if (code != 0) qWarning("%s", err->c_str());
        return code;
    }

    nlohmann::json Journal() {
        std::string out, err;
        if (Cli({"journal", "--json"}, &out, &err) != 0) return nlohmann::json::array();
        return nlohmann::json::parse(out, nullptr, false);
    }

    /// The test's host at 10.77.0.1 and a LAN with two simulated devices.
    void StartDeviceLab() {
        m_host = m_lab->AddNamespace("sh");
        const std::string lan = m_lab->AddNamespace("sl");
        m_lab->Link(m_host, "eth0", lan, "eth0");
        m_lab->Address(m_host, "eth0", "10.77.0.1/24");
        m_lab->Address(lan, "eth0", "10.77.0.254/24");
        const std::string config = m_lab->WriteFile(
            "devices.json",
            std::string("{\"devices\": [{\"ip\": \"10.77.0.10\", \"mac\": \"") + ALPHA_MAC +
                "\", \"name\": \"Alpha\", \"reboot_seconds\": 0}, {\"ip\": \"10.77.0.11\", "
                "\"mac\": \"" +
                BRAVO_MAC + "\", \"name\": \"Bravo\", \"reboot_seconds\": 0}]}");
        m_lab->Spawn(
            lan,
            {VANTREL_DEVSIM_PATH, "--config", config, "--assign-addresses", "--interface", "eth0"},
            "ready,");
        m_inLab = std::make_unique<NetnsLab::Enter>(m_host);
    }

    std::unique_ptr<NetnsLab> m_lab;
    std::unique_ptr<NetnsLab::Enter> m_inLab;
    std::string m_host;
    std::string m_store;
    QTemporaryDir m_scratch;
};

/// Without a lab: the About box, and a store that can't be used, over a reboot sent to loopback.
class StoreWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(m_scratch.isValid());
        DeviceTableInit();
    }
    void cleanup() { ResetWindowTestHooks(); }

    void aboutBoxShowsTheStore_data() {
        QTest::addColumn<QString>("folders");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short: whole, no tooltip") << "a&b" << false;
        QTest::newRow("long: cut in the middle, whole in the tooltip")
            << QStringLiteral("site-north/cabinet-%1/inventory-kept-here").arg(QString(60, 'x'))
            << true;
    }
    void aboutBoxShowsTheStore() {
        QFETCH(QString, folders);
        QFETCH(bool, cut);
        const std::string store = m_scratch.filePath(folders + "/inventory.db").toStdString();
        qputenv("VANTREL_STORE", QByteArray::fromStdString(store));
        auto window = OpenWindow();
        QString text, tooltip = QStringLiteral("(none)");
        WhenDialogOpens([&](CDialog& d) {
            if (dynamic_cast<CAboutDlg*>(&d) != nullptr) {
                auto* label = d.Item<QLabel>(IDC_STORE_PATH);
                text = label->text();
                // Hovering, as the mouse would.
                QHelpEvent hover(QEvent::ToolTip, label->rect().center(),
                                 label->mapToGlobal(label->rect().center()));
                QApplication::sendEvent(label, &hover);
                tooltip = QToolTip::isVisible() ? QToolTip::text() : QString();
                QToolTip::hideText();
            }
            d.EndDialog(IDOK);
        });
        window->OnSysCommand(IDM_ABOUTBOX);
        const QString whole = QStringLiteral("Store: ") + QString::fromStdString(store);
        QCOMPARE(text, whole);
        QCOMPARE(tooltip, cut ? whole : QString());
    }

    /// A store that can't be made (its folder would be under a plain file) and a file that is
    /// no store: each reboot is sent and said as ever; the first one's status line gets one
    /// line from the store after it ("Not remembered", or the junk moved aside with a new store
    /// started), the next one none.
    void aStoreThatCantBeUsedLeavesTheJobAsItWas_data() {
        QTest::addColumn<bool>("junk");
        QTest::newRow("can't be made") << false;
        QTest::newRow("a file that is no store") << true;
    }
    void aStoreThatCantBeUsedLeavesTheJobAsItWas() {
        QFETCH(bool, junk);
        const std::string plain = m_scratch.filePath(junk ? "junk.db" : "plain").toStdString();
        std::ofstream(plain) << "no database here";
        const std::string store = junk ? plain : plain + "/inventory.db";
        qputenv("VANTREL_STORE", QByteArray::fromStdString(store));
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        const auto rebootLoopback = [&window] {
            WhenDialogOpens([](CDialog& d) {
                d.Item<IpAddressEdit>(IDC_REBOOT_REMOTE_IP)->SetAddress(HostAddress("127.0.0.1"));
                d.Item<QCheckBox>(IDC_REBOOT_ACROSS_ROUTER)->setChecked(true);
                QTest::mouseClick(d.Item<QPushButton>(IDC_REBOOT_SEND), Qt::LeftButton);
            });
            window.OnCommand(IDC_REBOOT);
        };
        rebootLoopback();
        const QString sent = QStringLiteral("Reboot packet sent to: 127.0.0.1");
        QCOMPARE(StatusText(window), sent);  // the store's line comes later, from its thread
        const QString said =
            junk ? QString::fromStdString(" " + store + " was no store: moved aside to " + store +
                                          ".broken-")
                 : QStringLiteral(" Not remembered: ");
        QTRY_VERIFY2(StatusText(window).startsWith(sent + said), qPrintable(StatusText(window)));
        QCOMPARE(StatusText(window).count(junk ? "moved aside" : "Not remembered"), 1);
        rebootLoopback();
        QTest::qWait(300);
        QCOMPARE(StatusText(window), sent);
        if (!junk) return;
        // Both reboots in the new store, the junk kept beside it. (Read in this process: a
        // QProcess child shares the parent's memory until it execs, which the thread
        // sanitizer's fork bookkeeping can't follow.)
        std::string problem;
        const std::unique_ptr<Store> kept = OpenStore(store, &problem);
        QVERIFY2(kept != nullptr, problem.c_str());
        const std::vector<JournalEntry> journal = kept->Journal(0, &problem);
        QVERIFY2(journal.size() == 2, problem.c_str());
        QCOMPARE(journal[1].program, "vantrel");
        QCOMPARE(journal[1].address, "127.0.0.1");
        QCOMPARE(QDir(m_scratch.path()).entryList({"junk.db.broken-*"}).size(), 1);
    }

  private:
    QTemporaryDir m_scratch;
};

int main(int argc, char** argv) {
    return RunTestObjects<StoreWindowTest, StoreWindowLabTest>(argc, argv);
}

#include "tst_store_window.moc"
