// The main window's device list as a technician uses it: sorting by a heading, the filter field,
// selecting several rows, notes and greyed rows; headless, with records sent as the workers do.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <memory>

#include "commands/command_messages.h"
#include "gui_support.h"
#include "ui/device_list.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// One device as a case writes it down. Names may repeat, as "dev-9" does in FIVE, so a case that
// has to tell such rows apart reads the address column.
struct Device {
    const char* name;
    const char* address;
    std::uint8_t lastMacByte;
};

// The record starts zeroed and strncpy stops one byte short of each array, so name and type always
// end in a NUL, even when a name is cut. The local address and type are the same for every device,
// and the MAC reads 02:00:00:00:00 plus the given last byte.
void Send(CKevrinDlg& window, const Device& device) {
    DeviceRecord record{};
    record.localAddress = AddressNet("10.0.0.1");
    record.deviceAddress = AddressNet(device.address);
    record.mac[0] = 0x02;
    record.mac[5] = device.lastMacByte;
    std::strncpy(record.name, device.name, sizeof(record.name) - 1);
    std::strncpy(record.type, "VT-IO4", sizeof(record.type) - 1);
    SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
}

// Sends the devices in the order written, which is the arrival order the cases count on, and then
// runs the window's fill step once. A case that watches rows come in one at a time calls Send
// alone.
void List(CKevrinDlg& window, std::initializer_list<Device> devices) {
    for (const Device& device : devices) Send(window, device);
    window.OnFillDeviceList();
}

// The fixture every case starts from: arrival order differs from every sorted order.
const std::initializer_list<Device> FIVE = {{"dev-10", "10.0.0.10", 0x05},
                                            {"dev-9", "10.0.0.9", 0x01},
                                            {"Dev-1", "10.0.0.100", 0x04},
                                            {"pump", "9.0.0.1", 0x02},
                                            {"dev-9", "10.0.1.1", 0x03}};

QStringList Names(const std::vector<DeviceRecord>& records) {
    QStringList names;
    for (const DeviceRecord& record : records) names << QString::fromUtf8(record.name);
    return names;
}

// For cases that check the keyboard focus: QApplication::focusWidget() names a widget only while
// its window is active. Returns null if the window doesn't become active in time, so callers check
// the pointer before using it.
std::unique_ptr<CKevrinDlg> ActiveWindow() {
    auto window = OpenWindow();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
    return window;
}

}  // namespace

class DeviceListTest : public QObject {
    Q_OBJECT

  private slots:
    // Nothing here may scan: a scan that starts by mistake fails at once.
    void init() { UseNoUsableAddresses(); }
    // QtTest calls this after each case and data row, also when a failed check has left the case
    // early, so the address table set for one case doesn't reach the next.
    void cleanup() { SetLocalAddressTableForTesting(nullptr); }

    void naturalCompare_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Compared as text, "dev-10" would come first, because '1' is below '9'.
        QTest::newRow("number by value") << "dev-9"
                                         << "dev-10";
        // A comparison by number of digits has to drop the zeros first: 007 has three digits
        // against two in 10, yet 7 is the smaller number.
        QTest::newRow("leading zeros aside") << "dev-007"
                                             << "dev-10";
        QTest::newRow("letter case aside") << "Dev-2"
                                           << "dev-3";
        QTest::newRow("prefix first") << "dev"
                                      << "dev-1";
        // Both numbers are above 18446744073709551615, the largest unsigned 64-bit value, so they
        // can't be ordered by parsing them into such an integer. Text order fails too, as '9' is
        // above '1'.
        QTest::newRow("numbers past 64 bits") << "x99999999999999999999"
                                              << "x100000000000000000000";
        // Equal numbers don't settle the order; the comparison has to go on with the text behind
        // them.
        QTest::newRow("text after number") << "a1b"
                                           << "a1c";
    }
    // Each pair is compared both ways and one string with itself, since a sort needs a comparison
    // that changes sign when its arguments are swapped and gives 0 for equal ones.
    void naturalCompare() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const std::string a = before.toStdString();
        const std::string b = after.toStdString();
        QVERIFY(NaturalCompare(a, b) < 0);
        QVERIFY(NaturalCompare(b, a) > 0);
        QCOMPARE(NaturalCompare(a, a), 0);
    }

    void headingClickSorts_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("Device IP, numerically")
            << 4 << QStringList{"9.0.0.1", "10.0.0.9", "10.0.0.10", "10.0.0.100", "10.0.1.1"};
        // Equal names keep their arrival order, both ways.
        QTest::newRow("Name, naturally")
            << 0 << QStringList{"Dev-1", "dev-9", "dev-9", "dev-10", "pump"};
        // The devices arrive with the last bytes 05, 01, 04, 02, 03, so this order can't come from
        // arrival.
        QTest::newRow("Device MAC, numerically")
            << 3
            << QStringList{"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03",
                           "02:00:00:00:00:04", "02:00:00:00:00:05"};
    }
    void headingClickSorts() {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        auto window = OpenWindow();
        List(*window, FIVE);
        ClickHeading(*window, column);
        QCOMPARE(ColumnTexts(*window, column), ascending);
        QHeaderView* header = window->m_listDevices->header();
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), column);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

        ClickHeading(*window, column);
        QStringList descending = ascending;
        // Reversing the texts is right even for the Name column, where equal rows keep their
        // arrival order: the two "dev-9" cells read the same, so this column can't show which of
        // them comes first. The next case checks that by address.
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(ColumnTexts(*window, column), descending);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    void equalRowsKeepArrivalOrderAndRescanKeepsTheSort() {
        auto window = OpenWindow();
        List(*window, FIVE);
        // The first click sorts by name ascending and the second descending: pump, dev-10, dev-9,
        // dev-9, Dev-1. The addresses are read instead of the names because only they tell the two
        // "dev-9" rows apart.
        ClickHeading(*window, 0);
        ClickHeading(*window, 0);
        // Descending, the two "dev-9" still in arrival order.
        QCOMPARE(ColumnTexts(*window, 4),
                 (QStringList{"9.0.0.1", "10.0.0.10", "10.0.0.9", "10.0.1.1", "10.0.0.100"}));
        QTest::mouseClick(window->m_btnScan, Qt::LeftButton);  // empties the list
        QCOMPARE(RowCount(*window), 0);
        List(*window,
             {{"a-2", "10.0.0.2", 0x12}, {"a-10", "10.0.0.3", 0x13}, {"b", "10.0.0.4", 0x14}});
        // No heading was clicked after the scan, and the rows arrived as a-2, a-10, b, so the
        // descending name order is the one kept from before.
        QCOMPARE(ColumnTexts(*window, 0), (QStringList{"b", "a-10", "a-2"}));
        QCOMPARE(window->m_listDevices->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    void filterNarrowsTheRowsAndCopyAllCopiesThoseShown() {
        auto window = OpenWindow();
        List(*window, FIVE);
        ClickHeading(*window, 4);
        // The rows are sorted by address, and upper-case "DEV-" matches "dev-" and "Dev-" alike.
        // Only "pump" drops out, which gives 4 of 5.
        QTest::keyClicks(window->m_editFilter, "DEV-");
        QCOMPARE(ColumnTexts(*window, 0), (QStringList{"dev-9", "dev-10", "Dev-1", "dev-9"}));
        QCOMPARE(StatusText(*window), QStringLiteral("4 of 5 devices shown"));
        // keyClicks adds to what is already in the field, so the filter now reads "DEV-9".
        QTest::keyClicks(window->m_editFilter, "9");
        QCOMPARE(ColumnTexts(*window, 4), (QStringList{"10.0.0.9", "10.0.1.1"}));
        QCOMPARE(StatusText(*window), QStringLiteral("2 of 5 devices shown"));

        // Emptied first, so that the text read below can only come from Copy all.
        QGuiApplication::clipboard()->clear();
        MenuEntry(*window, QStringLiteral("Copy &all"))->trigger();
        const QStringList lines =
            QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);  // the headings and the two rows shown, in their order
        QVERIFY(lines[1].contains("10.0.0.9"));
        QVERIFY(lines[2].contains("10.0.1.1"));

        // Any column counts, the MAC among them.
        window->m_editFilter->setText("00:05");
        // Only the MAC 02:00:00:00:00:05 contains "00:05".
        QCOMPARE(ColumnTexts(*window, 0), QStringList{"dev-10"});
        window->m_editFilter->setText("no such device");
        QCOMPARE(RowCount(*window), 0);
        QCOMPARE(StatusText(*window), QStringLiteral("0 of 5 devices shown"));
        window->m_editFilter->clear();
        QCOMPARE(RowCount(*window), 5);
        QCOMPARE(StatusText(*window), QString());
    }

    /// The flow's own text goes on being shown after the count, apart from it: "0 failed" and
    /// "4 of 5 devices shown" never read as one, and no long status pushes the count out.
    void filterCountStandsApartFromTheFlowsStatus() {
        UseNoUsableAddresses();
        auto window = OpenWindow();
        List(*window, FIVE);
        QTest::keyClicks(window->m_editFilter, "DEV-");
        window->EnableButtons(false);
        PostWindowMessage(window->Handle(), WM_SETADDR_STARTED, 0, 0);
        PostWindowMessage(window->Handle(), WM_SETADDR_DONE, 0, SETADDR_TIMEOUT);
        QTRY_COMPARE(
            StatusText(*window),
            QStringLiteral("4 of 5 devices shown | No answer to the Set IP address command."));
        window->m_editFilter->clear();
        QCOMPARE(StatusText(*window), QStringLiteral("No answer to the Set IP address command."));
    }

    void ctrlFFocusesTheFilterAndEscapeThereClearsItBeforeClosing() {
        auto window = ActiveWindow();
        QVERIFY(window != nullptr);
        List(*window, FIVE);
        // The focus starts in the list, so it is the shortcut that moves it to the filter.
        window->m_listDevices->setFocus();
        QTest::keyClick(window->m_listDevices, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), window->m_editFilter);
        QTest::keyClicks(window->m_editFilter, "pump");
        QCOMPARE(RowCount(*window), 1);
        QTest::keyClick(window->m_editFilter, Qt::Key_Escape);
        QCOMPARE(window->m_editFilter->text(), QString());
        QCOMPARE(RowCount(*window), 5);
        QVERIFY(window->isVisible());
        // With nothing left to clear, Escape is the window's again: a scan that disables the
        // buttons leaves the focus here, and the window must still close.
        QTest::keyClick(window->m_editFilter, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }

    void returnInTheFilterMovesToTheFirstRowAndStartsNothing() {
        auto window = ActiveWindow();
        QVERIFY(window != nullptr);
        // The button clicked last is the one Return would press: Scan, which empties the list.
        window->m_btnScan->setFocus();
        QTest::mouseClick(window->m_btnScan, Qt::LeftButton);
        List(*window, FIVE);
        ClickHeading(*window, 4);
        window->m_editFilter->setFocus();
        QTest::keyClicks(window->m_editFilter, "dev-9");
        // Kept for comparison after Return: a scan or other job started by the key would show in
        // the status or in the rows.
        const QString status = StatusText(*window);
        QTest::keyClick(window->m_editFilter, Qt::Key_Return);
        QVERIFY(window->isVisible());
        QCOMPARE(StatusText(*window), status);
        QCOMPARE(ColumnTexts(*window, 4), (QStringList{"10.0.0.9", "10.0.1.1"}));
        QCOMPARE(QApplication::focusWidget(), window->m_listDevices);
        QCOMPARE(window->m_listDevices->currentIndex().row(), 0);
        // Nothing was selected before, so Return has also selected the first row.
        QCOMPARE(Names(window->SelectedRecords()), QStringList{"dev-9"});
        QCOMPARE(window->SelectedRecord()->deviceAddress, AddressNet("10.0.0.9"));
        // With a selection the first row takes the focus and the selection stays.
        SelectRows(*window, {1});
        window->m_editFilter->setFocus();
        QTest::keyClick(window->m_editFilter, Qt::Key_Enter);
        QCOMPARE(window->m_listDevices->currentIndex().row(), 0);
        QCOMPARE(window->SelectedRecord()->deviceAddress, AddressNet("10.0.1.1"));
    }

    void theJobsButtonGetsTheFocusBackAfterIt() {
        auto window = ActiveWindow();
        QVERIFY(window != nullptr);
        window->m_btnScan->setFocus();
        // The count is set by hand and the end message handed straight to the window, so the case
        // goes through a job's start and end without a real scan. Disabling the focused button
        // makes Qt take the focus away from it, which is what the window has to undo.
        window->m_nRunningScans = 1;  // as a scan the button started
        window->EnableButtons(false);
        QVERIFY(QApplication::focusWidget() != window->m_btnScan);
        window->OnWindowMessage(WM_SCAN_DONE, 0, 0);
        QCOMPARE(QApplication::focusWidget(), window->m_btnScan);
        // Where the user put the focus during the job, it stays.
        window->m_nRunningScans = 1;
        window->EnableButtons(false);
        window->m_listDevices->setFocus();
        window->OnWindowMessage(WM_SCAN_DONE, 0, 0);
        QCOMPARE(QApplication::focusWidget(), window->m_listDevices);
    }

    void sortedListKeepsTheSelectedDeviceWhileRowsArrive() {
        auto window = OpenWindow();
        List(*window, FIVE);
        ClickHeading(*window, 4);  // 9.0.0.1, 10.0.0.9, 10.0.0.10, 10.0.0.100, 10.0.1.1
        SelectRows(*window, {2});
        QCOMPARE(Names(window->SelectedRecords()), QStringList{"dev-10"});
        // As a scan delivers them: rows above the selected one, one below, one between.
        for (const Device& device :
             {Device{"early", "8.0.0.1", 0x21}, Device{"a", "10.0.0.2", 0x22},
              Device{"late", "10.0.2.1", 0x23}}) {
            Send(*window, device);
            QCOMPARE(Names(window->SelectedRecords()), QStringList{"dev-10"});
        }
        QCOMPARE(window->m_listDevices->currentIndex().row(), 4);
        QCOMPARE(CellText(*window, window->m_listDevices->currentIndex().row(), 4),
                 QStringLiteral("10.0.0.10"));
    }

    void ctrlASelectsTheShownRowsAndSelectionSurvivesSorting() {
        auto window = ActiveWindow();
        QVERIFY(window != nullptr);
        List(*window, FIVE);
        // Hides "pump", so Ctrl+A has four rows to take. No heading has been clicked yet, so they
        // stand in arrival order.
        window->m_editFilter->setText("dev-");
        window->m_listDevices->setFocus();
        QTest::keyClick(window->m_listDevices, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(Names(window->SelectedRecords()),
                 (QStringList{"dev-10", "dev-9", "Dev-1", "dev-9"}));
        QVERIFY(!window->SelectedRecord().has_value());  // not one: the single-device flows ask
        // The same four devices stay selected, and SelectedRecords now gives them in the new row
        // order.
        ClickHeading(*window, 4);
        QCOMPARE(Names(window->SelectedRecords()),
                 (QStringList{"dev-9", "dev-10", "Dev-1", "dev-9"}));
        // Shift+Up from the current row adds the row above it.
        SelectRows(*window, {2});
        QTest::keyClick(window->m_listDevices, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(Names(window->SelectedRecords()), (QStringList{"dev-10", "Dev-1"}));
    }

    void notesShowUntilTheNextScanAndGreyedRowsAreNeverSelected() {
        auto window = OpenWindow();
        List(*window, FIVE);
        // The list is unsorted, so the device at index 3 in arrival order, "pump", is also row 3.
        window->SetDeviceNote(DeviceKey(window->m_devices.At(3)), "rebooted");
        QCOMPARE(ColumnTexts(*window, DeviceList::NOTE_COLUMN),
                 (QStringList{"", "", "", "rebooted", ""}));
        window->SetMissingRows(
            {{"old pump", "VT-IO4", "10.0.0.1", "02:00:00:00:00:09", "10.0.0.7", "missing"}});
        QCOMPARE(RowCount(*window), 6);
        QAbstractItemModel* model = window->m_listDevices->model();
        // The greyed row comes after the five devices, at index 5. Its missing selectable flag is
        // what keeps it out of the selection below, where rows 0 and 5 are asked for and only
        // dev-10 is returned.
        QVERIFY(!(model->flags(model->index(5, 0)) & Qt::ItemIsSelectable));
        SelectRows(*window, {0, 5});
        QCOMPARE(Names(window->SelectedRecords()), QStringList{"dev-10"});

        QTest::mouseClick(window->m_btnScan, Qt::LeftButton);
        // The devices go with the scan, the greyed rows stay while it runs; once it has listed
        // its devices the job's note is gone, and greyed rows come back only from a comparison.
        QCOMPARE(ColumnTexts(*window, 0), QStringList{"old pump"});
        List(*window, FIVE);
        // Five entries, not six, show that the greyed row has gone too.
        QCOMPARE(ColumnTexts(*window, DeviceList::NOTE_COLUMN), (QStringList{"", "", "", "", ""}));
    }
};

// Supplies main() with a QApplication and runs the class. The .moc include has to follow because a
// class with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(DeviceListTest)
#include "tst_device_list.moc"
