// The main window's list at fleet size: fills the window (offscreen) with 20,000 simulated
// records, then times what a technician does to it: a heading click (sort) and each keystroke
// of a filter, each from the handler's call until the list has painted. Prints milliseconds and
// the process's resident memory. Built in CI, timed only by hand.
#include <QApplication>
#include <QLineEdit>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Device-like records: names with numbers out of order, addresses across a /16, unique MACs.
std::vector<DeviceRecord> SimulatedRecords(int count) {
    std::vector<DeviceRecord> records(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        DeviceRecord& record = records[static_cast<std::size_t>(i)];
        const auto n = static_cast<std::uint32_t>((i * 7919) % count);
        record.localAddress = htonl(0x0A000001);
        record.deviceAddress = htonl(0x0A000000 | (n + 2));
        record.mac[0] = 0x02;
        record.mac[3] = static_cast<std::uint8_t>(i >> 16);
        record.mac[4] = static_cast<std::uint8_t>(i >> 8);
        record.mac[5] = static_cast<std::uint8_t>(i);
        std::snprintf(record.name, sizeof(record.name), "dev-%u", n);
        std::snprintf(record.type, sizeof(record.type), "VT-IO%u", n % 8);
    }
    return records;
}

template <class Action>
double Timed(Action action) {
    const auto start = Clock::now();
    action();
    // Until the list has drawn what the handler changed.
    QCoreApplication::processEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    CKevrinDlg window;
    window.OnInitDialog();
    window.show();
    QCoreApplication::processEvents();
    const long emptyKib = ResidentKib();

    const std::vector<DeviceRecord> records = SimulatedRecords(count);
    const double fillMs = Timed([&] {
        for (const DeviceRecord& record : records) {
            window.OnDeviceRecords(std::span<const DeviceRecord>(&record, 1));
        }
        window.OnFillDeviceList();
    });
    std::printf("rows: %d\n", window.m_listDevices->model()->rowCount());
    std::printf("fill (one record at a time): %.1f ms\n", fillMs);

    for (const auto& [column, what] : {std::pair{4, "Device IP"}, std::pair{4, "Device IP again"},
                                       std::pair{0, "Name"}, std::pair{3, "Device MAC"}}) {
        const double ms = Timed([&] { window.OnListHeaderClick(IDC_LIST_DEVICES, column); });
        std::printf("heading click, %s: %.1f ms\n", what, ms);
    }
    std::string typed;
    for (const char c : std::string("dev-12")) {
        typed += c;
        const double ms =
            Timed([&] { window.m_editFilter->setText(QString::fromStdString(typed)); });
        std::printf("filter keystroke \"%s\": %.1f ms (%d rows)\n", typed.c_str(), ms,
                    window.m_listDevices->model()->rowCount());
    }
    const double clearMs = Timed([&] { window.m_editFilter->clear(); });
    std::printf("filter cleared: %.1f ms\n", clearMs);
    std::printf("resident memory: %.1f MiB (window empty: %.1f MiB)\n",
                static_cast<double>(ResidentKib()) / 1024.0,
                static_cast<double>(emptyKib) / 1024.0);
    window.DetachHandle();
    return 0;
}
