// The window asks before it acts on what the user may not have meant: a close that would cut a
// firmware upload off, one file to devices of several types, a command by a MAC that several
// devices answer to. And the sequence dialog's preview follows what is typed.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "gui_support.h"
#include "net/address_text.h"
#include "net/management_packets.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/qt/ip_address_edit.h"
#include "tools/devsim/device_packets.h"
#include "ui/dlg_reboot.h"
#include "ui/dlg_set_ip_addresses.h"
#include "ui/dlg_set_ip_sequence.h"
#include "ui/dlg_upload_firmware.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

/// Once the next question box shows: its text goes into `asked`, then `answer` acts on it as
/// the user would. Nothing happens when no question box opens.
void WhenQuestionOpens(QStringList* asked, std::function<void(QMessageBox&)> answer) {
    QTimer::singleShot(0, [asked, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        *asked << box->text();
        answer(*box);
        if (box->isVisible()) {
            QWARN("the question stayed open");
            box->reject();
        }
    });
}

void PressReturn(QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }
void PressEscape(QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }
void ClickYes(QMessageBox& box) { QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton); }

/// The three ways a user closes the window: Escape, the title bar's close box, Quit.
enum CloseBy { Escape, CloseBox, Quit };
void CloseWindow(CKevrinDlg& window, int how) {
    switch (how) {
        case Escape:
            QTest::keyClick(&window, Qt::Key_Escape);
            break;
        case CloseBox:
            window.close();
            break;
        case Quit:
            QTest::mouseClick(window.m_btnQuit, Qt::LeftButton);
            break;
    }
}

/// A listed device: the address's last byte makes its MAC too.
DeviceRecord Device(const char* address, const char* type, const char* localAddress) {
    DeviceRecord record{};
    record.localAddress = AddressNet(localAddress);
    record.deviceAddress = AddressNet(address);
    const std::uint8_t mac[6] = {
        0x02, 0x56, 0x54,
        0x00, 0x00, static_cast<std::uint8_t>(ntohl(record.deviceAddress) & 0xFF)};
    std::memcpy(record.mac, mac, sizeof(mac));
    std::strncpy(record.name, "Device", sizeof(record.name) - 1);
    std::strncpy(record.type, type, sizeof(record.type) - 1);
    return record;
}

void List(CKevrinDlg& window, const std::vector<DeviceRecord>& records) {
    for (const DeviceRecord& record : records) {
        SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
    }
    window.OnFillDeviceList();
}

/// Selects every row with a click on the first and a shift-click on the last.
void SelectAllRows(CKevrinDlg& window) {
    QTreeView* list = window.m_listDevices;
    const auto rowCenter = [list](int row) {
        return list->visualRect(list->model()->index(row, 0)).center();
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rowCenter(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      rowCenter(list->model()->rowCount() - 1));
}

/// The preview's New IP column, top to bottom.
QStringList PreviewNewAddresses(CDialog& d) {
    QAbstractItemModel* model = d.Item<QTreeView>(IDC_SEQ_PREVIEW_LIST)->model();
    QStringList addresses;
    for (int row = 0; row < model->rowCount(); ++row) {
        addresses << model->data(model->index(row, 2)).toString();
    }
    return addresses;
}

/// Empties the field and types `text`, as a user does.
void RetypeField(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

}  // namespace

/// What stays on this machine: nothing here sends.
class WindowQuestionsTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        DeviceTableInit();
        CatchMessageBoxes(m_messages);
        QVERIFY(m_scratch.isValid());
        m_firmware = m_scratch.filePath("fw.bin").toStdString();
        WriteBytes(QString::fromStdString(m_firmware), 1000);
    }
    void cleanup() { ResetWindowTestHooks(); }

    /// With no job running the window closes as it always did, whichever way, asking nothing.
    void closingWithoutAJobAsksNothing_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("Escape") << int{Escape} << int{IDCANCEL};
        QTest::newRow("close box") << int{CloseBox} << int{IDCANCEL};
        QTest::newRow("Quit") << int{Quit} << int{IDOK};
    }
    void closingWithoutAJobAsksNothing() {
        QFETCH(int, how);
        QFETCH(int, result);
        CKevrinDlg window;
        QStringList asked;
        QTimer::singleShot(0, [&] {
            WhenQuestionOpens(&asked, ClickYes);
            CloseWindow(window, how);
        });
        QCOMPARE(window.DoModal(), result);
        QCoreApplication::processEvents();
        QCOMPARE(asked, QStringList());
    }

    /// The several-device dialog says how many devices of which types where one device's
    /// address would be; one device keeps the address field as it was.
    void uploadDialogNamesTheDevicesAndTheirTypes_data() {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two types") << QStringList{"VT-CAM200", "VT-GW1", "VT-CAM200"}
                                   << QStringLiteral("3 devices: 2 x VT-CAM200, 1 x VT-GW1");
        QTest::newRow("one type") << QStringList{"VT-CAM200", "VT-CAM200"}
                                  << QStringLiteral("2 devices: 2 x VT-CAM200");
        QTest::newRow("one without a type")
            << QStringList{"VT-GW1", ""} << QStringLiteral("2 devices: 1 x no type, 1 x VT-GW1");
        QTest::newRow("four types, all named")
            << QStringList{"D", "C", "B", "A", "A"}
            << QStringLiteral("5 devices: 2 x A, 1 x B, 1 x C, 1 x D");
        QTest::newRow("five types, the rarest summed up")
            << QStringList{"E", "D", "C", "B", "A", "A", "B"}
            << QStringLiteral("7 devices: 2 x A, 2 x B, 1 x C, 2 of 2 other types");
        QTest::newRow("one device") << QStringList{"VT-CAM200"} << QString();
    }
    void uploadDialogNamesTheDevicesAndTheirTypes() {
        QFETCH(QStringList, types);
        QFETCH(QString, shown);
        auto window = OpenWindow();
        std::vector<DeviceRecord> records;
        for (int i = 0; i < types.size(); ++i) {
            const std::string address = "192.168.71." + std::to_string(10 + i);
            records.push_back(Device(address.c_str(), qPrintable(types[i]), "192.168.71.1"));
        }
        List(*window, records);
        SelectAllRows(*window);
        QCOMPARE(window->SelectedRecords().size(), records.size());
        bool addressShown = false, addressLabelShown = false, targetsShown = false;
        QString targets;
        WhenDialogOpens([&](CDialog& d) {
            addressShown = d.Item<IpAddressEdit>(IDC_UPLOAD_REMOTE_IP)->isVisible();
            addressLabelShown = d.Item<QLabel>(IDC_UPLOAD_REMOTE_IP_LABEL)->isVisible();
            targetsShown = d.Item<QLabel>(IDC_UPLOAD_TARGETS)->isVisible();
            // The types on a line of their own.
            targets = d.Item<QLabel>(IDC_UPLOAD_TARGETS)->text().replace(":\n", ": ");
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        window->OnCommand(IDC_UPLOAD);
        const bool several = types.size() > 1;
        QCOMPARE(addressShown, !several);
        QCOMPARE(addressLabelShown, !several);
        QCOMPARE(targetsShown, several);
        if (several) QCOMPARE(targets, shown);
    }

    /// Devices of more than one type: Upload asks first, No (the default) keeps the dialog open
    /// with nothing handed back, Yes goes on. One type asks nothing.
    void mixedTypesAskBeforeTheUpload_data() {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("question");
        QTest::newRow("two types") << QStringList{"VT-CAM200", "VT-GW1", "VT-CAM200"}
                                   << "These devices are of 2 types. Send the same file to all?";
        QTest::newRow("a device without a type is a type of its own")
            << QStringList{"VT-CAM200", ""}
            << "These devices are of 2 types. Send the same file to all?";
        QTest::newRow("one type") << QStringList{"VT-CAM200", "VT-CAM200"} << QString();
    }
    void mixedTypesAskBeforeTheUpload() {
        QFETCH(QStringList, types);
        QFETCH(QString, question);
        CDlgUploadFirmware d;
        d.m_deviceCount = static_cast<int>(types.size());
        for (const QString& type : types) d.m_deviceTypes.push_back(type.toStdString());
        d.OnInitDialog();
        d.show();
        d.Item<QLineEdit>(IDC_UPLOAD_FILE_NAME)->setText(QString::fromStdString(m_firmware));
        QStringList asked;
        if (!question.isEmpty()) {
            WhenQuestionOpens(&asked, PressReturn);
            QTest::mouseClick(d.Item<QPushButton>(IDC_UPLOAD_START), Qt::LeftButton);
            QCOMPARE(asked, QStringList{question});
            QVERIFY2(d.isVisible(), "No ended the dialog");
            QVERIFY(d.m_fileName.empty());
        }
        WhenQuestionOpens(&asked, ClickYes);
        QTest::mouseClick(d.Item<QPushButton>(IDC_UPLOAD_START), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(asked.size(), question.isEmpty() ? 0 : 2);
        QCOMPARE(d.result(), IDOK);
        QCOMPARE(d.m_fileName, m_firmware);
        QCOMPARE(m_messages.size(), std::size_t{0});
    }

    /// The preview follows the fields as they are typed and ticked, with no Preview click, and
    /// Set sends what it shows; a step that is no number empties it, quietly until Set.
    void sequencePreviewFollowsTheFields() {
        CDlgSetIpSequence d;
        d.m_devices = {Device("10.77.0.10", "", "10.77.0.1"),
                       Device("10.77.0.11", "", "10.77.0.1")};
        d.m_listed = d.m_devices;
        d.OnInitDialog();
        d.show();
        QCOMPARE(PreviewNewAddresses(d), QStringList({"10.77.0.10", "10.77.0.11"}));
        auto* step = d.Item<QLineEdit>(IDC_SEQ_STEP);

        RetypeField(step, QStringLiteral("20"));
        QCOMPARE(PreviewNewAddresses(d), QStringList({"10.77.0.10", "10.77.0.30"}));
        RetypeField(step, QString());
        QCOMPARE(PreviewNewAddresses(d), QStringList());
        QCOMPARE(m_messages.size(), std::size_t{0});
        QTest::mouseClick(d.Item<QPushButton>(IDC_SEQ_SET), Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(m_messages.size(), std::size_t{1});

        QTest::keyClicks(step, QStringLiteral("5"));
        QCOMPARE(PreviewNewAddresses(d), QStringList({"10.77.0.10", "10.77.0.15"}));
        d.Item<QCheckBox>(IDC_SEQ_USE_DHCP)->click();
        QCOMPARE(PreviewNewAddresses(d), QStringList({"DHCP", "DHCP"}));
        d.Item<QCheckBox>(IDC_SEQ_USE_DHCP)->click();
        const QStringList shown = PreviewNewAddresses(d);
        QTest::mouseClick(d.Item<QPushButton>(IDC_SEQ_SET), Qt::LeftButton);
        QCOMPARE(d.result(), IDOK);
        QStringList sent;
        for (const AddressJob& job : d.m_jobs) {
            sent << QString::fromStdString(DottedAddress(job.configuration.addressNet));
            QVERIFY(!job.configuration.dhcp);
        }
        QCOMPARE(sent, shown);
        QCOMPARE(m_messages.size(), std::size_t{1});
    }

  private:
    std::vector<ShownMessage> m_messages;
    QTemporaryDir m_scratch;
    std::string m_firmware;
};

/// The flows that send, in namespaces of their own.
class WindowQuestionsLabTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_lab = NewWindowLab();
        if (!m_lab) QSKIP(LabUnavailableReason().c_str());
        QVERIFY(m_scratch.isValid() && m_store.isValid());
        SilenceMessageBoxes();
    }
    void cleanup() {
        CloseSockets(m_sockets);
        m_inLab.reset();
        m_lab.reset();
        ResetWindowTestHooks();
    }

    /// During an upload every way of closing asks, naming the job; No, by Return, Escape or a
    /// click, keeps the upload running to its end, the file whole on each device.
    void closingDuringAnUploadAsksAndNoKeepsItRunning_data() {
        QTest::addColumn<int>("devices");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("status");
        QTest::newRow("one device")
            << 1 << "A firmware upload is running on 10.77.0.10. Stop it and close?"
            << "Firmware upload finished OK.";
        QTest::newRow("two devices")
            << 2 << "A firmware upload is running on 2 devices. Stop it and close?"
            << "Firmware uploaded to 2 of 2 devices.";
    }
    void closingDuringAnUploadAsksAndNoKeepsItRunning() {
        QFETCH(int, devices);
        QFETCH(QString, question);
        QFETCH(QString, status);
        StartSlowDevices();
        auto window = OpenWindow();
        StartUpload(*window, devices);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), QStringLiteral("Uploading firmware ..."),
                                  10000);
        QVERIFY2(window->m_btnQuit->isEnabled(), "Quit greyed during the upload");

        QStringList asked;
        WhenQuestionOpens(&asked, PressReturn);
        CloseWindow(*window, Escape);
        WhenQuestionOpens(&asked, PressEscape);
        CloseWindow(*window, CloseBox);
        WhenQuestionOpens(&asked, [](QMessageBox& box) {
            QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
        });
        CloseWindow(*window, Quit);
        QCOMPARE(asked, QStringList({question, question, question}));
        QVERIFY(window->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), status, 30000);
        for (int i = 0; i < devices; ++i) {
            QVERIFY2(ReadBytes(StoredFile(i)) == m_bytes, m_lab->LogOf(m_simulator).c_str());
        }
        // Done: closing asks nothing any more.
        WhenQuestionOpens(&asked, ClickYes);
        CloseWindow(*window, Escape);
        QCoreApplication::processEvents();
        QCOMPARE(asked.size(), 3);
        QVERIFY(!window->isVisible());
    }

    /// Yes ends the window as a close always did: the upload is cut off at once.
    void yesStopsTheUploadAndCloses() {
        StartSlowDevices();
        auto window = OpenWindow();
        StartUpload(*window, 1);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), QStringLiteral("Uploading firmware ..."),
                                  10000);
        QStringList asked;
        WhenQuestionOpens(&asked, ClickYes);
        CloseWindow(*window, Escape);
        QCOMPARE(asked.size(), 1);
        QVERIFY(!window->isVisible());
        QCOMPARE(window->result(), int{IDCANCEL});
        QElapsedTimer clock;
        clock.start();
        window.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(ReadBytes(StoredFile(0)) != m_bytes);
    }

    /// A MAC that answered from two addresses: both dialogs warn that every device with it
    /// obeys and leave the across-router box to tick; ticked, the reboot goes to the row's
    /// address alone. A MAC heard once opens the dialogs as they always were.
    void sharedMacIsWarnedOfAndCanBeSentByIp_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("shared");
        QTest::newRow("reboot, shared MAC") << IDC_REBOOT << true;
        QTest::newRow("set IP, shared MAC") << IDC_SET_ADDRESS << true;
        QTest::newRow("reboot, MAC heard once") << IDC_REBOOT << false;
        QTest::newRow("set IP, MAC heard once") << IDC_SET_ADDRESS << false;
    }
    void sharedMacIsWarnedOfAndCanBeSentByIp() {
        QFETCH(int, command);
        QFETCH(bool, shared);
        m_inLab = std::make_unique<NetnsLab::Enter>(m_lab->AddNamespace("wq"));
        const int management = ListenOnLoopback(MANAGEMENT_PORT, &m_sockets);
        QVERIFY(management >= 0);
        auto window = OpenWindow();
        const DeviceRecord device = Device("127.0.0.1", "VT-CAM200", "127.0.0.1");
        DeviceRecord twin = device;
        twin.deviceAddress = AddressNet("127.0.0.2");
        List(*window,
             shared ? std::vector<DeviceRecord>{device, twin} : std::vector<DeviceRecord>{device});
        QCOMPARE(RowCount(*window), 1);
        QTest::mouseClick(
            window->m_listDevices->viewport(), Qt::LeftButton, Qt::NoModifier,
            window->m_listDevices->visualRect(window->m_listDevices->model()->index(0, 0))
                .center());
        const bool reboot = command == IDC_REBOOT;
        const int warningId = reboot ? IDC_REBOOT_SHARED_MAC : IDC_SETIP_SHARED_MAC;
        const int acrossId = reboot ? IDC_REBOOT_ACROSS_ROUTER : IDC_SETIP_ACROSS_ROUTER;
        QString warning = QStringLiteral("(none)");
        bool acrossOffered = false;
        int height = 0;
        WhenDialogOpens([&](CDialog& d) {
            if (auto* label = d.Item<QLabel>(warningId)) warning = label->text();
            acrossOffered = d.Item<QCheckBox>(acrossId)->isEnabled();
            height = d.height();
            if (!reboot || !shared) {
                QTest::keyClick(&d, Qt::Key_Escape);
                return;
            }
            QTest::mouseClick(d.Item<QCheckBox>(acrossId), Qt::LeftButton);
            QTest::mouseClick(d.Item<QPushButton>(IDC_REBOOT_SEND), Qt::LeftButton);
        });
        window->OnCommand(command);
        QCOMPARE(acrossOffered, shared);
        // The dialog as it always was, or a band taller for the warning.
        CDlgReboot plainReboot;
        CDlgSetIPAddresses plainSetIp;
        const int plainHeight = reboot ? plainReboot.height() : plainSetIp.height();
        QCOMPARE(height > plainHeight, shared);
        if (!shared) {
            QCOMPARE(warning, QStringLiteral("(none)"));
            return;
        }
        QCOMPARE(warning, QStringLiteral("This MAC answered from 127.0.0.1 and 127.0.0.2: every "
                                         "device with it obeys. To reach 127.0.0.1 alone, tick "
                                         "\"Send command to IP address\"."));
        if (!reboot) return;
        QCOMPARE(StatusText(*window), QStringLiteral("Reboot packet sent to: 127.0.0.1"));
        pollfd p{management, POLLIN, 0};
        QCOMPARE(poll(&p, 1, 1000), 1);
        std::uint8_t packet[1024];
        const ssize_t size = recv(management, packet, sizeof(packet), 0);
        DeviceCommandInfo info{};
        QVERIFY(ParseDeviceCommand(packet, static_cast<int>(size), &info));
        QCOMPARE(info.command, CMD_REBOOT);
        const std::uint8_t stranger[6] = {0x02, 0, 0, 0, 0, 0x99};
        QVERIFY2(CommandAddressesDevice(info, stranger, AddressNet("127.0.0.1")),
                 "the reboot was not sent by IP");
    }

  private:
    /// The test's host and a LAN of two devices that take 10 ms to write each block: a plain
    /// upload of 300 blocks lasts some seconds, whatever the machine's load.
    void StartSlowDevices() {
        m_simulator = StartSimulatedLan(*m_lab, "q", R"({"devices": [
            {"ip": "10.77.0.10", "mac": "02:56:54:00:00:10", "tftp_write_delay_ms": 10},
            {"ip": "10.77.0.11", "mac": "02:56:54:00:00:11", "tftp_write_delay_ms": 10}]})",
                                        m_store.path().toStdString(), &m_inLab);
        const QString path = m_scratch.filePath("image.bin");
        m_bytes = WriteBytes(path, 300 * 512);
        m_path = path.toStdString();
        // What an earlier case stored is no upload of this one.
        for (int device = 0; device < 2; ++device)
            QFile::remove(QString::fromStdString(StoredFile(device)));
    }

    std::string StoredFile(int device) const {
        return m_store.filePath(QStringLiteral("10.77.0.1%1/image.bin").arg(device)).toStdString();
    }

    /// The file, plain TFTP and no reboot, to .10 alone (by its address) or to .10 and .11 (the
    /// rows selected).
    void StartUpload(CKevrinDlg& window, int devices) {
        if (devices > 1) {
            List(window, {Device("10.77.0.10", "VT-CAM200", "10.77.0.1"),
                          Device("10.77.0.11", "VT-CAM200", "10.77.0.1")});
            SelectAllRows(window);
        }
        WhenDialogOpens([this, devices](CDialog& d) {
            if (devices == 1) {
                d.Item<IpAddressEdit>(IDC_UPLOAD_REMOTE_IP)->SetAddress(HostAddress("10.77.0.10"));
            }
            auto* reboot = d.Item<QCheckBox>(IDC_UPLOAD_SEND_REBOOT);
            if (reboot->isChecked()) reboot->click();
            d.Item<QCheckBox>(IDC_UPLOAD_PLAIN)->click();
            d.Item<QLineEdit>(IDC_UPLOAD_FILE_NAME)->setText(QString::fromStdString(m_path));
            QTest::mouseClick(d.Item<QPushButton>(IDC_UPLOAD_START), Qt::LeftButton);
        });
        window.OnCommand(IDC_UPLOAD);
    }

    std::unique_ptr<NetnsLab> m_lab;
    std::unique_ptr<NetnsLab::Enter> m_inLab;
    QTemporaryDir m_scratch;
    QTemporaryDir m_store;
    std::string m_path;
    std::string m_bytes;
    pid_t m_simulator = 0;
    std::vector<int> m_sockets;
};

int main(int argc, char** argv) {
    return RunTestObjects<WindowQuestionsTest, WindowQuestionsLabTest>(argc, argv);
}

#include "tst_window_questions.moc"
