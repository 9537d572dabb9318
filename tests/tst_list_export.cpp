// The window's list taken elsewhere (copy, export, the device's web page) and the search by
// address, headless; the search runs in a namespace lab with a device behind a router.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "discovery/device_table.h"
#include "gui_support.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/qt/ip_address_edit.h"
#include "ui/dlg_reboot.h"
#include "ui/dlg_search_addresses.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

/// Lists a pump whose name needs quoting, and a meter with quotes and non-ASCII (Latin-1) bytes.
void ListTwoDevices(CKevrinDlg& window) {
    // Zero-initialising clears the first five MAC bytes and the note, so setting byte 5 alone
    // gives 00:00:00:00:00:0A, the text the tests expect.
    DeviceRecord pump{};
    pump.localAddress = AddressNet("192.168.71.1");
    pump.deviceAddress = AddressNet("192.168.71.10");
    pump.mac[5] = 0x0A;
    std::strcpy(pump.name, "Pump, north");
    std::strcpy(pump.type, "VT-IO4");
    // The copy keeps the pump's local address, so both devices share one interface; address, last
    // MAC byte, name and type are then replaced. The strcpy calls bring their own terminators, so
    // nothing of the pump's texts shows.
    DeviceRecord meter = pump;
    meter.deviceAddress = AddressNet("192.168.71.11");
    meter.mac[5] = 0x0B;
    std::strcpy(meter.name, "The \"big\" one");
    std::strcpy(meter.type, "Z\xe4hler");  // Latin-1: shown and exported as UTF-8
    // The sending order fixes the rows: the pump becomes row 0 and the meter row 1, and the tests
    // pick devices by these indexes. The list is filled after both records are in.
    for (const DeviceRecord* record : {&pump, &meter}) {
        SendCopyData(window.Handle(), WM_DEVICE_RECORD, record, sizeof(*record));
    }
    window.OnFillDeviceList();
}

/// Lists devices whose texts anyone on the LAN may have set: formulas, an escape sequence, a
/// raw CSI byte (0x9B, read as Latin-1) and a right-to-left override.
void ListHostileDevices(CKevrinDlg& window) {
    // A hex escape swallows all hex digits that follow it. "\xae" ends here because "x" is not
    // one; a following letter from a to f would change the byte.
    const char* const texts[][2] = {{"=1+2", "+cmd"}, {"Cam\x1b[2J\x9b", "abc\xe2\x80\xaexe.pdf"}};
    // Both records carry the same IP address, so the MAC has to tell them apart: 0x20 for the
    // first, 0x21 for the second. The test then expects two rows.
    std::uint8_t last = 0x20;
    for (const auto& [name, type] : texts) {
        DeviceRecord record{};
        record.localAddress = AddressNet("192.168.71.1");
        record.deviceAddress = AddressNet("192.168.71.20");
        record.mac[5] = last++;
        std::strcpy(record.name, name);
        std::strcpy(record.type, type);
        SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
    }
    window.OnFillDeviceList();
}

/// Whether a text shows a control character other than the line ends and tabs `allowed` lets
/// through: C0, DEL, C1 or a bidirectional control.
bool ShowsControl(const QString& text, const QString& allowed = QString()) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tested before the ranges, so a caller can pass "\t\n" for copied text or "\r\n" for a
        // file, while a cell's text is checked with no exception.
        if (allowed.contains(c)) continue;
        // Works on UTF-16 units. The range from 0x7F stops before 0xA0, so a no-break space passes
        // while 0x9B is caught. The range from 0x2028 also takes in the line and paragraph
        // separators, ahead of the bidirectional controls up to 0x202E.
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x200E || u == 0x200F ||
            (u >= 0x2028 && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
            return true;
        }
    }
    return false;
}

// Binary mode keeps "\r\n" as written, which the CSV comparisons depend on. A file that cannot be
// opened reads as an empty string, so the caller's comparison reports it.
std::string ReadFile(const QString& path) {
    std::ifstream file(path.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The heading line of the clipboard form, with tabs and a bare "\n". The CSV test spells out its
// own line, as that has commas and "\r\n".
const char* const HEADINGS = "Name\tType\tLocal interface\tDevice MAC\tDevice IP\tNote\n";

}  // namespace

class ListExportTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this before each test and each data row. The tests count rows and address them
    // by index, so they depend on a list holding just their own records.
    void init() {
        DeviceTableInit();
        // Nothing here may scan: a scan that starts by mistake fails at once.
        UseNoUsableAddresses();
    }
    // Runs even when a failed check returns early from a test. That matters because several hooks
    // capture the test's locals by reference and must not be called once those are gone.
    void cleanup() { ResetWindowTestHooks(); }

    void copyTakesTheSelectedRowOrEveryRowUnderTheHeadings() {
        auto window = OpenWindow();
        ListTwoDevices(*window);
        // Clearing first makes the empty result below meaningful: text left from an earlier copy
        // would otherwise still be there.
        QGuiApplication::clipboard()->clear();
        window->m_listDevices->setFocus();
        QTest::keyClick(window->m_listDevices, Qt::Key_C, Qt::ControlModifier);
        // No row selected: nothing copied.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());

        SelectRows(*window, {1});
        QTest::keyClick(window->m_listDevices, Qt::Key_C, Qt::ControlModifier);
        // The name's quotes stay bare, since the tab-separated form does not quote them. The
        // Latin-1 byte E4 comes out as UTF-8 C3 A4, and the empty note leaves a tab before the
        // line end.
        const QString meter = QString::fromUtf8(
            "The \"big\" one\tZ\xc3\xa4hler\t192.168.71.1\t00:00:00:00:00:0B\t192.168.71.11\t\n");
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(HEADINGS) + meter);

        QAction* copyAll = MenuEntry(*window, QStringLiteral("Copy &all"));
        QVERIFY(copyAll != nullptr);
        // Row 1 is still selected here, so getting both devices shows that this entry does not
        // depend on the selection.
        copyAll->trigger();
        QCOMPARE(
            QGuiApplication::clipboard()->text(),
            QString::fromUtf8(HEADINGS) +
                QStringLiteral(
                    "Pump, north\tVT-IO4\t192.168.71.1\t00:00:00:00:00:0A\t192.168.71.10\t\n") +
                meter);
        // The list itself is as it was: selection and order untouched.
        QCOMPARE(window->ListSelectedRows(IDC_LIST_DEVICES), std::vector<int>{1});
        QCOMPARE(CellText(*window, 0, 0), QStringLiteral("Pump, north"));
    }

    void exportWritesCsvOrJsonByTheFileNamesExtension_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("expected");
        // The comma in "Pump, north" forces quotes around the field, and quotes inside a field are
        // doubled, so The "big" one becomes "The ""big"" one". Fields without either stay bare,
        // and the empty note leaves a comma at the line's end.
        QTest::newRow("csv") << "devices.csv"
                             << QByteArray(
                                    "Name,Type,Local interface,Device MAC,Device IP,Note\r\n"
                                    "\"Pump, north\",VT-IO4,192.168.71.1,00:00:00:00:00:0A,"
                                    "192.168.71.10,\r\n"
                                    "\"The \"\"big\"\" one\",Z\xc3\xa4hler,192.168.71.1,"
                                    "00:00:00:00:00:0B,192.168.71.11,\r\n");
        // A lone "[" is a marker, not the whole file: the test then parses the output instead of
        // comparing bytes. The upper-case name checks that the extension's case does not matter.
        QTest::newRow("json, upper case") << "DEVICES.JSON" << QByteArray("[");
    }
    void exportWritesCsvOrJsonByTheFileNamesExtension() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, expected);
        QTemporaryDir folder;
        const QString path = folder.filePath(fileName);
        // Stands in for the save dialog: it hands over the path and returns true, as if the user
        // had confirmed.
        SetFileSaveDialogHookForTesting([&](const std::string&, std::string* chosen) {
            *chosen = path.toStdString();
            return true;
        });
        auto window = OpenWindow();
        ListTwoDevices(*window);
        QAction* exportList = MenuEntry(*window, QStringLiteral("&Export list..."));
        QVERIFY(exportList != nullptr);
        // Status and file are read right after this call, so the export has to be complete when it
        // returns.
        exportList->trigger();
        QCOMPARE(StatusText(*window), "Exported 2 devices to " + path);
        const std::string written = ReadFile(path);
        if (expected != "[") {
            QCOMPARE(QByteArray::fromStdString(written), expected);
            return;
        }
        // JSON with the console's keys.
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(written));
        // Text that fails to parse gives a null document, which is not an array, so broken JSON
        // stops the test here.
        QVERIFY(document.isArray());
        QCOMPARE(document.array().size(), 2);
        const QJsonObject meter = document.array().at(1).toObject();
        QCOMPARE(meter.value("name").toString(), QStringLiteral("The \"big\" one"));
        QCOMPARE(meter.value("type").toString(), QString::fromUtf8("Z\xc3\xa4hler"));
        QCOMPARE(meter.value("local_interface").toString(), QStringLiteral("192.168.71.1"));
        QCOMPARE(meter.value("mac").toString(), QStringLiteral("00:00:00:00:00:0B"));
        QCOMPARE(meter.value("ip").toString(), QStringLiteral("192.168.71.11"));
        QCOMPARE(meter.value("note").toString(), QString());
    }

    void exportAddsTheChosenTypesExtension_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("filter");  // 0 CSV, 1 JSON, 2 all files
        QTest::addColumn<QString>("written");
        QTest::newRow("CSV") << "devices" << 0 << "devices.csv";
        QTest::newRow("JSON") << "devices" << 1 << "devices.json";
        // With "all files" chosen nothing is appended, and the content falls back to CSV.
        QTest::newRow("all files: as typed, CSV") << "devices" << 2 << "devices";
        // The JSON type is chosen, yet the name stays list.txt and the test expects CSV content:
        // the final file name decides the format, not the chosen type.
        QTest::newRow("an extension of its own stays") << "list.txt" << 1 << "list.txt";
    }
    /// The platform's own save dialog, typed into as a person does.
    void exportAddsTheChosenTypesExtension() {
        QFETCH(QString, typed);
        QFETCH(int, filter);
        QFETCH(QString, written);
        QTemporaryDir folder;
        std::vector<ShownMessage> messages;
        CatchMessageBoxes(messages);  // a refusal would otherwise wait for a click
        auto window = OpenWindow();
        ListTwoDevices(*window);
        // A failing QVERIFY in the lambda leaves the lambda, not the test. The flag is set after
        // the last keystroke, so it also shows up a lambda that never ran.
        bool driven = false;
        // Queued before OnExportList, which blocks while the dialog is open; the dialog's own
        // event loop then runs the lambda.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            // These are the object names inside the dialog that Qt draws itself. A native dialog
            // would have no such children, and the lookups would give null.
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(types != nullptr && name != nullptr);
            // Where to save is the test's; the type and the name are typed.
            dialog->setDirectory(folder.path());
            // Activation can take a few turns of the event loop, so the test waits for it before
            // sending keys.
            dialog->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), dialog);
            // Starting from the first type, one press per step reaches the wanted index: two
            // presses for "all files". The check below confirms that starting point.
            for (int i = 0; i < filter; ++i) QTest::keyClick(types, Qt::Key_Down);
            QCOMPARE(types->currentIndex(), filter);
            name->setFocus(Qt::TabFocusReason);
            // Selects whatever name the dialog suggests, so that typing replaces it rather than
            // adding to it.
            QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(name, typed);
            QTest::keyClick(name, Qt::Key_Return);
            driven = true;
            // If Return did not close the dialog, this does, so that OnExportList returns and the
            // checks below fail instead of the test hanging.
            if (dialog->isVisible()) dialog->reject();
        });
        window->OnExportList();
        QVERIFY(driven);
        QCOMPARE(messages.size(), std::size_t{0});
        const QString path = folder.filePath(written);
        // Comparing the whole folder also rules out a second file: "devices" saved as JSON must
        // leave devices.json and no plain "devices" beside it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{written});
        QCOMPARE(StatusText(*window), "Exported 2 devices to " + path);
        // One byte tells the formats apart: "[" opens the JSON array, "N" begins the CSV heading
        // "Name".
        QCOMPARE(QByteArray::fromStdString(ReadFile(path)).left(1),
                 QByteArray(written.endsWith(".json") ? "[" : "N"));
    }

    void deviceTextsAreShownAndCopiedAsTextNeverRun() {
        auto window = OpenWindow();
        ListHostileDevices(*window);
        QCOMPARE(RowCount(*window), 2);
        QStringList shown;
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 2; ++column) {
                shown << CellText(*window, row, column);
            }
        }
        for (const QString& cell : shown) QVERIFY2(!ShowsControl(cell), qPrintable(cell));
        // The escape byte and the 0x9B each become one "?", while "[2J" remains as harmless
        // letters. A lone 0x9B is not valid UTF-8 and is read as Latin-1; E2 80 AE is valid and
        // decodes to the single character U+202E, hence one "?" in the other text.
        QVERIFY(shown.contains(QStringLiteral("Cam?[2J?")));
        QVERIFY(shown.contains(QStringLiteral("abc?xe.pdf")));

        // A spreadsheet pasting the copy runs no formula.
        MenuEntry(*window, QStringLiteral("Copy &all"))->trigger();
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY2(!ShowsControl(copied, QStringLiteral("\t\n")), qPrintable(copied));
        // The leading apostrophe makes a spreadsheet take the cell as text. It is added for "+" as
        // well as "=".
        QVERIFY2(copied.contains(QStringLiteral("\n'=1+2\t'+cmd\t")), qPrintable(copied));
        QVERIFY2(copied.contains(QStringLiteral("\nCam?[2J?\tabc?xe.pdf\t")), qPrintable(copied));

        QTemporaryDir folder;
        for (const QString& fileName : {QStringLiteral("d.csv"), QStringLiteral("d.json")}) {
            const QString path = folder.filePath(fileName);
            // The hook refers to this round's path, so it is set anew in each round before the
            // export calls it.
            SetFileSaveDialogHookForTesting([&](const std::string&, std::string* chosen) {
                *chosen = path.toStdString();
                return true;
            });
            window->OnExportList();
            const QString written = QString::fromStdString(ReadFile(path));
            // For JSON this means that the control characters stand in the file as escapes; the
            // parsed values further down still hold them.
            QVERIFY2(!ShowsControl(written, QStringLiteral("\r\n")), qPrintable(written));
            if (fileName.endsWith(".csv")) {
                QVERIFY2(written.contains(QStringLiteral("\r\n'=1+2,'+cmd,")), qPrintable(written));
                continue;
            }
            // JSON keeps the texts as sent, escaped.
            const QJsonArray rows = QJsonDocument::fromJson(written.toUtf8()).array();
            // No apostrophe here: the guard belongs to the forms a spreadsheet opens, and a
            // program reading JSON gets the device's own text.
            QCOMPARE(rows.at(0).toObject().value("name").toString(), QStringLiteral("=1+2"));
            QCOMPARE(rows.at(1).toObject().value("name").toString(),
                     QString::fromUtf8("Cam\x1b[2J\xc2\x9b"));
            QCOMPARE(rows.at(1).toObject().value("type").toString(),
                     QString::fromUtf8("abc\xe2\x80\xaexe.pdf"));
        }
    }

    void exportThatCannotWriteSaysSo() {
        SetFileSaveDialogHookForTesting([](const std::string&, std::string* chosen) {
            *chosen = "/nonexistent-folder/devices.csv";
            return true;
        });
        std::string message;
        // Keeps the text for the check below, in place of a box that would wait for a click.
        SetMessageBoxHookForTesting(
            [&](const std::string& text, const std::string&, MessageBoxIcon) { message = text; });
        auto window = OpenWindow();
        ListTwoDevices(*window);
        window->OnExportList();
        QCOMPARE(QString::fromStdString(message),
                 QStringLiteral("Cannot write /nonexistent-folder/devices.csv"));
    }

    void openWebPageAsksForTheSelectedDevicesAddress() {
        QStringList opened;
        // Records the address instead of starting a browser; returning true reports it as opened.
        SetOpenUrlHookForTesting([&](const std::string& url) {
            opened << QString::fromStdString(url);
            return true;
        });
        auto window = OpenWindow();
        ListTwoDevices(*window);
        QAction* openWebPage = MenuEntry(*window, QStringLiteral("&Open web page"));
        QVERIFY(openWebPage != nullptr);
        openWebPage->trigger();
        QCOMPARE(opened, QStringList());  // no row selected
        SelectRows(*window, {1});
        openWebPage->trigger();
        QCOMPARE(opened, QStringList{QStringLiteral("http://192.168.71.11/")});
    }

    void searchRefusesATargetAndKeepsTheDialogOpen_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        // The first address is acceptable, so the refusal shows that one bad target rejects the
        // whole line.
        QTest::newRow("multicast") << "10.1.2.7, 224.0.0.1"
                                   << "multicast";
        QTest::newRow("too large") << "10.0.0.0/8"
                                   << "larger than /16";
        // A /24 is well within the size limit, so this refusal comes from the range itself.
        QTest::newRow("reserved") << "240.0.0.0/24"
                                  << "reserved";
        QString repeated;
        // Each /16 is allowed alone, but 2000 of them ask for 2000 x 65,536 = 131,072,000
        // addresses. Repeats count towards the total, so naming one block again and again does not
        // get round the limit.
        for (int i = 0; i < 2000; ++i) repeated += QStringLiteral("10.1.0.0/16 ");
        QTest::newRow("one block many times") << repeated << "too many to ask";
        QTest::newRow("empty") << " "
                               << "Please enter";
    }
    void searchRefusesATargetAndKeepsTheDialogOpen() {
        QFETCH(QString, line);
        QFETCH(QString, message);
        std::string shown;
        SetMessageBoxHookForTesting(
            [&](const std::string& text, const std::string&, MessageBoxIcon) { shown = text; });
        auto window = OpenWindow();
        bool stayedOpen = false;
        // Has to be set up before OnSysCommand, which does not return until the dialog ends.
        WhenDialogOpens([&](CDialog& dialog) {
            dialog.Item<QLineEdit>(IDC_SEARCH_TARGETS)->setText(line);
            QTest::mouseClick(dialog.Item<QPushButton>(IDOK), Qt::LeftButton);
            // Read straight after the click on OK: a refusal must leave the line there to be
            // corrected. The dialog is then cancelled so that OnSysCommand can return.
            stayedOpen = dialog.isVisible();
            dialog.EndDialog(IDCANCEL);
        });
        window->OnSysCommand(IDM_SEARCH_ADDRESSES);
        QVERIFY(stayedOpen);
        QVERIFY2(QString::fromStdString(shown).contains(message), shown.c_str());
        QCOMPARE(StatusText(*window), QString());  // no scan started
    }
};

/// "Search addresses..." against a device behind a router in a namespace lab.
class SearchAddressesLabTest : public QObject {
    Q_OBJECT

  private slots:
    // Each test gets a lab of its own; where none can be made, the test is skipped with the
    // reason. Entering the host's namespace comes last, so the window opened by the test searches
    // from the host's side.
    void init() {
        m_lab = NewWindowLab();
        if (!m_lab) QSKIP(LabUnavailableReason().c_str());
        const TwoLanLab names = BuildTwoLanLab(*m_lab);
        StartTwoLanDevices(*m_lab, names);
        StartTwoAddressAndRoutedDevices(*m_lab, names);
        m_inHost = std::make_unique<NetnsLab::Enter>(names.host);
    }
    void cleanup() {
        // The guard for the host's namespace goes before the lab that namespace belongs to. After
        // a skipped init both pointers are empty and reset() does nothing.
        m_inHost.reset();
        m_lab.reset();
    }

    void listsTheDeviceBehindTheRouterAndRemembersTheLine() {
        auto window = OpenWindow();
        WhenDialogOpens([](CDialog& dialog) {
            dialog.Item<QLineEdit>(IDC_SEARCH_TARGETS)->setText("10.71.3.0/24");
            QTest::mouseClick(dialog.Item<QPushButton>(IDOK), Qt::LeftButton);
        });
        window->OnSysCommand(IDM_SEARCH_ADDRESSES);
        // Checked at once, while the scan is still running; the waits that follow let it finish.
        QVERIFY(ButtonsEnabled(*window, false));
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), QStringLiteral("Scan finished."), 20000);
        QTRY_COMPARE(RowCount(*window), 7);
        // Built by name and address because the order in which devices answer is not fixed.
        // Columns: 0 name, 2 local interface, 4 device IP, 5 note.
        QMap<QString, QString> localByDevice;
        QMap<QString, QString> noteByName;
        for (int row = 0; row < RowCount(*window); ++row) {
            localByDevice[CellText(*window, row, 4)] = CellText(*window, row, 2);
            noteByName[CellText(*window, row, 0)] = CellText(*window, row, 5);
        }
        QCOMPARE(localByDevice.value("10.71.3.10"), QStringLiteral("10.71.9.1"));
        QCOMPARE(localByDevice.value("10.71.2.10"), QStringLiteral("10.71.2.1"));
        // The console's notes for the same devices (test_cli_scan): lan2's two primary
        // addresses are one network, a MAC at two addresses is told once, the searched device
        // is beyond a router.
        QCOMPARE(noteByName.value("Gateway"), QString());
        QCOMPARE(noteByName.value("Meter"), QString());
        QCOMPARE(noteByName.value("Remote"), QStringLiteral("found beyond a router"));
        // The device has two addresses and either answer may come first, so the note may name
        // either one.
        QVERIFY2(noteByName.value("Two Faces") == "also answered as 10.71.2.21" ||
                     noteByName.value("Two Faces") == "also answered as 10.71.2.22",
                 qPrintable(noteByName.value("Two Faces")));

        // Its Reboot dialog opens set to send by IP, to its address.
        SelectRows(*window, {static_cast<int>(ColumnTexts(*window, 4).indexOf("10.71.3.10"))});
        // The lambda just collects values and closes the dialog; they are checked afterwards,
        // since a check failing inside would return before EndDialog and leave the dialog open.
        bool across = false;
        bool acrossChangeable = false;
        quint32 address = 0;
        WhenDialogOpens([&](CDialog& dialog) {
            // Casting to a reference throws if some other dialog opened, rather than reading the
            // wrong controls.
            auto& reboot = dynamic_cast<CDlgReboot&>(dialog);
            across = reboot.Item<QCheckBox>(IDC_REBOOT_ACROSS_ROUTER)->isChecked();
            acrossChangeable = reboot.Item<QCheckBox>(IDC_REBOOT_ACROSS_ROUTER)->isEnabled();
            address = reboot.m_ctrlRemoteIp->Address();
            dialog.EndDialog(IDCANCEL);
        });
        QTest::mouseClick(window->m_btnReboot, Qt::LeftButton);
        QVERIFY(across);
        QVERIFY(acrossChangeable);
        // The first part of the address is in the highest byte: 0A.47.03.0A is 10.71.3.10.
        // AddressNet's values are not what is compared here.
        QCOMPARE(address, 0x0A47030Au);  // 10.71.3.10

        QString remembered;
        WhenDialogOpens([&](CDialog& dialog) {
            remembered = dialog.Item<QLineEdit>(IDC_SEARCH_TARGETS)->text();
            dialog.EndDialog(IDCANCEL);
        });
        // Opens the search a second time in the same window; cancelling must neither lose the line
        // nor start a scan, which would disable the buttons.
        window->OnSysCommand(IDM_SEARCH_ADDRESSES);
        QCOMPARE(remembered, QStringLiteral("10.71.3.0/24"));
        QVERIFY2(ButtonsEnabled(*window, true), "a cancelled search started a scan");
    }

  private:
    // Members are destroyed in reverse order, so the namespace guard below goes before the lab, as
    // in cleanup().
    std::unique_ptr<NetnsLab> m_lab;
    std::unique_ptr<NetnsLab::Enter> m_inHost;
};

int main(int argc, char** argv) {
    // Test mode affects the paths looked up after it is switched on, so it has to be on before a
    // window first reads or stores the search line.
    return vantrel::test::RunTestObjects<ListExportTest, SearchAddressesLabTest>(argc, argv, [] {
        // The remembered search line goes to a test location, not the user's settings.
        QStandardPaths::setTestModeEnabled(true);
    });
}

#include "tst_list_export.moc"
