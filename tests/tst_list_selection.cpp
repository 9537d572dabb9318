// The selection of the main window's list belongs to the devices picked, not to row numbers: one
// or two devices picked by clicks stay the selected ones through a sort by each heading, a filter,
// the filter cleared and a comparison, and Reboot reaches exactly them (simulated devices in a
// lab).
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <fstream>
#include <memory>

#include "gui_support.h"
#include "net/address_text.h"
#include "ui/device_list.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

/// Arrival order differs from the order of every heading with values of its own, and those orders
/// differ from one another: a selection that stays with the row number lands on another device.
struct PickableDevice {
    const char* name;
    const char* type;
    std::uint8_t lastMacByte;
    std::uint8_t lastAddressByte;
};
constexpr PickableDevice DEVICES[] = {
    {"Lab Camera 2", "VT-CAM100", 0x10, 10},
    {"Pump house", "VT-IO4", 0x12, 11},
    {"Lab Gateway", "VT-AP1", 0x13, 12},
    {"Lab Camera 1", "VT-CAM200", 0x11, 13},
};

std::string MacOf(const PickableDevice& device) {
    const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x47, 0x01, device.lastMacByte};
    return MacText(mac);
}
std::string AddressOf(const PickableDevice& device) {
    return "10.77.0." + std::to_string(device.lastAddressByte);
}

const PickableDevice* Named(const QString& name) {
    for (const PickableDevice& device : DEVICES) {
        if (name == QString::fromUtf8(device.name)) return &device;
    }
    return nullptr;
}

/// The rows the list shows selected, by the names in them, top to bottom.
QStringList ShownSelected(CKevrinDlg& window) {
    QStringList names;
    for (const int row : window.ListSelectedRows(IDC_LIST_DEVICES)) {
        names << CellText(window, row, 0);
    }
    return names;
}

QStringList SortedNames(const std::vector<DeviceRecord>& records) {
    QStringList names;
    for (const DeviceRecord& record : records) names << QString::fromUtf8(record.name);
    names.sort();
    return names;
}

/// A click on the row showing `name`, with Ctrl to add it to the selection.
bool ClickRowNamed(CKevrinDlg& window, const QString& name, Qt::KeyboardModifiers modifiers) {
    QTreeView* list = window.m_listDevices;
    for (int row = 0; row < RowCount(window); ++row) {
        if (CellText(window, row, 0) != name) continue;
        const QRect cell = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, cell.center());
        return true;
    }
    return false;
}

/// The simulator's log lines that say the device at `ip` obeyed a reboot.
int RebootsOf(const std::string& log, const std::string& ip) {
    int count = 0;
    std::size_t at = 0;
    const std::string wanted = "(" + ip + ", ";
    while ((at = log.find(wanted, at)) != std::string::npos) {
        const std::size_t end = log.find('\n', at);
        if (log.substr(at, end - at).find("reboot by") != std::string::npos) ++count;
        at = end;
    }
    return count;
}

}  // namespace

class ListSelectionTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_lab = NewWindowLab();
        if (!m_lab) QSKIP(LabUnavailableReason().c_str());
        QVERIFY(m_scratch.isValid());
        m_confirmations.clear();
        SetConfirmBoxHookForTesting([this](const std::string& text, const std::string&) {
            m_confirmations << QString::fromStdString(text);
            return true;
        });
        SilenceMessageBoxes();
        m_simulator = StartDevices();
    }
    void cleanup() {
        m_inLab.reset();
        m_lab.reset();
        ResetWindowTestHooks();
    }

    /// Steps, one word each: "pick" clicks the picked rows (first, where no step says when),
    /// "sort:N" clicks heading N, "type:TEXT" types into the filter, "escape" presses Escape there,
    /// "erase" empties it by Backspace, "compare" compares the list with an earlier one that had
    /// a device missing now (a greyed row named to sort first).
    void selectionFollowsTheDevicesAndRebootReachesThem_data() {
        QTest::addColumn<QStringList>("picked");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("selected");  // after the steps, sorted by name
        const QStringList one = {"Lab Camera 1"};
        const QStringList two = {"Lab Camera 1", "Lab Gateway"};
        struct Case {
            const char* name;
            const char* steps;
            // Of the two picked, the Gateway is hidden by "camera" and stays unselected.
            bool gatewayLost;
        };
        const Case cases[] = {
            {"by Name", "sort:0", false},
            {"by Name, descending", "sort:0 pick sort:0", false},
            {"by Type", "sort:1", false},
            // Equal in every row: back to arrival order from the Name's.
            {"by Local interface", "sort:0 pick sort:2", false},
            {"by Device MAC", "sort:3", false},
            {"by Device IP, descending", "sort:4 sort:4", false},
            {"by Note", "sort:0 pick sort:5", false},
            {"filtered", "type:lab", false},
            {"filtered, one picked hidden", "type:camera", true},
            {"filter cleared by Escape", "type:lab escape", false},
            {"picked filtered, filter cleared by Escape", "type:lab pick escape", false},
            {"picked filtered, filter emptied by Backspace", "sort:4 type:lab pick erase", false},
            {"filter emptied by Backspace", "sort:4 type:camera erase", true},
            {"compared", "sort:0 compare", false},
            {"compared, then by Note", "compare sort:5", false},
        };
        for (const Case& c : cases) {
            QTest::addRow("one picked, %s", c.name) << one << c.steps << one;
            QTest::addRow("two picked, %s", c.name)
                << two << c.steps << (c.gatewayLost ? one : two);
        }
    }
    void selectionFollowsTheDevicesAndRebootReachesThem() {
        QFETCH(QStringList, picked);
        QFETCH(QString, steps);
        QFETCH(QStringList, selected);
        auto window = OpenWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ListDevices(*window);
        QStringList script = steps.split(' ');
        if (!script.contains("pick")) script.prepend("pick");
        for (const QString& step : script) {
            if (step != "pick") {
                Do(*window, step);
                if (QTest::currentTestFailed()) return;
                continue;
            }
            for (const QString& name : picked) {
                QVERIFY(ClickRowNamed(
                    *window, name, name == picked.front() ? Qt::NoModifier : Qt::ControlModifier));
            }
            QCOMPARE(SortedNames(window->SelectedRecords()), picked);
        }
        QStringList shown = ShownSelected(*window);
        shown.sort();
        QCOMPARE(shown, selected);
        QCOMPARE(SortedNames(window->SelectedRecords()), selected);

        QString macOffered;
        WhenDialogOpens([&](CDialog& d) {
            macOffered = d.Item<QLineEdit>(IDC_REBOOT_REMOTE_MAC)->text();
            QTest::mouseClick(d.Item<QPushButton>(IDC_REBOOT_SEND), Qt::LeftButton);
        });
        QTest::mouseClick(window->m_btnReboot, Qt::LeftButton);
        if (selected.size() == 1) {
            QCOMPARE(macOffered, QString::fromStdString(MacOf(*Named(selected[0]))));
            QVERIFY(m_confirmations.isEmpty());
        } else {
            QCOMPARE(m_confirmations.size(), 1);
            for (const PickableDevice& device : DEVICES) {
                QCOMPARE(m_confirmations[0].contains(device.name), selected.contains(device.name));
            }
        }
        for (const QString& name : selected) {
            const std::string ip = AddressOf(*Named(name));
            QTRY_COMPARE_WITH_TIMEOUT(RebootsOf(m_lab->LogOf(m_simulator), ip), 1, 5000);
        }
        const std::string log = m_lab->LogOf(m_simulator);
        for (const PickableDevice& device : DEVICES) {
            QCOMPARE(RebootsOf(log, AddressOf(device)), selected.contains(device.name) ? 1 : 0);
        }
    }

  private:
    void Do(CKevrinDlg& window, const QString& step) {
        QLineEdit* filter = window.m_editFilter;
        if (step.startsWith("sort:")) {
            ClickHeading(window, step.mid(5).toInt());
        } else if (step.startsWith("type:")) {
            QTest::mouseClick(filter, Qt::LeftButton);
            QTest::keyClicks(filter, step.mid(5));
        } else if (step == "escape") {
            QTest::mouseClick(filter, Qt::LeftButton);
            QTest::keyClick(filter, Qt::Key_Escape);
            QCOMPARE(filter->text(), QString());
        } else if (step == "erase") {
            QTest::mouseClick(filter, Qt::LeftButton);
            QTest::keyClick(filter, Qt::Key_End);
            while (!filter->text().isEmpty()) QTest::keyClick(filter, Qt::Key_Backspace);
        } else if (step == "compare") {
            Compare(window);
        } else {
            QFAIL(qPrintable("no such step: " + step));
        }
    }

    /// Compares the list with an earlier one: the four devices, the Gateway at another address,
    /// and "Aardvark", missing now.
    void Compare(CKevrinDlg& window) {
        const std::string path = m_scratch.filePath("earlier.csv").toStdString();
        std::ofstream earlier(path);
        earlier << "Name,Type,Local interface,Device MAC,Device IP,Note\n";
        for (const PickableDevice& device : DEVICES) {
            const bool moved = std::strcmp(device.name, "Lab Gateway") == 0;
            earlier << device.name << ',' << device.type << ",10.77.0.1," << MacOf(device) << ','
                    << (moved ? std::string("10.77.0.99") : AddressOf(device)) << ",\n";
        }
        earlier << "Aardvark,VT-IO4,10.77.0.1,02:56:54:47:01:01,10.77.0.2,\n";
        earlier.close();
        SetFileOpenDialogHookForTesting([path](const std::string&, std::string* chosen) {
            *chosen = path;
            return true;
        });
        QAction* entry = MenuEntry(window, QStringLiteral("Co&mpare with list..."));
        QVERIFY(entry != nullptr);
        entry->trigger();
        QCOMPARE(RowCount(window), 5);
    }

    /// The devices as a scan lists them, in DEVICES' order.
    void ListDevices(CKevrinDlg& window) {
        for (const PickableDevice& device : DEVICES) {
            DeviceRecord record{};
            record.localAddress = AddressNet("10.77.0.1");
            record.deviceAddress = AddressNet(AddressOf(device).c_str());
            const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x47, 0x01, device.lastMacByte};
            std::memcpy(record.mac, mac, sizeof(mac));
            std::strncpy(record.name, device.name, sizeof(record.name) - 1);
            std::strncpy(record.type, device.type, sizeof(record.type) - 1);
            SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
        }
        window.OnFillDeviceList();
    }

    /// The test's host at 10.77.0.1 and a LAN with the devices, each back at once after a reboot.
    pid_t StartDevices() {
        const std::string host = m_lab->AddNamespace("ph");
        const std::string lan = m_lab->AddNamespace("pl");
        m_lab->Link(host, "eth0", lan, "eth0");
        m_lab->Address(host, "eth0", "10.77.0.1/24");
        m_lab->Address(lan, "eth0", "10.77.0.254/24");
        std::string entries;
        for (const PickableDevice& device : DEVICES) {
            if (!entries.empty()) entries += ",";
            entries += "{\"ip\": \"" + AddressOf(device) + "\", \"mac\": \"" + MacOf(device) +
                       "\", \"name\": \"" + device.name + "\", \"reboot_seconds\": 0}";
        }
        const std::string config =
            m_lab->WriteFile("devices.json", "{\"devices\": [" + entries + "]}");
        const pid_t pid = m_lab->Spawn(
            lan,
            {VANTREL_DEVSIM_PATH, "--config", config, "--assign-addresses", "--interface", "eth0"},
            "ready,");
        m_inLab = std::make_unique<NetnsLab::Enter>(host);
        return pid;
    }

    std::unique_ptr<NetnsLab> m_lab;
    std::unique_ptr<NetnsLab::Enter> m_inLab;
    pid_t m_simulator = 0;
    QTemporaryDir m_scratch;
    QStringList m_confirmations;
};

int main(int argc, char** argv) { return RunTestObjects<ListSelectionTest>(argc, argv); }

#include "tst_list_selection.moc"
