// The main window driven as a user and as its workers would drive it, headless.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <memory>

#include "discovery/device_table.h"
#include "gui_support.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/local_addresses.h"
#include "platform/qt/ip_address_edit.h"
#include "platform/socket_library.h"
#include "ui/dlg_set_ip_addresses.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Every record made here has the same two addresses and differs only in its name and last MAC
// byte, so two calls with one byte value stand for the same device.
DeviceRecord Record(std::uint8_t lastMacByte, const char* name) {
    DeviceRecord record{};
    record.localAddress = test::AddressNet("192.168.71.1");
    record.deviceAddress = test::AddressNet("192.168.71.10");
    record.mac[5] = lastMacByte;
    // The record starts zeroed and the copy leaves out the last byte, so the name stays terminated
    // even when the text is cut to fit.
    std::strncpy(record.name, name, sizeof(record.name) - 1);
    std::strncpy(record.type, "VT-CAM200", sizeof(record.type) - 1);
    return record;
}

}  // namespace

// These cases call the window's handlers directly with the messages and counts that scan workers
// would give it, so the outcome doesn't depend on the timing of real workers.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this after each case and each data row. The message box hook set further down
    // captures locals of its case by reference, so it must not outlive that case, and a forced
    // socket failure must not reach the next window.
    void cleanup() {
        ResetWindowTestHooks();
        FailSocketLibraryStartForTesting(false);
    }

    void opensWithEmptyStatusAndSixEvenColumns() {
        auto window = OpenWindow();
        QCOMPARE(StatusText(*window), QString());
        QCOMPARE(window->windowTitle(), QStringLiteral("Vantrel"));
        QTreeView* list = window->m_listDevices;
        QCOMPARE(list->model()->columnCount(), 6);
        const QStringList headings = {"Name",       "Type",      "Local interface",
                                      "Device MAC", "Device IP", "Note"};
        // A sixth each, but the address columns never narrower than their widest text and the
        // note the room left.
        const int share = list->contentsRect().width() / 6;
        // Sums the first five columns, since the last one is expected to take exactly what they
        // leave of the viewport.
        int used = 0;
        for (int column = 0; column < 6; ++column) {
            QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(),
                     headings[column]);
            // The first two columns get exactly the sixth; the three after them may be wider, as
            // their text needs, which is why those are only checked against a lower bound.
            if (column < 2) QCOMPARE(list->columnWidth(column), share);
            if (column >= 2 && column < 5) QVERIFY(list->columnWidth(column) >= share);
            if (column < 5) used += list->columnWidth(column);
        }
        QVERIFY(list->columnWidth(3) >
                list->fontMetrics().horizontalAdvance(QStringLiteral("DD:DD:DD:DD:DD:DD")));
        // Retried while events run, because the last column's width may settle only after the
        // window has been laid out.
        QTRY_COMPARE(list->columnWidth(5), list->viewport()->width() - used);
        QCOMPARE(CKevrinDlg::ColumnWidthFor(600), 100);
        // The division drops the remainder: 605 / 6 gives 100 with 5 pixels over, the same width
        // as for 600.
        QCOMPARE(CKevrinDlg::ColumnWidthFor(605), 100);
        QVERIFY(ButtonsEnabled(*window, true));
        QCOMPARE(window->m_progress->value(), 0);
    }

    // Each row gives the scan values, then the job values, then the bar's final value. Scan
    // progress keeps the highest value seen (60, then 40, stays 60), while job progress replaces
    // it (60, then 10, shows 10).
    void progressBar_data() {
        QTest::addColumn<QList<int>>("scanProgress");
        QTest::addColumn<QList<int>>("jobProgress");
        QTest::addColumn<int>("expected");
        QTest::newRow("scan only moves forward") << QList<int>{60, 40} << QList<int>{} << 60;
        QTest::newRow("scan 110 is a full bar") << QList<int>{110} << QList<int>{} << 100;
        QTest::newRow("job progress sets, even backwards")
            << QList<int>{60} << QList<int>{10} << 10;
        QTest::newRow("job 110 is a full bar") << QList<int>{} << QList<int>{110} << 100;
        QTest::newRow("negative scan progress never lowers it")
            << QList<int>{30, -5} << QList<int>{} << 30;
    }
    // All scan values are sent before the job values, and the row that expects 60 to drop to 10
    // depends on that order.
    void progressBar() {
        QFETCH(QList<int>, scanProgress);
        QFETCH(QList<int>, jobProgress);
        QFETCH(int, expected);
        auto window = OpenWindow();
        for (int value : scanProgress) {
            // The message carries an unsigned number, so -5 travels as 4294967291. The bar must
            // stay at 30 then, and neither fall nor jump to full.
            window->OnWindowMessage(WM_SCAN_PROGRESS, static_cast<std::uint32_t>(value), 0);
        }
        for (int value : jobProgress) window->OnJobProgress(static_cast<std::uint32_t>(value));
        QCOMPARE(window->m_progress->value(), expected);
    }

    // The error stands first, in the middle and last in turn, so a window that remembered only the
    // first or only the last worker's result would fail one of the rows.
    void anyWorkerErrorMakesTheScanAnError_data() {
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<QString>("status");
        QTest::newRow("an early error") << QList<int>{1, 0, 0} << "Scan error.";
        QTest::newRow("a middle error") << QList<int>{0, 1, 0} << "Scan error.";
        QTest::newRow("the last error") << QList<int>{0, 0, 1} << "Scan error.";
        QTest::newRow("all ok") << QList<int>{0, 0, 0} << "Scan finished.";
        QTest::newRow("one worker ok") << QList<int>{0} << "Scan finished.";
    }
    void anyWorkerErrorMakesTheScanAnError() {
        QFETCH(QList<int>, results);
        QFETCH(QString, status);
        auto window = OpenWindow();
        // No worker runs here, so the count is set by hand to the number of done messages that
        // follow. It has to match, because the buttons come back only when the last expected
        // worker has reported.
        window->m_nRunningScans = static_cast<int>(results.size());
        window->EnableButtons(false);
        window->OnWindowMessage(WM_SCAN_STARTED, 0, 0);
        QCOMPARE(StatusText(*window), QStringLiteral("Scanning ..."));
        for (qsizetype i = 0; i < results.size(); ++i) {
            // Checked before each done message, so with three workers the buttons must still be
            // off after none, one and two have ended; the check after the loop covers the third.
            QVERIFY2(ButtonsEnabled(*window, false), "enabled before the last worker ended");
            // The last argument is the worker's result: 0 for success, 1 for an error.
            window->OnWindowMessage(WM_SCAN_DONE, 0, static_cast<std::uint32_t>(results[i]));
        }
        QCOMPARE(StatusText(*window), status);
        QCOMPARE(window->m_progress->value(), 100);
        QVERIFY(ButtonsEnabled(*window, true));
    }

    void droppedRepliesAreToldOnlyWhenThereWereSome_data() {
        QTest::addColumn<QList<int>>("dropped");  // reported by each of two workers
        QTest::addColumn<int>("lastResult");
        QTest::addColumn<QString>("status");
        QTest::newRow("none") << QList<int>{} << 0 << "Scan finished.";
        // The reports add up, 2 + 3 = 5, and the final text gives the total once instead of one
        // number per worker.
        QTest::newRow("summed over the workers")
            << QList<int>{2, 3} << 0
            << QString::fromStdString("Scan finished. " + DroppedRepliesText(5));
        QTest::newRow("after an error")
            << QList<int>{7} << 1 << QString::fromStdString("Scan error. " + DroppedRepliesText(7));
    }
    void droppedRepliesAreToldOnlyWhenThereWereSome() {
        QFETCH(QList<int>, dropped);
        QFETCH(int, lastResult);
        QFETCH(QString, status);
        auto window = OpenWindow();
        window->m_nRunningScans = 2;
        // The dropped counts go in before the done messages, because the status text that includes
        // them is put together when the last worker ends.
        for (int count : dropped) {
            window->OnWindowMessage(WM_SCAN_REPLIES_DROPPED, 0, static_cast<std::uint32_t>(count));
        }
        // The first worker always ends well, so the second one's result alone decides between the
        // finished and the error text.
        window->OnWindowMessage(WM_SCAN_DONE, 0, 0);
        window->OnWindowMessage(WM_SCAN_DONE, 0, static_cast<std::uint32_t>(lastResult));
        QCOMPARE(StatusText(*window), status);
    }

    // Both edges of the range are tried from each side: 15 and 32 must do nothing, 16 and 31 must
    // open the box.
    void systemCommandsOpenTheAboutBoxFor16To31_data() {
        QTest::addColumn<unsigned>("command");
        QTest::addColumn<bool>("opens");
        QTest::newRow("15") << 15u << false;
        QTest::newRow("16") << 16u << true;
        QTest::newRow("31") << 31u << true;
        QTest::newRow("32") << 32u << false;
    }
    void systemCommandsOpenTheAboutBoxFor16To31() {
        QFETCH(unsigned, command);
        QFETCH(bool, opens);
        auto window = OpenWindow();
        QString seen;
        QString version;
        // Queued before the command is sent, because an opened box runs its own event loop and the
        // call returns only after the box has ended. The timer fires inside that loop, reads the
        // texts and closes the box.
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                seen = modal->windowTitle();
                if (auto* about = dynamic_cast<CDialog*>(modal)) {
                    version = about->Item<QLabel>(IDC_VERSION)->text();
                    about->EndDialog(IDOK);
                }
            }
        });
        window->OnSysCommand(command);
        // For 15 and 32 no box opens and no event loop has run yet, so the timer is still pending.
        // It has to fire here, while the locals it captures by reference still exist.
        QCoreApplication::processEvents();
        QCOMPARE(seen == QStringLiteral("About Vantrel"), opens);
        if (opens) QCOMPARE(version, QStringLiteral("Vantrel, ver. " VANTREL_VERSION));
    }

    void copyDataTakesOnlyWholeDeviceRecords() {
        auto window = OpenWindow();
        const DeviceRecord record = Record(1, "Camera");
        // From the window's own thread a send is handled directly.
        QCOMPARE(SendCopyData(window->Handle(), WM_DEVICE_RECORD, &record, 525), 0L);
        // A record is accepted at 526 bytes, so one byte short and one byte long are both refused.
        // A wrong message number and a null pointer are refused even with the right size.
        QCOMPARE(SendCopyData(window->Handle(), WM_DEVICE_RECORD, &record, 527), 0L);
        QCOMPARE(SendCopyData(window->Handle(), WM_DEVICE_RECORD + 1, &record, 526), 0L);
        QCOMPARE(SendCopyData(window->Handle(), WM_DEVICE_RECORD, nullptr, 526), 0L);
        // Checked before the first good record goes in, to show that the four refused sends left
        // nothing in the table.
        QCOMPARE(window->m_devices.Size(), 0u);
        QCOMPARE(SendCopyData(window->Handle(), WM_DEVICE_RECORD, &record, 526), 1L);
        QCOMPARE(SendCopyData(window->Handle(), WM_DEVICE_RECORD, &record, 526), 1L);  // kept once
        // The number as a plain message does nothing.
        window->OnWindowMessage(WM_DEVICE_RECORD, 0, 0);
        // An accepted record only enters the table; its row appears when the list is filled from
        // it.
        window->OnFillDeviceList();
        QCOMPARE(RowCount(*window), 1);
    }

    void rowsShowDeviceTextsAsPlainTextInTableOrder() {
        auto window = OpenWindow();
        // The first and third records share the MAC byte 2, so the third is dropped and the
        // earlier name stays. The first row keeps MAC 2 ahead of MAC 1, which shows that rows
        // follow arrival and not the MAC.
        const DeviceRecord records[] = {Record(2, "  <b>x</b>\t"), Record(1, "Second"),
                                        Record(2, "Duplicate MAC")};
        for (const DeviceRecord& record : records) {
            SendCopyData(window->Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
        }
        window->OnFillDeviceList();
        QCOMPARE(RowCount(*window), 2);
        // The markup appears literally, and the spaces before it and the tab after it are trimmed.
        QCOMPARE(CellText(*window, 0, 0), QStringLiteral("<b>x</b>"));
        QCOMPARE(CellText(*window, 1, 0), QStringLiteral("Second"));
        QCOMPARE(CellText(*window, 0, 1), QStringLiteral("VT-CAM200"));
        QCOMPARE(CellText(*window, 0, 2), QStringLiteral("192.168.71.1"));
        QCOMPARE(CellText(*window, 0, 3), QStringLiteral("00:00:00:00:00:02"));
        QCOMPARE(CellText(*window, 0, 4), QStringLiteral("192.168.71.10"));
        // Each row finds its device, for the command dialogs.
        SelectRows(*window, {1});
        const std::vector<DeviceRecord> selected = window->SelectedRecords();
        QCOMPARE(selected.size(), 1u);
        QCOMPARE(selected[0].name, "Second");
    }

    /// Names are the devices' bytes: UTF-8 when they are, else Latin-1; a control character
    /// shows as '?' so that a row stays one line.
    void rowsShowDeviceTextsAsSentOnOneLine() {
        auto window = OpenWindow();
        // A lone E9 byte is not valid UTF-8, so it is read as Latin-1 and gives the same letter as
        // the UTF-8 pair C3 A9 in the third name. In the first name the line feed and the escape
        // byte each become '?', while the printable "[0m" stays.
        const DeviceRecord records[] = {Record(1, "two\nlines\x1b[0m"), Record(2, "Caf\xe9"),
                                        Record(3, "Caf\xc3\xa9")};
        for (const DeviceRecord& record : records) {
            SendCopyData(window->Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
        }
        window->OnFillDeviceList();
        QCOMPARE(RowCount(*window), 3);
        QCOMPARE(CellText(*window, 0, 0), QStringLiteral("two?lines?[0m"));
        QCOMPARE(CellText(*window, 1, 0), QString::fromUtf8("Caf\xc3\xa9"));
        QCOMPARE(CellText(*window, 2, 0), QString::fromUtf8("Caf\xc3\xa9"));
    }

    void scanThatCannotStartLeavesTheWindowIdle() {
        UseNoUsableAddresses();
        auto window = OpenWindow();
        // A value other than 0 is set first, so that the 0 expected after the click proves that
        // the failed start reset the bar.
        window->m_progress->setValue(40);
        QTest::mouseClick(window->m_btnScan, Qt::LeftButton);
        QCOMPARE(StatusText(*window), QStringLiteral("Error starting device scan."));
        QCOMPARE(window->m_progress->value(), 0);
        QVERIFY(ButtonsEnabled(*window, true));
        // A count left above 0 would make the window believe that a scan is still running, and the
        // re-scan timer would go on waiting for it.
        QCOMPARE(window->m_nRunningScans, 0);
    }

    void rescanTimerWaitsForTheRunningScan() {
        UseNoUsableAddresses();
        auto window = OpenWindow();
        window->m_nRunningScans = 1;  // a scan the user started is still running
        window->EnableButtons(false);
        // With the count at 1 the timer may only note that a scan is wanted. A start made now
        // would fail for lack of addresses and show its error in the status, which must stay
        // empty.
        window->OnTimer(RESCAN_TIMER_ID);
        QCOMPARE(StatusText(*window), QString());  // no second scan meanwhile
        window->OnWindowMessage(WM_SCAN_DONE, 0, 0);
        // Read straight after the message, before the event loop runs again, because the delayed
        // scan soon replaces this text with its own.
        QCOMPARE(StatusText(*window), QStringLiteral("Scan finished."));
        // The list of that scan is filled; then the delayed scan starts.
        QTRY_COMPARE(StatusText(*window), QStringLiteral("Error starting device scan."));
        // Without a running scan the timer scans at once, and only once.
        window->m_strStatus.clear();
        // Shows the cleared text in the window. The status already held the same error from the
        // delayed scan, so without this the next comparison would pass even if the timer did
        // nothing.
        window->UpdateData(false);
        window->OnTimer(RESCAN_TIMER_ID);
        QCOMPARE(StatusText(*window), QStringLiteral("Error starting device scan."));
    }

    void socketLibraryFailureEndsTheWindowWithAMessage() {
        // Has to be set before the window is run, since the library is started as part of that.
        FailSocketLibraryStartForTesting(true);
        std::string text, caption;
        SetMessageBoxHookForTesting(
            [&](const std::string& t, const std::string& c, MessageBoxIcon) {
                text = t;
                caption = c;
            });
        CKevrinDlg window;
        // No timer is queued to close this window: the failed start alone must end the modal loop,
        // and it does so with the cancel result.
        QCOMPARE(window.DoModal(), IDCANCEL);
        QCOMPARE(QString::fromStdString(text),
                 QStringLiteral("Cannot initialize Winsock ver. 2.2"));
        QCOMPARE(QString::fromStdString(caption), QStringLiteral("Error"));
        QVERIFY(window.Handle() == 0);
    }

    void quitAndEscapeEndTheWindow() {
        {
            CKevrinDlg window;
            // The modal call blocks until the window ends, so the input is queued beforehand and
            // delivered from inside its loop. The two blocks below work the same way.
            QTimer::singleShot(0, [&] { QTest::mouseClick(window.m_btnQuit, Qt::LeftButton); });
            QCOMPARE(window.DoModal(), IDOK);
        }
        {
            CKevrinDlg window;
            QTimer::singleShot(0, [&] { QTest::keyClick(&window, Qt::Key_Escape); });
            QCOMPARE(window.DoModal(), IDCANCEL);
        }
        {
            CKevrinDlg window;
            // Enter in the list is the dialog's OK.
            QTimer::singleShot(0, [&] {
                window.m_listDevices->setFocus();
                QTest::keyClick(window.m_listDevices, Qt::Key_Return);
            });
            QCOMPARE(window.DoModal(), IDOK);
        }
    }

    void aboutIsReachableFromTheWindowMenuStandIn() {
        auto window = OpenWindow();
        QAction* about = nullptr;
        for (QAction* action : window->actions()) {
            if (action->text() == QStringLiteral("&About Vantrel...")) about = action;
        }
        QVERIFY(about != nullptr);
        QCOMPARE(about->shortcut(), QKeySequence(Qt::Key_F1));
        QString seen;
        // Triggering the action blocks while the box is open, so the step that reads its title and
        // ends it is queued first.
        QTimer::singleShot(0, [&] {
            if (auto* modal = dynamic_cast<CDialog*>(QApplication::activeModalWidget())) {
                seen = modal->windowTitle();
                modal->EndDialog(IDOK);
            }
        });
        about->trigger();
        QCOMPARE(seen, QStringLiteral("About Vantrel"));
    }
};

/// The window against simulated devices in a namespace lab.
class MainWindowLabTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs for each case and data row, so each gets a fresh lab. The devices are started before
    // the test enters the host's namespace, where the window then opens and scans. Without a
    // usable lab the case is skipped, not failed.
    void init() {
        m_lab = test::NewWindowLab();
        if (!m_lab) QSKIP(test::LabUnavailableReason().c_str());
        m_names = test::BuildTwoLanLab(*m_lab);
        test::StartTwoLanDevices(*m_lab, m_names);
        m_inHost = std::make_unique<test::NetnsLab::Enter>(m_names.host);
    }
    // Undoes the setup in reverse: the test leaves the host's namespace before the lab that owns
    // it goes. Resetting an empty pointer does nothing, so a lab that was never made needs no
    // check.
    void cleanup() {
        m_inHost.reset();
        m_lab.reset();
    }

    void scanFillsTheListWithEveryDeviceOnce() {
        auto window = OpenWindow();
        QTest::mouseClick(window->m_btnScan, Qt::LeftButton);
        QVERIFY(ButtonsEnabled(*window, false));
        QTRY_COMPARE(StatusText(*window), QStringLiteral("Scanning ..."));
        // The default limit of these retrying checks is 5 seconds, too short to rely on for a
        // whole scan with real waits, so a longer one is given.
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), QStringLiteral("Scan finished."), 20000);
        QVERIFY(ButtonsEnabled(*window, true));
        QCOMPARE(window->m_progress->value(), 100);
        // Six devices, two of which share a MAC address: one row for those, the first to answer.
        QTRY_COMPARE(RowCount(*window), 5);
        // Maps each device's address to the local interface shown in its row, so the checks don't
        // depend on the order in which the devices answered.
        QMap<QString, QString> localByDevice;
        for (int row = 0; row < RowCount(*window); ++row) {
            localByDevice[CellText(*window, row, 4)] = CellText(*window, row, 2);
        }
        // This device's address lies outside the interface's subnet, yet the scan must find it and
        // show the interface it was heard on.
        QCOMPARE(localByDevice.value("10.200.0.50"), QStringLiteral("192.168.71.1"));
        QCOMPARE(localByDevice.value("172.20.71.10"), QStringLiteral("172.20.71.1"));
        QCOMPARE(localByDevice.value("10.71.2.10"), QStringLiteral("10.71.2.1"));
        // These two devices share a MAC, and either may answer first. The counts must add up to 1,
        // as 1 + 0 or 0 + 1, so neither a missing row nor a double one passes.
        QCOMPARE(localByDevice.count("192.168.71.12") + localByDevice.count("10.71.2.11"), 1);
    }

    void acknowledgedAddressChangeRescansAndListsTheNewAddress() {
        auto window = OpenWindow();
        QTest::mouseClick(window->m_btnScan, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), QStringLiteral("Scan finished."), 20000);
        QTRY_COMPARE(RowCount(*window), 5);
        // The device at its factory address in a foreign subnet moves into lan1.
        const int factory = static_cast<int>(ColumnTexts(*window, 4).indexOf("10.200.0.50"));
        QVERIFY(factory >= 0);
        SelectRows(*window, {factory});
        // The click on the window's button returns only after the dialog has closed, so the
        // dialog's own input is queued before it.
        QTimer::singleShot(0, [] {
            auto* dialog = dynamic_cast<CDlgSetIPAddresses*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            // The number holds the first part of the address in its top byte: C0, A8, 47, 32 are
            // 192, 168, 71, 50.
            dialog->m_ctrlSetIp->SetAddress(0xC0A84732);  // 192.168.71.50
            QTest::mouseClick(dialog->Item<QPushButton>(IDC_SETIP_SET), Qt::LeftButton);
        });
        QTest::mouseClick(window->m_btnSetAddress, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            StatusText(*window),
            QStringLiteral("Set IP address command sent OK. Waiting 2 seconds ..."), 12000);
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), QStringLiteral("Scanning ..."), 5000);
        // The list is emptied when the re-scan starts, so rows seen later come from the new
        // answers and not from the first scan.
        QCOMPARE(RowCount(*window), 0);
        // The re-scan heard the device at its new address: the change is confirmed.
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window),
                                  QStringLiteral("Scan finished. 02:56:54:C8:00:32: confirmed."),
                                  20000);
        QTRY_VERIFY(RowCount(*window) > 0);
        // Collects the MAC of each row at the new address. Comparing the whole list also fails if
        // a second row claims that address.
        QStringList macsAtNewAddress;
        for (int row = 0; row < RowCount(*window); ++row) {
            if (CellText(*window, row, 4) == QStringLiteral("192.168.71.50"))
                macsAtNewAddress << CellText(*window, row, 3);
        }
        QCOMPARE(macsAtNewAddress, QStringList{QStringLiteral("02:56:54:C8:00:32")});
    }

    void closingDuringAScanNeitherHangsNorCrashes_data() {
        QTest::addColumn<int>("closeAfterMs");
        QTest::addColumn<bool>("byEscape");
        for (int ms : {0, 400, 2500}) {
            QTest::addRow("escape after %d ms", ms) << ms << true;
            QTest::addRow("close box after %d ms", ms) << ms << false;
        }
    }
    void closingDuringAScanNeitherHangsNorCrashes() {
        QFETCH(int, closeAfterMs);
        QFETCH(bool, byEscape);
        auto window = std::make_unique<CKevrinDlg>();
        // Queued ahead of the close, so that even with a delay of 0 the scan is asked for first.
        QTimer::singleShot(0, [&] { QTest::mouseClick(window->m_btnScan, Qt::LeftButton); });
        QTimer::singleShot(closeAfterMs, [&] {
            if (byEscape) {
                QTest::keyClick(window.get(), Qt::Key_Escape);
            } else {
                window->close();
            }
        });
        QCOMPARE(window->DoModal(), IDCANCEL);
        // None of the delays used (0, 400 and 2500) exceeds 10500, so the button is expected to be
        // still disabled here: the window was closed while its scan was running.
        QCOMPARE(window->m_btnScan->isEnabled(), closeAfterMs > 10500);
        // Destroying the window stops its workers; a worker's later post finds nothing.
        window.reset();
        // Delivers whatever is still queued, so a late message meant for the destroyed window
        // would do its harm inside this case and not in a later one.
        QCoreApplication::processEvents();
    }

  private:
    std::unique_ptr<test::NetnsLab> m_lab;
    test::TwoLanLab m_names;
    // Declared after the lab because members are destroyed in reverse order: if the object goes
    // without a cleanup, the namespace is still left before the lab is taken down.
    std::unique_ptr<test::NetnsLab::Enter> m_inHost;
};

int main(int argc, char** argv) {
    return vantrel::test::RunTestObjects<MainWindowTest, MainWindowLabTest>(argc, argv);
}

#include "tst_main_window.moc"
