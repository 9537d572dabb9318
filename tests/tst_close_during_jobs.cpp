// The main window closed again and again while a scan, an acknowledgement wait and an upload
// run: it must end promptly every time, with nothing left running or leaking (run under ASan).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "discovery/device_table.h"
#include "gui_support.h"
#include "netns_lab.h"
#include "platform/dialog.h"
#include "platform/qt/ip_address_edit.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;

namespace {

/// Fills the command dialog the flow opens next and confirms it.
void WhenDialogOpens(std::function<void(CDialog&)> fill, int confirmId) {
    // The timer fires only once an event loop runs, here the modal loop of the dialog opened next,
    // so this must be called before the command that opens it. `fill` is captured by copy because
    // the caller's argument is gone by then.
    QTimer::singleShot(0, [fill, confirmId] {
        auto* dialog = dynamic_cast<CDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        fill(*dialog);
        QTest::mouseClick(dialog->Item<QPushButton>(confirmId), Qt::LeftButton);
        // A dialog that refused its fields would keep its modal loop, and the test, running for
        // good; ending it lets the round fail at its `running` check instead.
        if (dialog->isVisible()) dialog->EndDialog(IDCANCEL);
    });
}

// AddressNet gives network byte order and the field takes host order, hence the ntohl.
void SetAddress(CDialog& d, int id, const char* dotted) {
    d.Item<IpAddressEdit>(id)->SetAddress(ntohl(test::AddressNet(dotted)));
}

/// Lists two devices on loopback, without a MAC, and selects both, as a scan and clicks would.
void ListAndSelectTwoDevices(CKevrinDlg& window) {
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        // Zero-initialised, so the MAC stays all zeros, which is what makes this a device without
        // one.
        DeviceRecord record{};
        record.deviceAddress = test::AddressNet(address);
        SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
    }
    // The rows must be in the list before they can be selected by index.
    window.OnFillDeviceList();
    window.SelectListRows(IDC_LIST_DEVICES, std::vector<int>{0, 1});
}

// Rounds for each data row, not in total: with the default of 100, the five jobs close 500
// windows.
int Rounds() {
    const char* rounds = std::getenv("VANTREL_CLOSE_ROUNDS");
    return rounds != nullptr ? std::atoi(rounds) : 100;
}

/// VANTREL_TEST_SHARD=K/N keeps the rows whose index is K modulo N, so that the jobs can run in
/// processes of their own side by side: a round lasts until the job's next one-second tick
/// whatever the machine, which makes the whole table over eight minutes of mostly idle waiting.
/// Every row belongs to exactly one shard, so a row added later is never left out.
bool InShard(int row) {
    const char* shard = std::getenv("VANTREL_TEST_SHARD");
    int index = 0;
    int count = 1;
    if (shard == nullptr || std::sscanf(shard, "%d/%d", &index, &count) != 2 || count < 1) {
        return true;
    }
    return row % count == index;
}

}  // namespace

class CloseDuringJobsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        m_lab = test::NewWindowLab();
        if (!m_lab) QSKIP(test::LabUnavailableReason().c_str());
        test::SilenceMessageBoxes();
        // Each closed campaign is offered for resuming at the next round: it is.
        SetConfirmBoxHookForTesting([](const std::string&, const std::string&) { return true; });
        // Closing during a job asks whether to stop it: every round says Yes.
        SetQuestionBoxHookForTesting([this](const std::string&, const std::string&) {
            ++m_nCloseQuestions;
            return true;
        });
        SetResumeBoxHookForTesting(
            [](const std::string&, const std::string&) { return ResumeChoice::Resume; });
        // One LAN to scan on, with nobody answering; commands and uploads go to loopback, where
        // nobody answers either, so that every job is still running when the window closes.
        const std::string host = m_lab->AddNamespace("host");
        const std::string lan = m_lab->AddNamespace("lan");
        m_lab->Link(host, "eth0", lan, "eth0");
        m_lab->Address(host, "eth0", "10.78.0.1/24");
        m_inHost = std::make_unique<test::NetnsLab::Enter>(host);
        m_silentServer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = test::AddressNet("127.0.0.1");
        local.sin_port = htons(6969);
        QVERIFY(bind(m_silentServer, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0);
        m_secondSilentServer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        local.sin_addr.s_addr = test::AddressNet("127.0.0.2");
        QVERIFY(bind(m_secondSilentServer, reinterpret_cast<sockaddr*>(&local), sizeof(local)) ==
                0);
        QVERIFY(m_firmware.isValid());
        QFile file(m_firmware.filePath("fw.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'x'));
    }
    void cleanupTestCase() {
        if (m_silentServer >= 0) close(m_silentServer);
        if (m_secondSilentServer >= 0) close(m_secondSilentServer);
        m_inHost.reset();
        m_lab.reset();
        SetMessageBoxHookForTesting(nullptr);
        SetConfirmBoxHookForTesting(nullptr);
        SetQuestionBoxHookForTesting(nullptr);
        SetResumeBoxHookForTesting(nullptr);
        DeviceTableClear();
    }

    void closingDuringEveryJobEndsPromptly_data() {
        QTest::addColumn<QString>("job");
        int row = 0;
        for (const auto& [tag, job] : {std::pair{"scan", "scan"},
                                       {"acknowledgement wait", "set IP"},
                                       {"upload", "upload"},
                                       {"address sequence", "sequence"},
                                       {"upload to several", "several"},
                                       {"campaign", "campaign"}}) {
            if (InShard(row++)) QTest::newRow(tag) << QString::fromLatin1(job);
        }
    }
    void closingDuringEveryJobEndsPromptly() {
        QFETCH(QString, job);
        const std::string firmware = m_firmware.filePath("fw.bin").toStdString();
        for (int round = 0; round < Rounds(); ++round) {
            auto window = std::make_unique<CKevrinDlg>();
            const bool several = job == QStringLiteral("sequence") ||
                                 job == QStringLiteral("several") ||
                                 job == QStringLiteral("campaign");
            // Spread over the first second of the job: its start, its waits, their edges.
            const int closeAfterMs = (round * 53) % 1000;
            bool running = false;
            m_nCloseQuestions = 0;
            QElapsedTimer closing;
            QTimer::singleShot(0, [&] {
                if (several) ListAndSelectTwoDevices(*window);
                if (job == QStringLiteral("scan")) {
                    window->OnCommand(IDC_SCAN);
                } else if (job == QStringLiteral("set IP")) {
                    WhenDialogOpens(
                        [](CDialog& d) {
                            d.Item<QCheckBox>(IDC_SETIP_ACROSS_ROUTER)->click();
                            SetAddress(d, IDC_SETIP_REMOTE_IP, "127.0.0.1");
                            SetAddress(d, IDC_SETIP_NEW_IP, "10.1.2.3");
                        },
                        IDC_SETIP_SET);
                    window->OnCommand(IDC_SET_ADDRESS);
                } else if (job == QStringLiteral("sequence")) {
                    WhenDialogOpens([](CDialog& d) { SetAddress(d, IDC_SEQ_FIRST_IP, "10.1.2.3"); },
                                    IDC_SEQ_SET);
                    window->OnCommand(IDC_SET_ADDRESS);
                } else {
                    WhenDialogOpens(
                        [&](CDialog& d) {
                            if (job == QStringLiteral("upload")) {
                                // One device only: the single upload's dialog.
                                SetAddress(d, IDC_UPLOAD_REMOTE_IP, "127.0.0.1");
                            }
                            if (job == QStringLiteral("campaign")) {
                                d.Item<QCheckBox>(IDC_UPLOAD_IN_WAVES)->click();
                                d.Item<QLineEdit>(IDC_UPLOAD_WAVE_SIZE)->setText("1");
                                d.Item<QCheckBox>(IDC_UPLOAD_WAIT_BACK)->click();
                            }
                            d.Item<QLineEdit>(IDC_UPLOAD_REMOTE_PORT)->setText("6969");
                            d.Item<QLineEdit>(IDC_UPLOAD_FILE_NAME)
                                ->setText(QString::fromStdString(firmware));
                        },
                        IDC_UPLOAD_START);
                    window->OnCommand(IDC_UPLOAD);
                }
                QTimer::singleShot(closeAfterMs, [&] {
                    running = !window->m_btnScan->isEnabled();
                    closing.start();
                    if (round % 2 == 0) {
                        QTest::keyClick(window.get(), Qt::Key_Escape);
                    } else {
                        window->close();
                    }
                });
            });
            QCOMPARE(window->DoModal(), IDCANCEL);
            window.reset();  // stops and waits for what the job left running
            QCoreApplication::processEvents();
            QVERIFY2(running, qPrintable(QStringLiteral("round %1: no job ran").arg(round)));
            // A scan is only looked at: nothing asks before it is cut off.
            QCOMPARE(m_nCloseQuestions, job == QStringLiteral("scan") ? 0 : 1);
            QVERIFY2(closing.elapsed() < 2000,
                     qPrintable(QStringLiteral("round %1 took %2 ms to end")
                                    .arg(round)
                                    .arg(closing.elapsed())));
        }
    }

  private:
    std::unique_ptr<test::NetnsLab> m_lab;
    std::unique_ptr<test::NetnsLab::Enter> m_inHost;
    int m_silentServer = -1;
    int m_secondSilentServer = -1;
    QTemporaryDir m_firmware;
    int m_nCloseQuestions = 0;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CloseDuringJobsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_close_during_jobs.moc"
