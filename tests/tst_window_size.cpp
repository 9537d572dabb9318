// The main window made larger: it opens at its template's size, grows and maximises, gives the
// room to the list and its Note column, keeps the address columns as wide as an address, shows a
// cut cell's text in a tooltip, and remembers its size and column widths.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>
#include <cstring>
#include <memory>

#include "gui_support.h"
#include "ui/device_list.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

constexpr int MAC_COLUMN = 3;
constexpr int NOTE = DeviceList::NOTE_COLUMN;
const char* const LONG_NOTE =
    "outside 192.168.71.0/24: answered from 192.168.80.17, also as 192.168.80.18; firmware OK";

/// Lists one device with a long note and a long name, as a scan and a job would leave it.
void ListDeviceWithLongNote(CKevrinDlg& window) {
    DeviceRecord record{};
    record.localAddress = AddressNet("192.168.71.1");
    record.deviceAddress = AddressNet("192.168.80.17");
    const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x47, 0x01, 0x0A};
    std::memcpy(record.mac, mac, sizeof(mac));
    std::strncpy(record.name, "Warehouse north gate camera, second floor", sizeof(record.name) - 1);
    std::strncpy(record.type, "VT-CAM200", sizeof(record.type) - 1);
    SendCopyData(window.Handle(), WM_DEVICE_RECORD, &record, sizeof(record));
    window.OnFillDeviceList();
    window.SetDeviceNote(DeviceKey(window.m_devices.At(0)), LONG_NOTE);
}

/// The width a cell of the list needs for the text whole: the view draws it inside a margin each
/// side.
int NeededWidth(QTreeView* list, const QString& text) {
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    return list->fontMetrics().horizontalAdvance(text) + 2 * margin;
}

/// The widths of all the list's columns together.
int ColumnsWidth(CKevrinDlg& window) {
    int widths = 0;
    for (int column = 0; column <= NOTE; ++column)
        widths += window.m_listDevices->columnWidth(column);
    return widths;
}

/// Runs the window as the program does, `during` once it shows, then Quit.
void RunWindow(const std::function<void(CKevrinDlg&)>& during) {
    CKevrinDlg window;
    QTimer::singleShot(0, &window, [&] {
        during(window);
        QTest::mouseClick(window.m_btnQuit, Qt::LeftButton);
    });
    QCOMPARE(window.DoModal(), IDOK);
}

/// Counts the tooltip requests a widget gets; it lets them through.
class ToolTipRequests : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ToolTip) ++count;
        return false;
    }
};

/// The tooltip shown once the pointer rests on the first row's cell of that column; empty when
/// none shows.
QString TooltipOver(CKevrinDlg& window, int column) {
    QTreeView* list = window.m_listDevices;
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000)) return "(stays shown)";
    ToolTipRequests requests;
    list->viewport()->installEventFilter(&requests);
    const QPoint at = list->visualRect(list->model()->index(0, column)).center();
    QTest::mouseMove(list->viewport(), at + QPoint(1, 0));
    QTest::mouseMove(list->viewport(), at);
    // Qt asks for the tooltip once the pointer has rested; the list answers it there and then.
    const bool asked = QTest::qWaitFor([&] { return requests.count > 0; }, 10000);
    list->viewport()->removeEventFilter(&requests);
    if (!asked) return "(never asked)";
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

/// The distance of a control to the window's right and bottom edges.
QPoint FromBottomRight(CKevrinDlg& window, QWidget* control) {
    return QPoint(window.width() - control->geometry().right(),
                  window.height() - control->geometry().bottom());
}

QSize TemplateSize(CKevrinDlg& window) {
    return QSize(window.BaseUnits().ToPixelsX(MAIN_DIALOG_TEMPLATE.width),
                 window.BaseUnits().ToPixelsY(MAIN_DIALOG_TEMPLATE.height));
}

/// Drags the right border of a column's heading by `dx` pixels.
void DragColumnBorder(CKevrinDlg& window, int column, int dx) {
    QHeaderView* header = window.m_listDevices->header();
    const QPoint border(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                        header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, border);
    // In steps, as a hand moves: the header follows each move.
    for (int step = 1; step <= 4; ++step) {
        QTest::mouseMove(header->viewport(), border + QPoint(dx * step / 4, 0));
    }
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, border + QPoint(dx, 0));
}

}  // namespace

class WindowSizeTest : public QObject {
    Q_OBJECT

  private slots:
    // Nothing here may scan; every window starts as if never run before.
    void init() {
        UseNoUsableAddresses();
        WriteSetting("main-window/size", "");
        WriteSetting("main-window/columns", "");
    }
    void cleanup() { ResetWindowTestHooks(); }

    void opensAtItsSizeAndGrowsAndMaximizes() {
        auto window = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->size(), TemplateSize(*window));
        QCOMPARE(window->minimumSize(), TemplateSize(*window));
        QVERIFY(window->maximumWidth() > 4 * TemplateSize(*window).width());
        QVERIFY(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

        QWidget* quit = window->m_btnQuit;
        QWidget* scan = window->m_btnScan;
        QWidget* filter = window->m_editFilter;
        const QPoint quitCorner = FromBottomRight(*window, quit);
        const QPoint scanCorner = FromBottomRight(*window, scan);
        const QPoint filterCorner = FromBottomRight(*window, filter);
        const QSize listBefore = window->m_listDevices->size();
        const int scanTop = scan->y();

        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
        window->setWindowState(Qt::WindowNoState);
        window->resize(TemplateSize(*window) + QSize(500, 240));
        QTRY_COMPARE(window->size(), TemplateSize(*window) + QSize(500, 240));
        QCOMPARE(window->m_listDevices->size(), listBefore + QSize(500, 240));
        // The buttons stay at the right edge, Quit in its corner, the filter, status and bar
        // under the list as wide as it.
        QCOMPARE(FromBottomRight(*window, quit), quitCorner);
        QCOMPARE(FromBottomRight(*window, scan).x(), scanCorner.x());
        QCOMPARE(scan->y(), scanTop);
        QCOMPARE(FromBottomRight(*window, filter), filterCorner);
        QCOMPARE(window->m_progress->width(), window->m_listDevices->width());
        QCOMPARE(window->Item<QLabel>(IDC_STATUS)->width(), window->m_listDevices->width());
        VerifyControlsFitTheirTexts(*window);

        // Never smaller than it was made.
        window->resize(200, 100);
        QCOMPARE(window->size(), TemplateSize(*window));
    }

    /// At its size the window cuts the long Note and the long name, which their tooltips show
    /// whole; the MAC needs none. Made larger, the Note column takes the room and shows it all.
    void largerWindowShowsALongNoteWhole() {
        auto window = OpenWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ListDeviceWithLongNote(*window);
        QTreeView* list = window->m_listDevices;
        const int noteNeeds = NeededWidth(list, QString::fromUtf8(LONG_NOTE));
        QVERIFY(list->columnWidth(NOTE) < noteNeeds);
        QCOMPARE(TooltipOver(*window, NOTE), QString::fromUtf8(LONG_NOTE));
        QCOMPARE(TooltipOver(*window, 0),
                 QStringLiteral("Warehouse north gate camera, second floor"));
        QCOMPARE(TooltipOver(*window, MAC_COLUMN), QString());

        const int otherColumns = list->columnWidth(0) + list->columnWidth(1);
        window->resize(TemplateSize(*window) + QSize(700, 100));
        QTRY_VERIFY(list->columnWidth(NOTE) >= noteNeeds);
        QCOMPARE(list->columnWidth(0) + list->columnWidth(1), otherColumns);
        QCOMPARE(ColumnsWidth(*window), list->viewport()->width());
        QCOMPARE(TooltipOver(*window, NOTE), QString());
    }

    /// The address columns can't be dragged narrower than an address; the others can.
    void addressColumnsStayAsWideAsAnAddress() {
        auto window = OpenWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ListDeviceWithLongNote(*window);
        QTreeView* list = window->m_listDevices;
        const int macWidth = list->columnWidth(MAC_COLUMN);
        DragColumnBorder(*window, MAC_COLUMN, -60);
        QTRY_COMPARE(list->columnWidth(MAC_COLUMN), macWidth);
        QCOMPARE(TooltipOver(*window, MAC_COLUMN), QString());
        const int typeWidth = list->columnWidth(1);
        DragColumnBorder(*window, 1, -40);
        QTRY_COMPARE(list->columnWidth(1), typeWidth - 40);
    }

    /// Closed by Quit, the window leaves its size and column widths for the next one, maximized
    /// too; a remembered size below the template's opens at the template's.
    void sizeAndColumnWidthsAreRemembered() {
        const QSize grown(300, 150);
        int nameWidth = 0;
        RunWindow([&](CKevrinDlg& window) {
            window.resize(TemplateSize(window) + grown);
            DragColumnBorder(window, 0, 50);
            nameWidth = window.m_listDevices->columnWidth(0);
        });
        QVERIFY(nameWidth > 0);
        QSize size;
        int nameWidthThen = 0;
        RunWindow([&](CKevrinDlg& window) {
            size = window.size() - TemplateSize(window);
            nameWidthThen = window.m_listDevices->columnWidth(0);
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
        });
        QCOMPARE(size, grown);
        QCOMPARE(nameWidthThen, nameWidth);
        bool maximized = false;
        RunWindow([&](CKevrinDlg& window) {
            QTRY_VERIFY(window.isMaximized());
            maximized = true;
            window.showNormal();
            QTRY_COMPARE(window.size(), TemplateSize(window) + grown);
            // The Note column gave back the width it had while maximised.
            QTRY_COMPARE(ColumnsWidth(window), window.m_listDevices->viewport()->width());
        });
        QVERIFY(maximized);

        WriteSetting("main-window/size", "100 50 0");
        // At its least size with the widths of a larger window: the Note column shrinks to fit.
        int overflow = -1;
        RunWindow([&](CKevrinDlg& window) {
            size = window.size() - TemplateSize(window);
            QTest::qWait(50);
            overflow = ColumnsWidth(window) - window.m_listDevices->viewport()->width();
        });
        QCOMPARE(size, QSize(0, 0));
        QCOMPARE(overflow, 0);
    }
};

int main(int argc, char** argv) { return RunTestObjects<WindowSizeTest>(argc, argv); }

#include "tst_window_size.moc"
