// The main window's work on several selected devices, against simulated devices in a lab (the
// reboot, the address sequence and the upload, each device's result in its row's note), and the
// comparison of the list with an earlier export.
#include <arpa/inet.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "discovery/device_table.h"
#include "gui_support.h"
#include "net/address_text.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/qt/ip_address_edit.h"
#include "store/store.h"
#include "ui/campaign_flow.h"
#include "ui/common/file_digest.h"
#include "ui/common/list_comparison.h"
#include "ui/dlg_set_ip_sequence.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

/// The lab's devices: .10 to .13 on 10.77.0.0/24, each with a MAC, .12 without a TFTP server
/// that takes files (it answers ERROR), .13 slow to write each block.
struct LabDevice {
    const char* ip;
    const char* mac;
    const char* name;
};
// The tests use the position in this table as the row number too, so the order matters: 2 is
// Charlie, which refuses uploads, and 3 is Delta, which serves as the device that was not
// selected. The last part of each MAC repeats the last part of the IP address, though the MAC is
// read as hexadecimal.
constexpr LabDevice LAB_DEVICES[] = {
    {"10.77.0.10", "02:56:54:00:00:10", "Alpha"},
    {"10.77.0.11", "02:56:54:00:00:11", "Bravo"},
    {"10.77.0.12", "02:56:54:00:00:12", "Charlie"},
    {"10.77.0.13", "02:56:54:00:00:13", "Delta"},
};

// Without a MAC the six bytes stay zero, which the window treats as a device that can be commanded
// by IP only. The type text stays empty in either case.
DeviceRecord RecordOf(const LabDevice& device, bool withMac = true) {
    DeviceRecord record{};
    record.localAddress = AddressNet("10.77.0.1");
    record.deviceAddress = AddressNet(device.ip);
    if (withMac) {
        // `%x` stores whole unsigned ints, so the parts are read into a separate array and then
        // narrowed into the record's bytes. The last part of "02:56:54:00:00:10" becomes 0x10,
        // which is 16.
        unsigned bytes[6];
        std::sscanf(device.mac, "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5]);
        for (int i = 0; i < 6; ++i) record.mac[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    std::strncpy(record.name, device.name, sizeof(record.name) - 1);
    return record;
}

/// Lists the records as a scan would.
void ListDevices(CKevrinDlg& window, const std::vector<DeviceRecord>& records) {
    // Called on the window's own thread, each send is handled before it returns, so all records
    // are stored when the list is filled. Devices already in the table are not cleared here; a
    // test that wants a new visit gives the scan command first.
    for (const DeviceRecord& record : records) {
        SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
    }
    window.OnFillDeviceList();
}

/// The Note of the device's row: found by its MAC, or by its address where it has none.
QString NoteOf(CKevrinDlg& window, const DeviceRecord& record) {
    const bool byMac = RecordHasMac(record);
    const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
    const QString wanted =
        QString::fromStdString(byMac ? MacText(record.mac) : DottedAddress(deviceAddress));
    for (int row = 0; row < RowCount(window); ++row) {
        if (CellText(window, row, byMac ? 3 : 4) == wanted) {
            return CellText(window, row, DeviceList::NOTE_COLUMN);
        }
    }
    // A text no note uses, so a row that is missing can't be mistaken for a row whose note is
    // empty.
    return QStringLiteral("(no row)");
}

/// The lines of the simulator's log that mention `what` for the device at `ip`.
int LogCount(const std::string& log, const std::string& ip, const std::string& what) {
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(ip + ",") != std::string::npos && line.find(what) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// The field takes its address in host byte order, unlike the records, which are filled through
// `AddressNet`.
void SetField(CDialog& d, int id, const char* dotted) {
    d.Item<IpAddressEdit>(id)->SetAddress(HostAddress(dotted));
}

/// The preview's rows, one "device | current | new" line each.
QStringList PreviewRows(CDialog& d) {
    QStringList rows;
    // The texts are read from the model, so rows scrolled out of view are included too. The
    // dialog's controls must already exist, which means after it has opened or after
    // `OnInitDialog`.
    QAbstractItemModel* model = d.Item<QTreeView>(IDC_SEQ_PREVIEW_LIST)->model();
    const auto cell = [&](int row, int column) {
        return model->data(model->index(row, column)).toString();
    };
    for (int i = 0; i < model->rowCount(); ++i) {
        rows << cell(i, 0) + " | " + cell(i, 1) + " | " + cell(i, 2);
    }
    return rows;
}

}  // namespace

class SelectionJobsLabTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_lab = NewWindowLab();
        if (!m_lab) QSKIP(LabUnavailableReason().c_str());
        QVERIFY(m_store.isValid() && m_scratch.isValid());
        m_messages.clear();
        m_confirmations.clear();
        SetMessageBoxHookForTesting(
            [this](const std::string& text, const std::string&, MessageBoxIcon) {
                m_messages << QString::fromStdString(text);
            });
        SetConfirmBoxHookForTesting([this](const std::string& text, const std::string&) {
            m_confirmations << QString::fromStdString(text);
            return m_confirm;
        });
        m_simulator = StartDeviceLab();
    }
    void cleanup() {
        // A case that failed while it held the simulator leaves it to end as any other.
        if (m_simulator > 0) kill(m_simulator, SIGCONT);
        if (m_restoreStore) qputenv("VANTREL_STORE", m_storeBefore);
        m_restoreStore = false;
        m_inLab.reset();
        m_lab.reset();
        ResetWindowTestHooks();
    }

    /// Three of four rows selected, one of them without a MAC: one confirmation names the
    /// three, each goes out (by IP where there is no MAC) and only those three reboot.
    void rebootGoesToExactlyTheSelectedDevices_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void rebootGoesToExactlyTheSelectedDevices() {
        QFETCH(bool, confirm);
        m_confirm = confirm;
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        const DeviceRecord noMac = RecordOf(LAB_DEVICES[2], false);
        std::vector<DeviceRecord> listed = {RecordOf(LAB_DEVICES[0]), RecordOf(LAB_DEVICES[1]),
                                            noMac, RecordOf(LAB_DEVICES[3])};
        ListDevices(window, listed);
        SelectRows(window, {0, 2, 3});
        window.OnCommand(IDC_REBOOT);

        QCOMPARE(m_confirmations.size(), 1);
        for (const char* shown : {"Alpha", "02:56:54:00:00:10", "Charlie", "10.77.0.12", "Delta"}) {
            QVERIFY2(m_confirmations[0].contains(shown), qPrintable(m_confirmations[0]));
        }
        QVERIFY(!m_confirmations[0].contains("Bravo"));
        if (!confirm) {
            QTest::qWait(500);
            QVERIFY(ButtonsEnabled(window, true));
            QCOMPARE(LogCount(m_lab->LogOf(m_simulator), "", "reboot by"), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QStringLiteral("Rebooted 3 of 3 devices."),
                                  5000);
        QVERIFY(ButtonsEnabled(window, true));
        QCOMPARE(NoteOf(window, listed[0]), QStringLiteral("reboot sent"));
        QCOMPARE(NoteOf(window, listed[2]),
                 QStringLiteral("no MAC: commands go by IP; reboot sent"));
        QCOMPARE(NoteOf(window, listed[3]), QStringLiteral("reboot sent"));
        QCOMPARE(NoteOf(window, listed[1]), QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            LogCount(m_lab->LogOf(m_simulator), "10.77.0.13", "reboot by MAC") == 1, 3000);
        const std::string log = m_lab->LogOf(m_simulator);
        QCOMPARE(LogCount(log, "10.77.0.10", "reboot by MAC"), 1);
        QCOMPARE(LogCount(log, "10.77.0.12", "reboot by IP"), 1);
        QCOMPARE(LogCount(log, "10.77.0.11", "reboot by"), 0);
    }

    /// A device the command can't leave for doesn't stop the ones after it.
    void rebootThatCantBeSentLeavesTheOthersGoing() {
        m_confirm = true;
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        DeviceRecord unreachable{};
        unreachable.deviceAddress = AddressNet("255.255.255.255");
        const std::vector<DeviceRecord> listed = {unreachable, RecordOf(LAB_DEVICES[1])};
        ListDevices(window, listed);
        SelectRows(window, {0, 1});
        window.OnCommand(IDC_REBOOT);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QStringLiteral("Rebooted 1 of 2 devices."),
                                  5000);
        QCOMPARE(NoteOf(window, listed[0]),
                 QStringLiteral("no MAC: commands go by IP; reboot not sent"));
        QCOMPARE(NoteOf(window, listed[1]), QStringLiteral("reboot sent"));
    }

    /// The sequence is previewed; one that would take another listed device's address is
    /// refused naming the row and the dialog stays open; the mended one runs one device after
    /// another by acknowledgement and ends in one re-scan that finds them at their new homes.
    void addressSequenceIsPreviewedCheckedAndApplied() {
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        std::vector<DeviceRecord> listed;
        for (const LabDevice& device : LAB_DEVICES) listed.push_back(RecordOf(device));
        ListDevices(window, listed);
        SelectRows(window, {0, 1, 2});

        QStringList firstPreview, conflictPreview;
        bool stayedOpen = false;
        WhenDialogOpens([&](CDialog& d) {
            firstPreview = PreviewRows(d);
            SetField(d, IDC_SEQ_FIRST_IP, "10.77.0.9");
            d.Item<QLineEdit>(IDC_SEQ_STEP)->setText("2");
            QTest::mouseClick(d.Item<QPushButton>(IDC_SEQ_SET), Qt::LeftButton);
            // Read straight after the refused click. The dialog has to be open still, both for the
            // preview read next and for the second attempt.
            stayedOpen = d.isVisible();
            conflictPreview = PreviewRows(d);
            // The mended sequence gives .50, .51 and .52, none of which is in use, so this click
            // ends the dialog and starts the work.
            SetField(d, IDC_SEQ_FIRST_IP, "10.77.0.50");
            d.Item<QLineEdit>(IDC_SEQ_STEP)->setText("1");
            QTest::mouseClick(d.Item<QPushButton>(IDC_SEQ_SET), Qt::LeftButton);
        });
        // Returns only when the dialog has closed, so everything the lambda stored can be checked
        // from here on.
        window.OnCommand(IDC_SET_ADDRESS);

        // Read before any field was touched: the dialog proposes to start at the first selected
        // device's own address and count up by 1, which here gives each device the address it
        // already has.
        QCOMPARE(firstPreview,
                 QStringList({"Alpha (02:56:54:00:00:10) | 10.77.0.10 | 10.77.0.10",
                              "Bravo (02:56:54:00:00:11) | 10.77.0.11 | 10.77.0.11",
                              "Charlie (02:56:54:00:00:12) | 10.77.0.12 | 10.77.0.12"}));
        QVERIFY(stayedOpen);
        // `value(2)` gives an empty string if the row is missing, so a short preview fails the
        // comparison instead of stopping the program.
        QCOMPARE(conflictPreview.value(2),
                 QStringLiteral("Charlie (02:56:54:00:00:12) | 10.77.0.12 | 10.77.0.13"));
        // One message in all: the first attempt was refused and the second was accepted without
        // another.
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].startsWith("row 3 (02:56:54:00:00:12): 10.77.0.13 is used by"),
                 qPrintable(m_messages[0]));

        QVERIFY(ButtonsEnabled(window, false));
        QTRY_COMPARE_WITH_TIMEOUT(
            StatusText(window),
            QStringLiteral("Set IP address on 3 of 3 devices. Waiting 2 seconds ..."), 20000);
        // These notes are read during the two-second wait, before the re-scan replaces them with
        // its own verdict. An acknowledgement gives "address set"; "confirmed" comes only once the
        // device is heard at its new address.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(NoteOf(window, listed[static_cast<std::size_t>(i)]),
                     QStringLiteral("address set"));
        }
        const std::string log = m_lab->LogOf(m_simulator);
        QCOMPARE(LogCount(log, "10.77.0.10", "set-address by MAC"), 1);
        // Delta's address caused the refusal, and Delta itself must not have been sent any address
        // command.
        QCOMPARE(LogCount(log, "10.77.0.13", "set-address"), 0);
        QVERIFY2(log.find("10.77.0.50/24") != std::string::npos, log.c_str());
        QVERIFY2(log.find("10.77.0.52/24") != std::string::npos, log.c_str());

        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QStringLiteral("Scanning ..."), 4000);
        // The re-scan decides: each device heard at its new address is confirmed.
        const QString confirmed =
            QStringLiteral("Scan finished. New address confirmed on 3 of 3 devices.");
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), confirmed, 15000);
        QStringList addresses;
        // Devices answer in no fixed order, so the column is sorted before comparing. It holds the
        // three new addresses and Delta's unchanged one, and none of the old ones.
        addresses = ColumnTexts(window, 4);
        addresses.sort();
        QCOMPARE(addresses, QStringList({"10.77.0.13", "10.77.0.50", "10.77.0.51", "10.77.0.52"}));
        QCOMPARE(NoteOf(window, listed[1]), QStringLiteral("confirmed"));
        // Longer than the two-second wait before a re-scan, so a second one started by mistake
        // would have changed the status by now.
        QTest::qWait(3000);
        QCOMPARE(StatusText(window), confirmed);  // the re-scan is the only one
    }

    /// One file to two selected devices at once: each stores it byte for byte, after its own
    /// reboot when asked; a device that refuses the file is named in its note alone.
    void firmwareGoesToTheSelectedDevicesAtOnce_data() {
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("secondNote");
        QTest::newRow("both take it") << 1 << false << "Firmware uploaded to 2 of 2 devices."
                                      << "firmware OK";
        QTest::newRow("after a reboot each") << 1 << true << "Firmware uploaded to 2 of 2 devices."
                                             << "firmware OK";
        QTest::newRow("one refuses")
            << 2 << false << "Firmware uploaded to 1 of 2 devices."
            << R"(upload failed: the device said "Disk full or allocation exceeded.")";
    }
    void firmwareGoesToTheSelectedDevicesAtOnce() {
        QFETCH(int, second);
        QFETCH(bool, reboot);
        QFETCH(QString, status);
        QFETCH(QString, secondNote);
        const std::string path = m_scratch.filePath("image.bin").toStdString();
        const std::string bytes = WriteBytes(QString::fromStdString(path), 200000);
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        std::vector<DeviceRecord> listed;
        for (const LabDevice& device : LAB_DEVICES) listed.push_back(RecordOf(device));
        ListDevices(window, listed);
        const DeviceRecord& other = listed[static_cast<std::size_t>(second)];
        SelectRows(window, {0, second});
        bool ipFieldEnabled = true;
        WhenDialogOpens([&](CDialog& d) {
            ipFieldEnabled = d.Item<IpAddressEdit>(IDC_UPLOAD_REMOTE_IP)->isEnabled();
            auto* rebootBox = d.Item<QCheckBox>(IDC_UPLOAD_SEND_REBOOT);
            if (rebootBox->isChecked() != reboot) rebootBox->click();
            d.Item<QCheckBox>(IDC_UPLOAD_RESEND)->click();
            d.Item<QLineEdit>(IDC_UPLOAD_FILE_NAME)->setText(QString::fromStdString(path));
            QTest::mouseClick(d.Item<QPushButton>(IDC_UPLOAD_START), Qt::LeftButton);
        });
        window.OnCommand(IDC_UPLOAD);
        QVERIFY(!ipFieldEnabled);
        QVERIFY(ButtonsEnabled(window, false));
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), status, 30000);
        QCOMPARE(window.m_progress->value(), 100);
        QVERIFY(ButtonsEnabled(window, true));
        const std::string log = m_lab->LogOf(m_simulator);
        QVERIFY2(ReadBytes(m_store.filePath("10.77.0.10/image.bin").toStdString()) == bytes,
                 log.c_str());
        QCOMPARE(NoteOf(window, listed[0]), QStringLiteral("firmware OK"));
        QCOMPARE(NoteOf(window, other), secondNote);
        const std::string otherIp = DottedAddress(other.deviceAddress);
        if (secondNote == QStringLiteral("firmware OK")) {
            QVERIFY(ReadBytes(m_store.filePath(QString::fromStdString(otherIp) + "/image.bin")
                                  .toStdString()) == bytes);
        }
        QCOMPARE(LogCount(log, "10.77.0.10", "reboot by IP"), reboot ? 1 : 0);
        QCOMPARE(LogCount(log, otherIp, "reboot by IP"), reboot ? 1 : 0);
        QCOMPARE(LogCount(log, "10.77.0.13", "reboot"), 0);
    }

    /// Three devices in waves of two, each looked for after its upload: the third waits for the
    /// first wave, every Note steps through the campaign's states in order, the status line
    /// counts, the files arrive whole and the store records each device done.
    void campaignRunsInWavesAndSeesEachDeviceBack() {
        const std::string store = UseStore("campaign.db");
        const std::string path = m_scratch.filePath("campaign.bin").toStdString();
        const std::string bytes = WriteBytes(QString::fromStdString(path), 20000);
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        std::vector<DeviceRecord> listed;
        for (const LabDevice& device : LAB_DEVICES) listed.push_back(RecordOf(device));
        ListDevices(window, listed);
        SelectRows(window, {0, 1, 3});
        WhenDialogOpens([&](CDialog& d) { StartCampaignIn(d, path, 2, false); });
        window.OnCommand(IDC_UPLOAD);
        // Sampled as they change: each device's Notes, and every status line.
        std::vector<QStringList> notes(3);
        QStringList statuses;
        const std::size_t rows[] = {0, 1, 3};
        const auto sample = [&] {
            for (std::size_t i = 0; i < 3; ++i) {
                const QString note = NoteOf(window, listed[rows[i]]);
                if (notes[i].isEmpty() || notes[i].back() != note) notes[i] << note;
            }
            if (statuses.isEmpty() || statuses.back() != StatusText(window))
                statuses << StatusText(window);
        };
        QVERIFY(ButtonsEnabled(window, false));
        // Once the store has said there is nothing to resume.
        QTRY_COMPARE_WITH_TIMEOUT(NoteOf(window, listed[3]), QStringLiteral("waiting"), 5000);
        sample();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, sample);
        sampler.start(5);
        const QString finished = QStringLiteral("Campaign: 3 of 3 done, 0 failed");
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), finished, 20000);
        sampler.stop();
        sample();
        QVERIFY(ButtonsEnabled(window, true));
        QCOMPARE(window.m_progress->value(), 100);
        const QStringList order = {"waiting", "uploading", "waiting to come back", "done"};
        QCOMPARE(notes[2].front(), QStringLiteral("waiting"));
        for (const QStringList& seen : notes) {
            QCOMPARE(seen.back(), QStringLiteral("done"));
            for (qsizetype i = 1; i < seen.size(); ++i) {
                QVERIFY2(order.indexOf(seen[i - 1]) < order.indexOf(seen[i]),
                         qPrintable(seen.join(" > ")));
            }
        }
        QVERIFY2(statuses.contains("Campaign: 0 of 3 done, 0 failed"),
                 qPrintable(statuses.join('|')));
        QVERIFY2(statuses.contains("Campaign: 2 of 3 done, 0 failed"),
                 qPrintable(statuses.join('|')));
        const std::string log = m_lab->LogOf(m_simulator);
        QCOMPARE(MostTftpWritesAtOnce(log), 2);
        // The second wave starts once the first has ended.
        const std::vector<int> third = TftpLines(log, "10.77.0.13", " started,");
        QVERIFY2(third.size() == 1 && TftpLines(log, "10.77.0.10", ": stored ").at(0) < third[0] &&
                     TftpLines(log, "10.77.0.11", ": stored ").at(0) < third[0],
                 log.c_str());
        for (const char* ip : {"10.77.0.10", "10.77.0.11", "10.77.0.13"}) {
            QVERIFY(ReadBytes(m_store.filePath(QString(ip) + "/campaign.bin").toStdString()) ==
                    bytes);
        }
        QVERIFY(TftpLines(log, "10.77.0.12", "").empty());
        QCOMPARE(CampaignStates(store, path, {listed[0], listed[1], listed[3]}),
                 QStringList({"done", "done", "done"}));
        // Each device's upload is a job of its own in the journal, as the console records it.
        QTRY_COMPARE_WITH_TIMEOUT(UploadJobs(store),
                                  QStringList({"10.77.0.10 ok", "10.77.0.11 ok", "10.77.0.13 ok"}),
                                  5000);
    }

    /// "Failures allowed: 0": once one device has refused the file, the next wave is not
    /// started and its device is sent nothing, and the status says why.
    void campaignStopsStartingDevicesAfterTheFailuresAllowed() {
        UseStore("threshold.db");
        const std::string path = m_scratch.filePath("threshold.bin").toStdString();
        WriteBytes(QString::fromStdString(path), 2000);
        auto opened = OpenWindow();
        CKevrinDlg& window = *opened;
        std::vector<DeviceRecord> listed;
        for (const LabDevice& device : LAB_DEVICES) listed.push_back(RecordOf(device));
        ListDevices(window, listed);
        // .12 refuses the file in the first wave: .13's wave never starts.
        WhenDialogOpens([&](CDialog& d) { StartCampaignIn(d, path, 1, true); });
        SelectRows(window, {2, 3});
        window.OnCommand(IDC_UPLOAD);
        QTRY_VERIFY_WITH_TIMEOUT(ButtonsEnabled(window, true), 20000);
        QCOMPARE(StatusText(window),
                 QStringLiteral("Campaign stopped: 1 failed, more than the 0 allowed; 0 of 2 "
                                "done, 1 not started"));
        // The device's own words, not the protocol's.
        QCOMPARE(NoteOf(window, listed[2]),
                 QStringLiteral(R"(failed: the device said "Disk full or allocation exceeded.")"));
        QCOMPARE(NoteOf(window, listed[3]), QStringLiteral("not started"));
        QCOMPARE(window.m_progress->value(), 100);
        QVERIFY(TftpLines(m_lab->LogOf(m_simulator), "10.77.0.13", "").empty());
    }

    /// Closing the window cuts the campaign off within 2 seconds; the same file to the same
    /// devices then offers to resume, and the resumed run sends nothing to the device done. The
    /// device cut off is still in its transfer when the resume asks it again, as a real one
    /// is: its late acknowledgement of the cut transfer reaches the resumed run's request
    /// first (here the simulator is held from the close until the new request has gone).
    void closingDuringACampaignLeavesItToResume() {
        const std::string store = UseStore("resume.db");
        const std::string path = m_scratch.filePath("resume.bin").toStdString();
        // 80 blocks that .13 takes 20 ms each to write: the window closes during them.
        const std::string bytes = WriteBytes(QString::fromStdString(path), 40000);
        std::vector<DeviceRecord> listed;
        for (const LabDevice& device : LAB_DEVICES) listed.push_back(RecordOf(device));
        auto window = OpenCampaign({0, 3}, path, true);
        QTRY_COMPARE_WITH_TIMEOUT(NoteOf(*window, listed[3]), QStringLiteral("uploading"), 10000);
        QCOMPARE(NoteOf(*window, listed[0]), QStringLiteral("done"));
        // Held while .13 writes a block: its acknowledgement is due, and goes out late.
        kill(m_simulator, SIGSTOP);
        QElapsedTimer closing;
        closing.start();
        window.reset();
        QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
        QCOMPARE(m_confirmations.size(), 0);

        // Return takes the default answer, Resume.
        QStringList asked;
        AnswerResumeQuestion(&asked,
                             [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
        window = OpenCampaign({0, 3}, path, true);
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 5000);
        QVERIFY2(asked[0].contains("1 of 2 done"), qPrintable(asked[0]));
        // The request to .13 is out once its row says so (it goes right after): then the
        // simulator answers what was due, the cut transfer's acknowledgement first.
        QTRY_COMPARE_WITH_TIMEOUT(NoteOf(*window, listed[3]), QStringLiteral("uploading"), 5000);
        QTest::qWait(200);
        kill(m_simulator, SIGCONT);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window),
                                  QStringLiteral("Campaign: 2 of 2 done, 0 failed"), 20000);
        QCOMPARE(NoteOf(*window, listed[0]), QStringLiteral("done before"));
        QCOMPARE(NoteOf(*window, listed[3]), QStringLiteral("done"));
        const std::string log = m_lab->LogOf(m_simulator);
        QCOMPARE(TftpLines(log, "10.77.0.10", " started,").size(), 1U);
        QVERIFY(ReadBytes(m_store.filePath("10.77.0.13/resume.bin").toStdString()) == bytes);
        QCOMPARE(CampaignStates(store, path, {listed[0], listed[3]}),
                 QStringList({"done", "done"}));
    }

    /// The resume question's answers as a person gives them. Cancel (its button, Escape)
    /// sends nothing and leaves the campaign to resume; Return resumes, sending the file only
    /// to the device not done; Start over sends it to both. While the question waits, no row
    /// reads "waiting" and the status counts nothing.
    void theResumeQuestionHasAHarmlessWayOut_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("sentAgainToDone");
        QTest::addColumn<int>("sentAgainToFailed");
        QTest::newRow("Cancel clicked") << "Cancel" << 0 << 0;
        QTest::newRow("Escape") << "Escape" << 0 << 0;
        QTest::newRow("Return resumes") << "Return" << 0 << 1;
        QTest::newRow("Start over clicked") << "Start over" << 1 << 1;
    }
    void theResumeQuestionHasAHarmlessWayOut() {
        QFETCH(QString, answer);
        QFETCH(int, sentAgainToDone);
        QFETCH(int, sentAgainToFailed);
        // A store of the row's own: the scratch folder outlives the rows.
        UseStore(qPrintable(QStringLiteral("question-%1.db").arg(QTest::currentDataTag())));
        const std::string path = m_scratch.filePath("question.bin").toStdString();
        WriteBytes(QString::fromStdString(path), 3000);
        std::vector<DeviceRecord> listed;
        for (const LabDevice& device : LAB_DEVICES) listed.push_back(RecordOf(device));
        // .12 refuses the file: the campaign ends 1 of 2 done, to be resumed.
        auto window = OpenCampaign({0, 2}, path, false);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window),
                                  QStringLiteral("Campaign: 1 of 2 done, 1 failed"), 20000);
        window.reset();
        const auto started = [&](const char* ip) {
            return TftpLines(m_lab->LogOf(m_simulator), ip, " started,").size();
        };
        const std::size_t doneBefore = started("10.77.0.10");
        const std::size_t failedBefore = started("10.77.0.12");

        QStringList asked, notesWhileAsked, statusWhileAsked;
        CKevrinDlg* shown = nullptr;
        AnswerResumeQuestion(&asked, [&](QMessageBox& box) {
            notesWhileAsked << NoteOf(*shown, listed[0]) << NoteOf(*shown, listed[2]);
            statusWhileAsked << StatusText(*shown);
            if (answer == "Escape" || answer == "Return") {
                QTest::keyClick(&box, answer == "Escape" ? Qt::Key_Escape : Qt::Key_Return);
                return;
            }
            for (QAbstractButton* button : box.buttons()) {
                if (button->text().remove('&') == answer) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
        });
        window = OpenCampaign({0, 2}, path, false);
        shown = window.get();
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 5000);
        QVERIFY2(asked[0].contains("1 of 2 done"), qPrintable(asked[0]));
        QCOMPARE(notesWhileAsked, QStringList({"", ""}));
        QVERIFY2(!statusWhileAsked[0].startsWith("Campaign"), qPrintable(statusWhileAsked[0]));
        QTRY_VERIFY_WITH_TIMEOUT(ButtonsEnabled(*window, true), 20000);
        if (answer == "Cancel" || answer == "Escape") {
            QCOMPARE(StatusText(*window), QString(STATUS_CAMPAIGN_CANCELLED));
            QCOMPARE(NoteOf(*window, listed[0]), QString());
        }
        // Sent and recorded by now: the simulator has logged every transfer's start.
        QCOMPARE(started("10.77.0.10"), doneBefore + sentAgainToDone);
        QCOMPARE(started("10.77.0.12"), failedBefore + sentAgainToFailed);
        if (answer != "Cancel" && answer != "Escape") return;
        // Still resumable: asked again, with the same count.
        window.reset();
        asked.clear();
        AnswerResumeQuestion(&asked,
                             [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
        window = OpenCampaign({0, 2}, path, false);
        shown = window.get();
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 5000);
        QVERIFY2(asked[0].contains("1 of 2 done"), qPrintable(asked[0]));
    }

  private:
    /// A window listing the lab's devices, `rows` of them selected, and a campaign of `path` to
    /// them started from the upload dialog, a device at a time.
    static std::unique_ptr<CKevrinDlg> OpenCampaign(std::initializer_list<int> rows,
                                                    const std::string& path, bool stopAfter) {
        std::vector<DeviceRecord> listed;
        for (const LabDevice& device : LAB_DEVICES) listed.push_back(RecordOf(device));
        auto window = OpenWindow();
        ListDevices(*window, listed);
        SelectRows(*window, rows);
        WhenDialogOpens([path, stopAfter](CDialog& d) { StartCampaignIn(d, path, 1, stopAfter); });
        window->OnCommand(IDC_UPLOAD);
        return window;
    }

    /// Answers the next resume question, a real box on the screen, with `answer`; its text
    /// goes to `*asked`.
    static void AnswerResumeQuestion(QStringList* asked, std::function<void(QMessageBox&)> answer) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, asked, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            *asked << box->text();
            answer(*box);
            // An answer that left it open would hang the flow: the test fails instead.
            if (box->isVisible()) box->reject();
        });
        poll->start(20);
    }

    /// The window's store for this case, in the scratch folder; the earlier one back after it.
    std::string UseStore(const char* name) {
        const std::string path = m_scratch.filePath(name).toStdString();
        m_storeBefore = qgetenv("VANTREL_STORE");
        m_restoreStore = true;
        qputenv("VANTREL_STORE", QByteArray::fromStdString(path));
        return path;
    }

    /// Ticks the campaign's boxes: waves of `wave`, each device waited for; no reboot first.
    static void StartCampaignIn(CDialog& d, const std::string& path, int wave, bool stopAfter) {
        if (d.Item<QCheckBox>(IDC_UPLOAD_SEND_REBOOT)->isChecked())
            d.Item<QCheckBox>(IDC_UPLOAD_SEND_REBOOT)->click();
        d.Item<QCheckBox>(IDC_UPLOAD_IN_WAVES)->click();
        d.Item<QLineEdit>(IDC_UPLOAD_WAVE_SIZE)->setText(QString::number(wave));
        if (stopAfter) d.Item<QCheckBox>(IDC_UPLOAD_STOP_AFTER)->click();
        d.Item<QCheckBox>(IDC_UPLOAD_WAIT_BACK)->click();
        d.Item<QLineEdit>(IDC_UPLOAD_FILE_NAME)->setText(QString::fromStdString(path));
        QTest::mouseClick(d.Item<QPushButton>(IDC_UPLOAD_START), Qt::LeftButton);
    }

    /// The last state of each device of the window's campaign of the file to the devices.
    static QStringList CampaignStates(const std::string& path, const std::string& firmware,
                                      const std::vector<DeviceRecord>& devices) {
        std::string problem;
        std::unique_ptr<Store> store = OpenStore(path, &problem);
        if (!store) return {QString::fromStdString(problem)};
        std::int64_t size = -1;
        const std::string sha256 = FileSha256Hex(firmware, &size);
        QStringList states;
        const std::vector<CampaignStep> steps =
            store->CampaignState(DefaultCampaignName(firmware), &problem);
        for (const DeviceRecord& device : devices) {
            const std::string key = CampaignDeviceKey(CampaignDeviceOf(device));
            for (const CampaignStep& step : steps) {
                if (step.key == key && step.firmwareSha256 == sha256) {
                    states << QString::fromStdString(step.state);
                }
            }
        }
        return states;
    }

    /// The journal's upload jobs: "address result", sorted.
    static QStringList UploadJobs(const std::string& path) {
        std::string problem;
        std::unique_ptr<Store> store = OpenStore(path, &problem);
        if (!store) return {QString::fromStdString(problem)};
        QStringList jobs;
        for (const JournalEntry& entry : store->Journal(0, &problem)) {
            if (entry.command != "upload") continue;
            jobs << QString::fromStdString(entry.address + " " + entry.result);
        }
        jobs.sort();
        return jobs;
    }

    /// The numbers of the simulator's log lines about TFTP writes to `ip` that say `what`.
    static std::vector<int> TftpLines(const std::string& log, const std::string& ip,
                                      const std::string& what) {
        std::istringstream lines(log);
        std::vector<int> found;
        int number = 0;
        for (std::string line; std::getline(lines, line); ++number) {
            if (line.find("tftp: " + ip + ": ") != std::string::npos &&
                line.find(what) != std::string::npos) {
                found.push_back(number);
            }
        }
        return found;
    }

    /// The test's host at 10.77.0.1 and a LAN with the four simulated devices.
    pid_t StartDeviceLab() {
        const std::string host = m_lab->AddNamespace("sh");
        const std::string lan = m_lab->AddNamespace("sl");
        m_lab->Link(host, "eth0", lan, "eth0");
        m_lab->Address(host, "eth0", "10.77.0.1/24");
        m_lab->Address(lan, "eth0", "10.77.0.254/24");
        std::string devices;
        for (const LabDevice& device : LAB_DEVICES) {
            // .12 refuses files with an ERROR packet.
            const bool refuses = std::string(device.ip) == "10.77.0.12";
            // .13 takes a campaign's upload long enough for the window to close during it.
            const bool slow = std::string(device.ip) == "10.77.0.13";
            devices += std::string(devices.empty() ? "" : ",") + "{\"ip\": \"" + device.ip +
                       "\", \"mac\": \"" + device.mac + "\", \"name\": \"" + device.name +
                       "\", \"reboot_seconds\": 0" + (refuses ? ", \"tftp_error\": 1" : "") +
                       (slow ? ", \"tftp_write_delay_ms\": 20}" : "}");
        }
        const std::string config =
            m_lab->WriteFile("devices.json", "{\"devices\": [" + devices + "]}");
        const pid_t pid =
            m_lab->Spawn(lan,
                         {VANTREL_DEVSIM_PATH, "--config", config, "--assign-addresses",
                          "--interface", "eth0", "--tftp-dir", m_store.path().toStdString()},
                         "ready,");
        m_inLab = std::make_unique<NetnsLab::Enter>(host);
        return pid;
    }

    std::unique_ptr<NetnsLab> m_lab;
    std::unique_ptr<NetnsLab::Enter> m_inLab;
    pid_t m_simulator = 0;
    QByteArray m_storeBefore;
    bool m_restoreStore = false;
    QTemporaryDir m_scratch;
    // The folder the simulator writes received files to, while `m_scratch` holds the file being
    // sent, so a stored copy can't be confused with its source.
    QTemporaryDir m_store;
    QStringList m_messages;
    QStringList m_confirmations;
    bool m_confirm = true;
};

/// Nothing here reaches the network: the scans find no interface to start on.
class SelectionDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(m_scratch.isValid());
        DeviceTableInit();
        // A scan command then fails to start at once and no reply can arrive, so the list holds
        // only what a test puts in it.
        UseNoUsableAddresses();
        m_messages.clear();
        SetMessageBoxHookForTesting(
            [this](const std::string& text, const std::string&, MessageBoxIcon) {
                m_messages << QString::fromStdString(text);
            });
    }
    void cleanup() { ResetWindowTestHooks(); }

    void sequenceTemplateFitsItsTexts() {
        CDlgSetIpSequence d;
        // Called by hand because the dialog is shown without `DoModal`. The controls must be set
        // up before their sizes can be compared with their texts.
        d.OnInitDialog();
        d.show();
        QCOMPARE(d.windowTitle(), QStringLiteral("Set IP addresses in sequence"));
        VerifyControlsFitTheirTexts(d);
    }

    /// What the preview shows before anything is sent, and what each refusal names.
    void sequencePreviewShowsAndRefuses_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<QStringList>("newAddresses");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("step 10") << "10.77.0.100"
                                 << "10" << false << QStringList{"10.77.0.100", "10.77.0.110"}
                                 << "";
        QTest::newRow("DHCP for all") << "10.77.0.100"
                                      << "1" << true << QStringList{"DHCP", "DHCP"} << "";
        QTest::newRow("past the subnet")
            << "10.77.0.254"
            << "2" << false << QStringList{"10.77.0.254", "10.77.1.0"}
            << "row 2 (02:56:54:00:00:11): the sequence runs past 10.77.0.0/24";
        QTest::newRow("twice") << "10.77.0.100"
                               << "0" << false << QStringList{"10.77.0.100", "10.77.0.100"}
                               << "row 2 (02:56:54:00:00:11): 10.77.0.100 is given to row 1 "
                                  "already";
        // Both addresses are link-local, yet the expected refusal names row 1 only: checking stops
        // at the first row that fails, so the user gets one message.
        QTest::newRow("link-local")
            << "169.254.0.10"
            << "1" << false << QStringList{"169.254.0.10", "169.254.0.11"}
            << "row 1 (02:56:54:00:00:10): 169.254.0.10 is link-local (169.254.0.0/16)";
    }
    void sequencePreviewShowsAndRefuses() {
        QFETCH(QString, first);
        QFETCH(QString, step);
        QFETCH(bool, dhcp);
        QFETCH(QStringList, newAddresses);
        QFETCH(QString, refusal);
        CDlgSetIpSequence d;
        // The devices are set before `OnInitDialog`, which prepares the dialog from them.
        // `m_listed` holds the whole list that new addresses are checked against, and here it
        // equals the selection.
        d.m_devices = {RecordOf(LAB_DEVICES[0]), RecordOf(LAB_DEVICES[1])};
        d.m_listed = d.m_devices;
        d.OnInitDialog();
        d.show();
        SetField(d, IDC_SEQ_FIRST_IP, qPrintable(first));
        d.Item<QLineEdit>(IDC_SEQ_STEP)->setText(step);
        if (dhcp) d.Item<QCheckBox>(IDC_SEQ_USE_DHCP)->click();
        QTest::mouseClick(d.Item<QPushButton>(IDC_SEQ_PREVIEW), Qt::LeftButton);
        QStringList shown;
        // A preview line has the form "device | current | new"; section 2 counts from 0 and so
        // leaves just the new address.
        for (const QString& row : PreviewRows(d)) shown << row.section(" | ", 2);
        QCOMPARE(shown, newAddresses);
        QCOMPARE(m_messages, refusal.isEmpty() ? QStringList() : QStringList{refusal});
        // An accepted preview leaves one job per device, a refused one leaves none, so there is
        // nothing to send although the rows are shown.
        QCOMPARE(d.m_jobs.size(), refusal.isEmpty() ? std::size_t{2} : std::size_t{0});
    }

    /// The list exported, then a later visit: one device the same, one moved and renamed, one
    /// gone and one new. The marks stay through a re-scan until comparing stops.
    void comparisonWithAnEarlierExportMarksNewChangedAndMissing_data() {
        // The rows differ only in the file name's extension. Both formats must keep enough of a
        // record to produce the same marks after being read back.
        QTest::addColumn<QString>("format");
        QTest::newRow("CSV") << "devices.csv";
        QTest::newRow("JSON") << "devices.json";
    }
    void comparisonWithAnEarlierExportMarksNewChangedAndMissing() {
        QFETCH(QString, format);
        const std::string exported = m_scratch.filePath(format).toStdString();
        auto window = OpenWindow();
        ListDevices(*window,
                    {RecordOf(LAB_DEVICES[0]), RecordOf(LAB_DEVICES[1]), RecordOf(LAB_DEVICES[2])});
        SetFileSaveDialogHookForTesting([&](const std::string&, std::string* path) {
            *path = exported;
            return true;
        });
        window->OnSysCommand(IDM_EXPORT_LIST);

        // The MAC stays while address and name change. The comparison has to match by MAC to
        // report one changed device; matched by address, Bravo would appear as one missing and one
        // new device.
        DeviceRecord moved = RecordOf(LAB_DEVICES[1]);
        moved.deviceAddress = AddressNet("10.77.0.61");
        std::strncpy(moved.name, "Bravo-2", sizeof(moved.name) - 1);
        // The scan command empties the list and then fails to start, as there is no usable
        // address. The records sent afterwards play the part of its replies, so Charlie is truly
        // gone and Delta is new.
        const auto visit = [&] {
            window->OnCommand(IDC_SCAN);
            ListDevices(*window, {RecordOf(LAB_DEVICES[0]), moved, RecordOf(LAB_DEVICES[3])});
        };
        visit();
        SetFileOpenDialogHookForTesting([&](const std::string&, std::string* path) {
            *path = exported;
            return true;
        });
        window->OnSysCommand(IDM_COMPARE_LIST);
        // Neither the export, the visit nor the comparison may have raised a message box.
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));

        // Each row as "greyed?" + its name, address and note.
        const auto marks = [&] {
            QStringList shown;
            for (int row = 0; row < RowCount(*window); ++row) {
                shown << QStringLiteral("%1%2 %3: %4")
                             .arg(window->m_deviceList.RowGreyed(row) ? "greyed " : "",
                                  CellText(*window, row, 0), CellText(*window, row, 4),
                                  CellText(*window, row, DeviceList::NOTE_COLUMN));
            }
            return shown;
        };
        // The current devices keep their order and the missing one is added at the end, greyed,
        // with the address from the export. An unchanged device has an empty note, so its text
        // ends right after the colon and blank.
        const QStringList expected = {
            "Alpha 10.77.0.10: ", "Bravo-2 10.77.0.61: was 10.77.0.11; name was Bravo",
            "Delta 10.77.0.13: new", "greyed Charlie 10.77.0.12: missing"};
        QCOMPARE(marks(), expected);
        // The new visit rebuilds the rows from nothing, so equal marks show that the comparison is
        // applied again and not just left over from before.
        visit();
        QCOMPARE(marks(), expected);
        // Stopping clears the notes and also removes Charlie's row, which came from the export
        // alone. The visit after it must not bring either back.
        window->OnSysCommand(IDM_STOP_COMPARING);
        const QStringList plain = {
            "Alpha 10.77.0.10: ", "Bravo-2 10.77.0.61: ", "Delta 10.77.0.13: "};
        QCOMPARE(marks(), plain);
        visit();
        QCOMPARE(marks(), plain);
    }

    /// A file that is no device list leaves the list as it was and says why.
    void unreadableEarlierListIsRefused_data() {
        QTest::addColumn<QString>("content");  // empty: the scratch folder instead of a file
        QTest::newRow("a folder") << "";
        QTest::newRow("not a list") << "hello\nworld\n";
    }
    void unreadableEarlierListIsRefused() {
        QFETCH(QString, content);
        std::string path = m_scratch.path().toStdString();
        if (!content.isEmpty()) {
            path = m_scratch.filePath("notes.txt").toStdString();
            // The temporary stream is closed at the end of this statement, so the file is complete
            // on disk before the window opens it.
            std::ofstream(path) << content.toStdString();
        }
        auto window = OpenWindow();
        ListDevices(*window, {RecordOf(LAB_DEVICES[0])});
        SetFileOpenDialogHookForTesting([&](const std::string&, std::string* chosen) {
            *chosen = path;
            return true;
        });
        window->OnSysCommand(IDM_COMPARE_LIST);
        QCOMPARE(m_messages.size(), 1);
        // The message has to name the chosen path. After it the list must be unchanged: one row
        // with an empty note, neither marked as new nor joined by missing devices.
        QVERIFY2(m_messages[0].startsWith(QString::fromStdString("Cannot compare with " + path)),
                 qPrintable(m_messages[0]));
        QCOMPARE(RowCount(*window), 1);
        QCOMPARE(CellText(*window, 0, DeviceList::NOTE_COLUMN), QString());
    }

  private:
    QTemporaryDir m_scratch;
    QStringList m_messages;
};

// The application object is created first and outlives both test objects, since widgets need it.
// Each test object lives in its own block and is gone, with its temporary folders, before the next
// starts. `qExec` returns 0 on success, and combining the results with OR keeps a failure of the
// first run from being hidden by the second.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        SelectionDialogTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        SelectionJobsLabTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_selection_jobs.moc"
