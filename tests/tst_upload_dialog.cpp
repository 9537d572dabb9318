// The Upload firmware dialog and its flow in the main window, headless; uploads only in a lab.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "discovery/device_table.h"
#include "gui_support.h"
#include "net/management_packets.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/qt/ip_address_edit.h"
#include "tools/devsim/device_packets.h"
#include "ui/common/front_end.h"
#include "ui/common/job_notes.h"
#include "ui/dlg_upload_firmware.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"
#include "upload/firmware_uploader.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Drives the Upload firmware dialog and the main window's upload command, checking both the fields
// on screen and the public members the dialog hands back to its caller. Small helpers find
// controls by id, so the dialog is worked through its own buttons and fields. Since a modal dialog
// blocks the command that opens it, the tests arm a callback first, then issue the command and
// check the window once it returns. One test class works without sending and feeds the window
// hand-made notifications; the other sends inside network namespaces, where the test's own sockets
// or a device simulator answer as the TFTP server.
IpAddressEdit* IpField(CDialog& d) { return d.Item<IpAddressEdit>(IDC_UPLOAD_REMOTE_IP); }
QLineEdit* PortEdit(CDialog& d) { return d.Item<QLineEdit>(IDC_UPLOAD_REMOTE_PORT); }
QCheckBox* RebootBox(CDialog& d) { return d.Item<QCheckBox>(IDC_UPLOAD_SEND_REBOOT); }
QLineEdit* FileEdit(CDialog& d) { return d.Item<QLineEdit>(IDC_UPLOAD_FILE_NAME); }
void Press(CDialog& d, int id) { QTest::mouseClick(d.Item<QPushButton>(id), Qt::LeftButton); }

/// What the dialog's fields show, in one piece.
QString FieldsText(CDialog& d) {
    // One arg() call with four texts fills the markers in a single pass, so a file name that
    // itself contains %1 or %2 is not expanded again.
    return QStringLiteral("IP %1, port %2, reboot %3, file \"%4\"")
        .arg(Dotted(IpField(d)->Address()), PortEdit(d)->text(),
             RebootBox(d)->isChecked() ? "ticked" : "clear", FileEdit(d)->text());
}

// Reads the members, not the fields. Comparing this text from before and after an action therefore
// shows whether the dialog handed anything back, whatever is on screen at the time.
QString Parameters(const CDlgUploadFirmware& d) {
    // The file name goes in last because chained arg() calls rescan the text: a marker inside a
    // name inserted earlier would be replaced by the next value.
    return QStringLiteral("address %1, port %2, reboot %3, file \"%4\"")
        .arg(Dotted(d.m_address))
        .arg(d.m_port)
        .arg(d.m_sendReboot)
        .arg(QString::fromStdString(d.m_fileName));
}

/// A dialog initialised as DoModal would, without its blocking loop.
std::unique_ptr<CDlgUploadFirmware> OpenDialog(
    const std::function<void(CDlgUploadFirmware&)>& fill = [](CDlgUploadFirmware&) {}) {
    auto dialog = std::make_unique<CDlgUploadFirmware>();
    // The members have to be set before OnInitDialog, which carries them into the fields. With
    // show() afterwards, the tests can use isVisible() to tell a dialog that stayed open from one
    // that ended.
    fill(*dialog);
    dialog->OnInitDialog();
    dialog->show();
    return dialog;
}

/// The fields of the dialog the next Upload firmware command opens; it is cancelled.
QString FieldsOfNextDialog(CKevrinDlg& window) {
    QString fields;
    // Armed before the command, because OnCommand does not return until the dialog is closed. The
    // callback runs inside that call, so its reference to the local variable is still valid.
    WhenDialogOpens([&](CDialog& d) {
        fields = FieldsText(d);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    window.OnCommand(IDC_UPLOAD);
    return fields;
}

/// Fills the dialog and presses Upload.
void UploadWith(CDialog& d, const char* address, bool reboot, const std::string& file,
                const char* port = "69") {
    IpField(d)->SetAddress(HostAddress(address));
    PortEdit(d)->setText(port);
    // A click toggles the box, so it is made only when the state differs: the box opens ticked,
    // and asking for a reboot leaves it alone. Unlike setChecked(), click() also emits the clicked
    // signal a user would cause.
    if (RebootBox(d)->isChecked() != reboot) RebootBox(d)->click();
    FileEdit(d)->setText(QString::fromStdString(file));
    Press(d, IDC_UPLOAD_START);
}

// The one text expected for an empty, blank, missing or unreachable file name alike.
const QString FILE_ERROR = QStringLiteral("Please enter correct file name.");

}  // namespace

/// Nothing here reaches the network: no upload starts and no reboot goes out.
class UploadDialogTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each data row as well as before each plain test, so the firmware
    // file is there and has its 100 bytes again whatever the last row did.
    void init() {
        QVERIFY(m_scratch.isValid());
        m_firmware = m_scratch.filePath("fw.bin").toStdString();
        WriteBytes(QString::fromStdString(m_firmware), 100);
        DeviceTableInit();
        CatchMessageBoxes(m_messages);
    }
    // Runs after each row, even when a failed QCOMPARE has returned early from the test body.
    // Hooks set by a test capture its local variables by reference, so they must not be called
    // once that test is over.
    void cleanup() { ResetWindowTestHooks(); }

    void templateFitsItsTexts() {
        auto d = OpenDialog();
        QCOMPARE(d->windowTitle(), QStringLiteral("Upload firmware using TFTP"));
        VerifyControlsFitTheirTexts(*d);
    }

    void opensFromItsParameters_data() {
        QTest::addColumn<quint16>("port");
        QTest::addColumn<int>("sendReboot");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fields");
        // Port 0 given by the caller means no port chosen and opens as 69. The reboot box opens
        // ticked although m_sendReboot is 0.
        QTest::newRow("as constructed") << quint16{0} << 0 << ""
                                        << "IP 10.1.2.3, port 69, reboot ticked, file \"\"";
        // A port other than 0 is shown as given. The reboot box ignores the 0 passed in here too:
        // the three rows together show that it opens ticked for either value.
        QTest::newRow("a port and a file given, no reboot asked")
            << quint16{6969} << 0 << "/tmp/a.bin"
            << "IP 10.1.2.3, port 6969, reboot ticked, file \"/tmp/a.bin\"";
        QTest::newRow("reboot asked") << quint16{69} << 1 << ""
                                      << "IP 10.1.2.3, port 69, reboot ticked, file \"\"";
    }
    void opensFromItsParameters() {
        QFETCH(quint16, port);
        QFETCH(int, sendReboot);
        QFETCH(QString, file);
        QFETCH(QString, fields);
        auto d = OpenDialog([&](CDlgUploadFirmware& p) {
            p.m_address = HostAddress("10.1.2.3");
            p.m_port = port;
            p.m_sendReboot = sendReboot;
            p.m_fileName = file.toStdString();
        });
        QCOMPARE(FieldsText(*d), fields);
        // Focus starts on the Upload button rather than in the first field.
        QCOMPARE(d->focusWidget(), d->GetDlgItem(IDC_UPLOAD_START));
    }

    void uploadHandsBackWhatWasTyped_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<QString>("typedFile");  // %1 is the scratch file
        QTest::addColumn<QString>("parameters");
        QTest::newRow("ticked") << "69" << true << "%1"
                                << "address 10.0.0.5, port 69, reboot 1, file \"%1\"";
        QTest::newRow("cleared") << "69" << false << "%1"
                                 << "address 10.0.0.5, port 69, reboot 0, file \"%1\"";
        // Zero is replaced by 69 only on the way in, when the dialog opens. A zero typed by the
        // user is handed back as it stands.
        QTest::newRow("port 0 stays 0") << "0" << false << "%1"
                                        << "address 10.0.0.5, port 0, reboot 0, file \"%1\"";
        // The port is handed back as 16 bits, so larger numbers wrap instead of being refused:
        // 65605 - 65536 = 69.
        QTest::newRow("port 69 + 65536 is 69")
            << "65605" << false << "%1"
            << "address 10.0.0.5, port 69, reboot 0, file \"%1\"";
        // Blanks, tabs, line ends, vertical tabs and form feeds are trimmed from both ends before
        // the file is looked up; without that the name would match no file and the dialog would
        // stay open.
        QTest::newRow("blanks around the name")
            << "69" << false << " \t %1 \r\n\v\f"
            << "address 10.0.0.5, port 69, reboot 0, file \"%1\"";
        // The dialog checks that the path exists, not that it is a regular file. A folder is
        // accepted here and fails later, in the upload itself, as the last row of
        // uploadsToTheSimulatedDevice expects.
        QTest::newRow("a folder passes") << "69" << false << "%2"
                                         << "address 10.0.0.5, port 69, reboot 0, file \"%2\"";
    }
    void uploadHandsBackWhatWasTyped() {
        QFETCH(QString, port);
        QFETCH(bool, reboot);
        QFETCH(QString, typedFile);
        QFETCH(QString, parameters);
        auto d = OpenDialog();
        // The typed name and the expected text go through the same Scratch() expansion, since the
        // temporary folder's path is not known when the rows are written.
        UploadWith(*d, "10.0.0.5", reboot, Scratch(typedFile).toStdString(), qPrintable(port));
        QCOMPARE(m_messages.size(), std::size_t{0});
        QCOMPARE(d->result(), IDOK);
        QCOMPARE(Parameters(*d), Scratch(parameters));
    }

    /// "Resend lost packets" opens as the caller last had it and hands back the console's
    /// --retries count, or 0.
    void resendLostPacketsIsTheRetriesSetting_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<int>("handedBack");
        QTest::newRow("off by default") << 0 << false << 0;
        QTest::newRow("ticked") << 0 << true << RESEND_LOST_PACKETS_RETRIES;
        // The count itself is the remembered state: a positive m_retries opens the box ticked, and
        // leaving it alone hands the same count back.
        QTest::newRow("on as last time")
            << RESEND_LOST_PACKETS_RETRIES << false << RESEND_LOST_PACKETS_RETRIES;
        QTest::newRow("cleared") << RESEND_LOST_PACKETS_RETRIES << true << 0;
    }
    void resendLostPacketsIsTheRetriesSetting() {
        QFETCH(int, given);
        QFETCH(bool, toggle);
        QFETCH(int, handedBack);
        auto d = OpenDialog([&](CDlgUploadFirmware& p) { p.m_retries = given; });
        auto* box = d->Item<QCheckBox>(IDC_UPLOAD_RESEND);
        QCOMPARE(box->isChecked(), given > 0);
        // One click flips whatever state the box opened in, so a given 0 comes back as
        // RESEND_LOST_PACKETS_RETRIES and a given RESEND_LOST_PACKETS_RETRIES comes back as 0.
        if (toggle) box->click();
        UploadWith(*d, "10.0.0.5", false, m_firmware);
        QCOMPARE(d->result(), IDOK);
        QCOMPARE(d->m_retries, handedBack);
    }

    /// "Plain TFTP (no options)" shows what it was given and hands back what was ticked.
    void plainTftpIsHandedBack_data() {
        QTest::addColumn<bool>("given");
        QTest::addColumn<bool>("toggle");
        QTest::newRow("options by default") << false << false;
        QTest::newRow("ticked") << false << true;
        QTest::newRow("plain as last time") << true << false;
        QTest::newRow("cleared") << true << true;
    }
    void plainTftpIsHandedBack() {
        QFETCH(bool, given);
        QFETCH(bool, toggle);
        auto d = OpenDialog([&](CDlgUploadFirmware& p) { p.m_plainTftp = given; });
        auto* box = d->Item<QCheckBox>(IDC_UPLOAD_PLAIN);
        QCOMPARE(box->isChecked(), given);
        QCOMPARE(box->text(), QString("Plain TFTP (no options)"));
        if (toggle) box->click();
        UploadWith(*d, "10.0.0.5", false, m_firmware);
        QCOMPARE(d->result(), IDOK);
        // The inequality of two bools is an exclusive or: a click inverts the given state, so true
        // with a click gives false and true without one stays true.
        QCOMPARE(d->m_plainTftp, given != toggle);
    }

    /// For several devices the list names them: the address field is off and not asked for.
    void severalDevicesNeedNoAddress() {
        auto d = OpenDialog([](CDlgUploadFirmware& p) { p.m_deviceCount = 2; });
        QVERIFY(!IpField(*d)->isEnabled());
        UploadWith(*d, "0.0.0.0", true, m_firmware);
        QCOMPARE(m_messages.size(), std::size_t{0});
        QCOMPARE(d->result(), IDOK);
        QCOMPARE(d->m_sendReboot, 1);
    }

    void badFileNameKeepsTheDialogOpen_data() {
        QTest::addColumn<QString>("typedFile");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << " \t\r\n ";
        QTest::newRow("no such file") << "%1.missing";
        // The firmware path is a plain file, so nothing can exist beneath it and the lookup fails
        // on the way rather than at the last name.
        QTest::newRow("under a file") << "%1/inside.bin";
    }
    void badFileNameKeepsTheDialogOpen() {
        QFETCH(QString, typedFile);
        // The 77 differs from the port 69 that UploadWith types. If the dialog handed back the
        // valid fields before it refused the file name, the comparison with the earlier parameters
        // would show it.
        auto d = OpenDialog([](CDlgUploadFirmware& p) { p.m_port = 77; });
        const QString before = Parameters(*d);
        UploadWith(*d, "10.0.0.5", false, Scratch(typedFile).toStdString());
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(m_messages[0].text), FILE_ERROR);
        QCOMPARE(m_messages[0].caption, std::string("Error"));
        QVERIFY(m_messages[0].icon == MessageBoxIcon::Information);
        QVERIFY(d->isVisible());
        QCOMPARE(Parameters(*d), before);
    }

    /// A refused port keeps the dialog open with nothing handed back; once mended, the upload
    /// takes what the fields show, never a value read before the user's edits.
    void emptiedPortStopsTheUploadUntilItIsMended() {
        auto d = OpenDialog([&](CDlgUploadFirmware& p) {
            p.m_address = HostAddress("10.0.0.9");
            p.m_fileName = m_firmware;
        });
        // Taken before any edit. Address, reboot box, file and port are all changed before the
        // first press, so handing back even one of them despite the refused port would alter this
        // text.
        const QString before = Parameters(*d);
        const std::string other = m_scratch.filePath("other.bin").toStdString();
        // The second file has to exist, or the press after the port is mended would stop at the
        // file name check instead of ending the dialog.
        WriteBytes(QString::fromStdString(other), 10);
        IpField(*d)->SetAddress(HostAddress("10.0.0.77"));
        RebootBox(*d)->click();
        FileEdit(*d)->setText(QString::fromStdString(other));
        PortEdit(*d)->clear();
        Press(*d, IDC_UPLOAD_START);
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(m_messages[0].text, std::string("Please enter an unsigned integer."));
        QVERIFY(d->isVisible());
        QVERIFY(d->result() != IDOK);
        QCOMPARE(Parameters(*d), before);

        // Only the port is mended. The second press must still find the earlier edits in the
        // fields, which also shows that the refusal did not put the old values back on screen.
        PortEdit(*d)->setText("6969");
        Press(*d, IDC_UPLOAD_START);
        QCOMPARE(d->result(), IDOK);
        QCOMPARE(Parameters(*d),
                 QStringLiteral("address 10.0.0.77, port 6969, reboot 0, file \"%1\"")
                     .arg(QString::fromStdString(other)));
    }

    void browseOffersBinFilesAndKeepsTheOtherFields_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("port");
        QTest::newRow("file chosen") << true << "6969";
        QTest::newRow("cancelled") << false << "6969";
        // Browse never depends on the port.
        QTest::newRow("file chosen, port empty") << true << "";
    }
    void browseOffersBinFilesAndKeepsTheOtherFields() {
        QFETCH(bool, confirm);
        QFETCH(QString, port);
        QStringList asked;
        // Takes the place of the system's file dialog. Returning false means the user cancelled,
        // and the path is then left unwritten, so the file field has to keep its old text.
        SetFileOpenDialogHookForTesting([&](const std::string& initialName, std::string* path) {
            asked << QString::fromStdString(initialName);
            if (confirm) *path = "/srv/fw/new.bin";
            return confirm;
        });
        auto d = OpenDialog([](CDlgUploadFirmware& p) { p.m_fileName = "/srv/fw/old.bin"; });
        IpField(*d)->SetAddress(HostAddress("10.0.0.8"));
        PortEdit(*d)->setText(port);
        Press(*d, IDC_UPLOAD_BROWSE);
        // The list holds one entry, so the file dialog was asked for once. It starts from the
        // pattern *.bin and not from the file already in the field.
        QCOMPARE(asked, QStringList{"*.bin"});
        // Neither .bin path needs to exist: Browse only puts the chosen name into the field, and
        // the check for the file waits until Upload is pressed.
        QCOMPARE(FieldsText(*d), QStringLiteral("IP 10.0.0.8, port %1, reboot ticked, file \"%2\"")
                                     .arg(port, confirm ? "/srv/fw/new.bin" : "/srv/fw/old.bin"));
        QCOMPARE(m_messages.size(), std::size_t{0});
        QVERIFY(d->isVisible());
    }

    void waysToEndTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("Enter in the file name") << "enter" << IDOK;
        QTest::newRow("Escape") << "escape" << IDCANCEL;
        QTest::newRow("Cancel button") << "cancel" << IDCANCEL;
        QTest::newRow("close box") << "close" << IDCANCEL;
    }
    void waysToEndTheDialog() {
        QFETCH(QString, how);
        QFETCH(int, result);
        CDlgUploadFirmware d;
        d.m_address = HostAddress("10.0.0.1");
        const QString before = Parameters(d);
        // Queued before DoModal, so it runs once the dialog's own loop is turning. That makes this
        // a run through the real modal loop, which OpenDialog leaves out.
        QTimer::singleShot(0, [&] {
            FileEdit(d)->setText(QString::fromStdString(m_firmware));
            if (how == "enter") {
                FileEdit(d)->setFocus();
                QTest::keyClick(FileEdit(d), Qt::Key_Return);
            }
            if (how == "escape") QTest::keyClick(&d, Qt::Key_Escape);
            if (how == "cancel") Press(d, IDCANCEL);
            if (how == "close") d.close();
            // A way out that did not work would leave DoModal blocked for good. Ending the dialog
            // with -1, which no row expects, turns that into a failed comparison.
            if (d.isVisible()) d.EndDialog(-1);
        });
        QCOMPARE(d.DoModal(), result);
        // Port 69 and reboot 1 come from fields this test leaves as they opened, so an accepted
        // dialog hands back its defaults too. Each of the cancelling ways must leave the members
        // exactly as they were.
        QCOMPARE(Parameters(d),
                 result == IDOK ? QStringLiteral("address 10.0.0.1, port 69, reboot 1, file \"%1\"")
                                      .arg(QString::fromStdString(m_firmware))
                                : before);
    }

    void windowOffersTheSelectedOrRememberedAddress() {
        auto window = OpenWindow();
        QCOMPARE(FieldsOfNextDialog(*window),
                 QStringLiteral("IP 192.168.1.1, port 69, reboot ticked, file \"\""));
        // With nothing selected or remembered the dialog offered 192.168.1.1. A selected device
        // takes precedence over that and brings its own address, 192.168.71.10.
        ListAndSelectDevice(*window);
        QCOMPARE(FieldsOfNextDialog(*window),
                 QStringLiteral("IP 192.168.71.10, port 69, reboot ticked, file \"\""));
        // Cancelled, yet the device's address is the one remembered.
        window->m_listDevices->clearSelection();
        QCOMPARE(FieldsOfNextDialog(*window),
                 QStringLiteral("IP 192.168.71.10, port 69, reboot ticked, file \"\""));
    }

    void cancelLeavesTheWindowAsItWas() {
        auto window = OpenWindow();
        window->m_strStatus = "Scan finished.";
        // Passing false carries the member into the control. Without it the status line would not
        // yet show the text that is compared after the cancelled dialog.
        window->UpdateData(false);
        // A value other than 0 and 100, so that resetting the bar or finishing it would both be
        // noticed.
        window->m_progress->setValue(40);
        WhenDialogOpens([&](CDialog& d) {
            FileEdit(d)->setText(QString::fromStdString(m_firmware));
            Press(d, IDCANCEL);
        });
        window->OnCommand(IDC_UPLOAD);
        QCOMPARE(StatusText(*window), QStringLiteral("Scan finished."));
        QCOMPARE(window->m_progress->value(), 40);
        QVERIFY(ButtonsEnabled(*window, true));
    }

    /// An address no device can have is refused by the dialog, which stays open to mend it: no
    /// thread starts and the window keeps what it showed.
    void impossibleAddressKeepsTheDialogOpen() {
        auto window = OpenWindow();
        window->m_progress->setValue(40);
        const QString status = StatusText(*window);
        bool stayedOpen = false;
        WhenDialogOpens([&](CDialog& d) {
            UploadWith(d, "255.255.255.255", false, m_firmware);
            // Recorded here and checked after the command returns. A failing QVERIFY inside the
            // callback would return from the callback alone, skipping the Escape and leaving the
            // modal dialog open.
            stayedOpen = d.isVisible();
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        window->OnCommand(IDC_UPLOAD);
        QVERIFY(stayedOpen);
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(m_messages[0].text,
                 std::string("255.255.255.255 is the broadcast address of every network: no "
                             "device can have it"));
        QCOMPARE(StatusText(*window), status);
        QCOMPARE(window->m_progress->value(), 40);
        QVERIFY(ButtonsEnabled(*window, true));
    }

    // Plays the worker's part with hand-posted messages. Only UPLOAD_OK brings the success text;
    // the four kinds of failure share one error text, so the status line does not tell them apart.
    void uploadNotificationsDriveTheWindow_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        QTest::newRow("ok") << UPLOAD_OK << "Firmware upload finished OK.";
        QTest::newRow("timeout") << UPLOAD_TIMEOUT << "Firmware upload error.";
        QTest::newRow("network") << UPLOAD_NETWORK_ERROR << "Firmware upload error.";
        QTest::newRow("protocol") << UPLOAD_PROTOCOL_ERROR << "Firmware upload error.";
        QTest::newRow("file") << UPLOAD_FILE_ERROR << "Firmware upload error.";
    }
    void uploadNotificationsDriveTheWindow() {
        QFETCH(int, result);
        QFETCH(QString, status);
        auto window = OpenWindow();
        // Puts the buttons in the state a started upload leaves them in. The done message then has
        // something to undo, and the check in the middle shows that progress does not free them
        // early.
        window->EnableButtons(false);
        PostWindowMessage(window->Handle(), WM_UPLOAD_STARTED, 0, 0);
        PostWindowMessage(window->Handle(), WM_UPLOAD_PROGRESS, 0, 30);
        QTRY_COMPARE(window->m_progress->value(), 30);
        QCOMPARE(StatusText(*window), QStringLiteral("Uploading firmware ..."));
        QVERIFY(ButtonsEnabled(*window, false));
        PostWindowMessage(window->Handle(), WM_UPLOAD_DONE, 0, static_cast<std::uint32_t>(result));
        QTRY_COMPARE(StatusText(*window), status);
        // The bar ends at 100 for failures as well: it shows that the job is over, not that it
        // succeeded.
        QCOMPARE(window->m_progress->value(), 100);
        QVERIFY(ButtonsEnabled(*window, true));
    }

  private:
    /// The text with %1 as the firmware file and %2 as the folder it is in.
    QString Scratch(QString text) const {
        // Uses replace() because texts may hold one marker, both, neither or the same one twice.
        // arg() would warn about a missing marker and would number them by its own rules.
        return text.replace("%1", QString::fromStdString(m_firmware))
            .replace("%2", m_scratch.path());
    }

    // One folder serves the whole test object and is removed with it, so files written by one row
    // are still there for the next unless they are overwritten.
    QTemporaryDir m_scratch;
    std::string m_firmware;
    // The message box hook adds to this list while a test runs; the tests check its size as well
    // as its text, so a message too many also fails.
    std::vector<ShownMessage> m_messages;
};

/// The flows that send, in namespaces of their own.
class UploadFlowLabTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_lab = test::NewWindowLab();
        // Where no lab can be set up, the tests of this class are skipped with the reason instead
        // of failing, and nothing is sent on the real network.
        if (!m_lab) QSKIP(test::LabUnavailableReason().c_str());
        QVERIFY(m_scratch.isValid());
        m_firmware = m_scratch.filePath("fw.bin").toStdString();
        WriteBytes(QString::fromStdString(m_firmware), 1000);
        SilenceMessageBoxes();
    }
    void cleanup() {
        // The order matters: the sockets opened in the namespace are closed first, then the test
        // leaves the namespace, and only then is the lab that made it taken down.
        CloseSockets(m_sockets);
        m_inLab.reset();
        m_lab.reset();
        ResetWindowTestHooks();
    }

    void rebootGoesOutFirstAndTheUploadWaits_data() {
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<bool>("portTaken");  // another upload holds port 54321
        QTest::newRow("box ticked") << true << false;
        QTest::newRow("box cleared") << false << false;
        QTest::newRow("port 54321 taken") << false << true;
    }
    void rebootGoesOutFirstAndTheUploadWaits() {
        QFETCH(bool, reboot);
        QFETCH(bool, portTaken);
        EnterLoopbackOnly();
        const int management = Listen(MANAGEMENT_PORT);
        const int tftp = Listen(6969);
        // The socket only occupies the port, so its descriptor is not needed here; m_sockets keeps
        // it open until cleanup. The uploader then has to send from some other port.
        if (portTaken) Listen(TFTP_CLIENT_PORT);
        auto window = OpenWindow();
        QElapsedTimer clock;
        WhenDialogOpens([&](CDialog& d) {
            UploadWith(d, "127.0.0.1", reboot, m_firmware, "6969");
            // Started inside the callback, before OnCommand goes on to send the reboot and begin
            // the pause. The time measured covers at least the whole pause.
            clock.start();
        });
        window->OnCommand(IDC_UPLOAD);
        QVERIFY(ButtonsEnabled(*window, false));
        // The pause before the upload is a timer: the window's thread is back at once.
        pollfd pending{tftp, POLLIN, 0};
        // Checked only with a reboot. Without one there is no pause, so the request may already
        // have arrived by now.
        if (reboot) QCOMPARE(poll(&pending, 1, 0), 0);

        std::uint8_t packet[1024];
        sockaddr_in client{};
        // A wait of 0 is enough, because the reboot is sent before OnCommand returns. When nothing
        // came the size is -1 and the parser is not called, so the result is false, as the rows
        // without a reboot expect.
        int size = Receive(management, packet, sizeof(packet), nullptr, 0);
        DeviceCommandInfo info{};
        QCOMPARE(size > 0 && ParseDeviceCommand(packet, size, &info), reboot);
        if (reboot) QCOMPARE(info.command, CMD_REBOOT);
        size = Receive(tftp, packet, sizeof(packet), &client, 3000);
        const qint64 wrqAfterMs = clock.elapsed();
        QVERIFY(size > 2);
        // TFTP packets start with a two-byte opcode, high byte first: 2 is a write request. The
        // zero-terminated file name follows, and it is the bare name without the local folder.
        QCOMPARE(packet[1], std::uint8_t{2});
        QCOMPARE(std::string(reinterpret_cast<char*>(packet) + 2), std::string("fw.bin"));
        // Qt's timers are coarse: one may fire up to 5 % early, 285 ms for the 300 ms pause.
        if (reboot) QVERIFY2(wrqAfterMs >= 285, qPrintable(QString::number(wrqAfterMs)));
        const std::uint16_t clientPort = ntohs(client.sin_port);
        // The uploader prefers TFTP_CLIENT_PORT as its source port and gives way when it is held.
        // The port it got instead is read from the request and must be named in the final status.
        QCOMPARE(clientPort == TFTP_CLIENT_PORT, !portTaken);

        // An ERROR to the request with options brings one plain request; an ERROR to that one
        // ends the transfer at once.
        const std::uint8_t error[] = {0, 5, 0, 2, 'n', 'o', 0};
        sendto(tftp, error, sizeof(error), 0, reinterpret_cast<sockaddr*>(&client), sizeof(client));
        // A request without options is 2 bytes of opcode, 7 for "fw.bin" and its zero, and 6 for
        // "octet" and its zero: 15 in all. Any option would make it longer. The sender's address
        // is filled in again, so the next ERROR goes to wherever this request came from.
        QCOMPARE(Receive(tftp, packet, sizeof(packet), &client, 3000), 15);
        sendto(tftp, error, sizeof(error), 0, reinterpret_cast<sockaddr*>(&client), sizeof(client));
        // The status keeps its text; a port that had to give way is named after it.
        QTRY_COMPARE(StatusText(*window),
                     QString::fromStdString(std::string("Firmware upload error.") +
                                            (portTaken ? " " + ClientPortNote(clientPort) : "")));
        QCOMPARE(window->m_progress->value(), 100);
        QVERIFY(ButtonsEnabled(*window, true));
    }

    void addressWithoutADeviceIsRefusedBeforeTheReboot_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("broadcast") << "255.255.255.255";
        // Linux would deliver to this very host.
        QTest::newRow("unspecified") << "0.0.0.0";
        QTest::newRow("multicast") << "224.0.0.1";
    }
    void addressWithoutADeviceIsRefusedBeforeTheReboot() {
        QFETCH(QString, address);
        EnterLoopbackOnly();
        // Port 69 is what UploadWith types when no port is given, so this socket listens on the
        // port the request would be sent to.
        const int tftp = Listen(69);
        const int management = Listen(MANAGEMENT_PORT);
        auto window = OpenWindow();
        WhenDialogOpens([&](CDialog& d) {
            UploadWith(d, qPrintable(address), true, m_firmware);
            // The refused dialog is still open at this point; without the Escape the command below
            // would not return.
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        window->OnCommand(IDC_UPLOAD);
        // Enabled buttons mean that no job was begun, so no pause is running that could send the
        // request after the sockets are checked below.
        QVERIFY(ButtonsEnabled(*window, true));
        std::uint8_t packet[64];
        QCOMPARE(Receive(tftp, packet, sizeof(packet), nullptr, 0), -1);
        QCOMPARE(Receive(management, packet, sizeof(packet), nullptr, 0), -1);
    }

    /// An upload is a job: neither the re-scan after an address change nor the end of a scan
    /// that was already running frees the buttons or starts a scan until it ends.
    void rescanAndScanEndsWaitForARunningUpload() {
        EnterLoopbackOnly();  // only 127.0.0.1: a scan that starts shows at once, sending nothing
        const int tftp = Listen(6969);
        auto window = OpenWindow();
        WhenDialogOpens([&](CDialog& d) { UploadWith(d, "127.0.0.1", false, m_firmware, "6969"); });
        window->OnCommand(IDC_UPLOAD);
        QTRY_COMPARE(StatusText(*window), QStringLiteral("Uploading firmware ..."));
        std::uint8_t packet[1024];
        sockaddr_in client{};
        // The request is taken but not answered yet, which keeps the upload waiting while the scan
        // events are played in.
        QVERIFY(Receive(tftp, packet, sizeof(packet), &client, 3000) > 2);

        window->OnTimer(RESCAN_TIMER_ID);
        // Pretends that one scan was running, so that the done message counts as the end of the
        // last one. That is the moment at which the window would normally free its buttons.
        window->m_nRunningScans = 1;
        window->OnWindowMessage(WM_SCAN_DONE, 0, 0);
        QCoreApplication::processEvents();
        QVERIFY2(ButtonsEnabled(*window, false), "buttons free while the upload runs");
        // The end of the scan may change the status text, but not the buttons: those belong to the
        // upload until it ends.
        QCOMPARE(StatusText(*window), QStringLiteral("Scan finished."));

        const std::uint8_t error[] = {0, 5, 0, 2, 'n', 'o', 0};
        sendto(tftp, error, sizeof(error), 0, reinterpret_cast<sockaddr*>(&client), sizeof(client));
        // One ERROR is not enough to end the upload, since the first leads to a second request
        // without options. That one has to be received before it can be refused as well.
        QVERIFY(Receive(tftp, packet, sizeof(packet), &client, 3000) > 2);  // the plain request
        sendto(tftp, error, sizeof(error), 0, reinterpret_cast<sockaddr*>(&client), sizeof(client));
        // The upload ends, then the held-back scan runs once.
        QTRY_COMPARE(StatusText(*window), QStringLiteral("Error starting device scan."));
        QVERIFY(ButtonsEnabled(*window, true));
    }

    void failedUploadStillRemembersTheTypedAddress() {
        EnterLoopbackOnly();
        auto window = OpenWindow();
        WhenDialogOpens([&](CDialog& d) { UploadWith(d, "10.0.0.5", false, m_firmware); });
        window->OnCommand(IDC_UPLOAD);
        // Nothing routes to 10.0.0.5 here: the request can't leave.
        QTRY_COMPARE(StatusText(*window), QStringLiteral("Firmware upload error."));
        QString fields;
        WhenDialogOpens([&](CDialog& d) {
            fields = FieldsText(d);
            Press(d, IDCANCEL);
        });
        window->OnCommand(IDC_UPLOAD);
        // Only the address is remembered. The file name typed before is gone and the reboot box is
        // ticked again although it was cleared.
        QCOMPARE(fields, QStringLiteral("IP 10.0.0.5, port 69, reboot ticked, file \"\""));
    }

    void uploadsToTheSimulatedDevice_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("size");  // -1: the scratch folder instead of a file
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<QString>("status");
        const QString ok = QStringLiteral("Firmware upload finished OK.");
        const QString error = QStringLiteral("Firmware upload error.");
        // An empty file still takes one data block, of zero bytes, because in TFTP a block shorter
        // than the block size marks the end.
        QTest::newRow("empty file") << "10.77.0.10" << 0 << false << ok;
        QTest::newRow("one block and a byte") << "10.77.0.10" << 513 << false << ok;
        // 1 << 20 is 1048576 bytes, a multiple of 512: with blocks of that size the transfer is
        // 2048 full ones and then an empty one to end it.
        QTest::newRow("1 MiB after a reboot") << "10.77.0.10" << (1 << 20) << true << ok;
        QTest::newRow("device answers ERROR") << "10.77.0.11" << 4000 << false << error;
        // The refusal is not an error to the user: the file still arrives, and the note follows
        // the usual success text. At 512 bytes a block, 4000 bytes are 7 full blocks and one of
        // 416.
        QTest::newRow("options refused: plain")
            << "10.77.0.13" << 4000 << false
            << ok + " The device refused the TFTP options: the file went by a plain request, "
                    "512-byte blocks.";
        QTest::newRow("a folder") << "10.77.0.10" << -1 << false << error;
    }
    void uploadsToTheSimulatedDevice() {
        QFETCH(QString, device);
        QFETCH(int, size);
        QFETCH(bool, reboot);
        QFETCH(QString, status);
        const pid_t simulator = StartDeviceLab();
        const std::string stored = m_store.filePath(device + "/image.bin").toStdString();
        // The store outlives the row and several rows send image.bin to the same device. A copy
        // left by an earlier row would break the check that a failed upload stores nothing, or
        // could pass for this row's result.
        QFile::remove(QString::fromStdString(stored));
        std::string path = m_scratch.path().toStdString();
        std::string bytes;
        if (size >= 0) {
            path = m_scratch.filePath("image.bin").toStdString();
            bytes = WriteBytes(QString::fromStdString(path), static_cast<std::size_t>(size));
        }
        auto window = OpenWindow();
        WhenDialogOpens([&](CDialog& d) { UploadWith(d, qPrintable(device), reboot, path); });
        window->OnCommand(IDC_UPLOAD);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), status, 20000);
        QCOMPARE(window->m_progress->value(), 100);
        QVERIFY(ButtonsEnabled(*window, true));
        // Matched by its beginning, since the row with refused options adds a note after the
        // success text.
        if (status.startsWith("Firmware upload finished OK.")) {
            QVERIFY2(ReadBytes(stored) == bytes, m_lab->LogOf(simulator).c_str());
        } else {
            // A failed upload must not leave a partial file on the device's side either.
            QVERIFY(!QFile::exists(QString::fromStdString(stored)));
        }
        const std::string log = m_lab->LogOf(simulator);
        const std::size_t rebootAt = log.find("reboot by IP");
        QCOMPARE(rebootAt != std::string::npos, reboot);
        // The simulator's log gives the order in which things reached the device: the reboot has
        // to stand before the start of the transfer.
        if (reboot) QVERIFY2(rebootAt < log.find("started, transfer port"), log.c_str());
    }

    void closingDuringAnUploadNeitherHangsNorCrashes_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("escape") << true;
        QTest::newRow("close box") << false;
    }
    void closingDuringAnUploadNeitherHangsNorCrashes() {
        QFETCH(bool, byEscape);
        StartDeviceLab();
        const std::string path = m_scratch.filePath("image.bin").toStdString();
        WriteBytes(QString::fromStdString(path), 1 << 20);
        // Asked whether to stop the upload, the user says Yes.
        SetQuestionBoxHookForTesting([](const std::string&, const std::string&) { return true; });
        auto window = std::make_unique<CKevrinDlg>();
        // Runs once the window's own modal loop has started. The upload dialog then opens a second
        // loop inside it, as it does for a user.
        QTimer::singleShot(0, [&] {
            WhenDialogOpens([&](CDialog& d) { UploadWith(d, "10.77.0.12", false, path); });
            window->OnCommand(IDC_UPLOAD);
        });
        // The device stops answering mid-transfer: the worker sits in its wait.
        QTimer::singleShot(1500, [&] {
            QCOMPARE(StatusText(*window), QStringLiteral("Uploading firmware ..."));
            if (byEscape) {
                QTest::keyClick(window.get(), Qt::Key_Escape);
            } else {
                window->close();
            }
        });
        // Buttons are disabled, yet Escape and the close box end the window.
        QCOMPARE(window->DoModal(), IDCANCEL);
        QElapsedTimer clock;
        clock.start();
        // The clock covers only the destruction of the window, which has to end cleanly although
        // the worker is waiting for a silent device. Waiting out long timeouts here would take it
        // over the 3 seconds.
        window.reset();
        // Gives messages still queued for the destroyed window a chance to be handled, so that a
        // use of it after its end would show up here.
        QCoreApplication::processEvents();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

  private:
    /// A namespace with only loopback up: the one place these tests may send.
    void EnterLoopbackOnly() {
        // The tests call this before they open sockets or the window, because a socket belongs to
        // the namespace its thread was in when it was created.
        m_inLab = std::make_unique<test::NetnsLab::Enter>(m_lab->AddNamespace("upl"));
    }

    /// The test's host and a LAN of simulated devices with TFTP servers storing into m_store:
    /// .10 behaves, .11 answers block 1 with an ERROR packet, .12 goes silent after block 3.
    pid_t StartDeviceLab() {
        const std::string host = m_lab->AddNamespace("uh");
        const std::string lan = m_lab->AddNamespace("ul");
        m_lab->Link(host, "eth0", lan, "eth0");
        m_lab->Address(host, "eth0", "10.77.0.1/24");
        m_lab->Address(lan, "eth0", "10.77.0.254/24");
        // The device at .13 answers a request that carries options with an ERROR, which makes the
        // uploader fall back to a plain request.
        const std::string config = m_lab->WriteFile("devices.json", R"({"devices": [
            {"ip": "10.77.0.10", "name": "Good"},
            {"ip": "10.77.0.11", "name": "Full", "tftp_error": 1},
            {"ip": "10.77.0.12", "name": "Hung", "tftp_stop_after": 3},
            {"ip": "10.77.0.13", "name": "Plain", "tftp_options": "error"}]})");
        const pid_t pid =
            m_lab->Spawn(lan,
                         {VANTREL_DEVSIM_PATH, "--config", config, "--assign-addresses",
                          "--interface", "eth0", "--tftp-dir", m_store.path().toStdString()},
                         "ready,");
        m_inLab = std::make_unique<test::NetnsLab::Enter>(host);
        return pid;
    }

    // The descriptor is also added to m_sockets, which cleanup closes, so a test that returns
    // early leaves no port taken.
    int Listen(std::uint16_t port) { return test::ListenOnLoopback(port, &m_sockets); }

    /// The size of a datagram that arrived within `millis`, or -1.
    /// The window's timers and posts go on meanwhile, as they would in its own loop.
    static int Receive(int socket, std::uint8_t* buffer, std::size_t capacity, sockaddr_in* from,
                       int millis) {
        pollfd p{socket, POLLIN, 0};
        QElapsedTimer waited;
        waited.start();
        // Polls without blocking and turns the event loop in between. The pause before an upload
        // is a timer of this same thread, so a blocking wait would hold back the very request it
        // waits for.
        while (poll(&p, 1, 0) != 1) {
            // Tested after the poll, so a wait of 0 still looks once for a datagram that has
            // already arrived.
            if (waited.elapsed() >= millis) return -1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            poll(nullptr, 0, 2);
        }
        sockaddr_in source{};
        socklen_t sourceSize = sizeof(source);
        const ssize_t size = recvfrom(socket, buffer, capacity, 0,
                                      reinterpret_cast<sockaddr*>(&source), &sourceSize);
        // Filled only when a datagram was read; after a -1 the caller's address is unchanged and
        // must not be taken for a new sender.
        if (from != nullptr) *from = source;
        return static_cast<int>(size);
    }

    std::unique_ptr<test::NetnsLab> m_lab;
    // Declared after m_lab, so it is destroyed before it: the same order cleanup uses, leaving the
    // namespace before the lab goes.
    std::unique_ptr<test::NetnsLab::Enter> m_inLab;
    QTemporaryDir m_scratch;
    // Handed to the simulator as its TFTP folder. Each device stores into a subfolder named after
    // its IP address, which is where the tests look for the result.
    QTemporaryDir m_store;
    std::string m_firmware;
    std::vector<int> m_sockets;
};

int main(int argc, char** argv) {
    return vantrel::test::RunTestObjects<UploadDialogTest, UploadFlowLabTest>(argc, argv);
}

#include "tst_upload_dialog.moc"
