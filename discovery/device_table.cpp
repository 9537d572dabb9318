// The device table: a locked chain of records, first record per MAC address wins.
#include "discovery/device_table.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "discovery/scan_messages.h"

namespace vantrel {
namespace {

std::atomic<int> g_initialised{0};
// Created by the first DeviceTableInit and never destroyed, like the table itself.
std::mutex* g_lock = nullptr;
DeviceTableNode* g_head = nullptr;  // under *g_lock for changes
DeviceTableNode* g_tail = nullptr;  // under *g_lock

bool IsInitialised() {
    int expected = 1;
    return g_initialised.compare_exchange_strong(expected, 1);
}

bool IsTableSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const std::array<const char*, 5> DEVICE_LIST_HEADINGS = {"Name", "Type", "Local interface",
                                                         "Device MAC", "Device IP"};

void DeviceTableInit() {
    int expected = 0;
    if (!g_initialised.compare_exchange_strong(expected, 1)) return;
    g_lock = new std::mutex;
    g_head = nullptr;
    g_tail = nullptr;
}

void DeviceTableClear() {
    if (!IsInitialised()) return;
    std::lock_guard lock(*g_lock);
    for (DeviceTableNode* node = g_head; node != nullptr;) {
        DeviceTableNode* next = node->next;
        delete node->record;
        delete node;
        node = next;
    }
    g_head = nullptr;
    g_tail = nullptr;
}

int DeviceTableAdd(DeviceRecord* record) {
    if (!IsInitialised()) return -1;
    std::lock_guard lock(*g_lock);
    if (record == nullptr) return -1;
    for (DeviceTableNode* node = g_head; node != nullptr; node = node->next) {
        if (std::memcmp(node->record->mac, record->mac, sizeof(record->mac)) == 0) return -1;
    }
    auto* node = new (std::nothrow) DeviceTableNode{nullptr, record};
    if (node == nullptr) return -1;
    if (g_head == nullptr) {
        g_head = node;
    } else {
        g_tail->next = node;
    }
    g_tail = node;
    return 0;
}

DeviceTableNode* DeviceTableFirst() { return g_head; }

bool HandleDeviceRecordCopyData(const CopyData* copyData) {
    if (copyData == nullptr) return false;
    if (copyData->tag != WM_DEVICE_RECORD || copyData->size != sizeof(DeviceRecord) ||
        copyData->data == nullptr) {
        return false;
    }
    // The sender's buffer lives only while this runs: the table keeps a copy.
    auto* record = new (std::nothrow) DeviceRecord{};
    if (record == nullptr) return true;
    std::memcpy(record, copyData->data, sizeof(DeviceRecord));
    if (DeviceTableAdd(record) != 0) delete record;
    return true;
}

std::string TrimmedFieldText(const char* field, std::size_t fieldSize) {
    const std::size_t length = strnlen(field, fieldSize);
    std::size_t begin = 0;
    std::size_t end = length;
    while (begin < end && IsTableSpace(field[begin])) ++begin;
    while (end > begin && IsTableSpace(field[end - 1])) --end;
    return std::string(field + begin, end - begin);
}

std::string MacText(const std::uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string DottedAddress(std::uint32_t addressNet) {
    std::uint8_t b[4];
    std::memcpy(b, &addressNet, 4);
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

DeviceRowTexts MakeDeviceRowTexts(const DeviceRecord& record) {
    return {TrimmedFieldText(record.name, sizeof(record.name)),
            TrimmedFieldText(record.type, sizeof(record.type)), DottedAddress(record.localAddress),
            MacText(record.mac), DottedAddress(record.deviceAddress)};
}

}  // namespace vantrel
