// The device table: a locked chain of records, first record per device wins, with an index of
// the devices held beside the chain.
#include "discovery/device_table.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "discovery/scan_messages.h"

namespace vantrel {
namespace {

std::atomic<int> g_initialised{0};
// Created by the first DeviceTableInit and never destroyed, like the table itself.
std::mutex* g_lock = nullptr;
DeviceTableNode* g_head = nullptr;  // under *g_lock for changes
DeviceTableNode* g_tail = nullptr;  // under *g_lock
// The device keys of the records in the chain, so that an add costs the same with 20,000 records
// held as with none: a burst of replies to one request is 20,000 adds. Under *g_lock.
std::unordered_set<std::uint64_t>* g_keys = nullptr;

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
    g_keys = new std::unordered_set<std::uint64_t>;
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
    g_keys->clear();
}

int DeviceTableAdd(DeviceRecord* record) {
    if (!IsInitialised()) return -1;
    std::lock_guard lock(*g_lock);
    if (record == nullptr) return -1;
    const std::uint64_t key = DeviceKey(*record);
    if (g_keys->count(key) != 0) return -1;
    auto* node = new (std::nothrow) DeviceTableNode{nullptr, record};
    if (node == nullptr) return -1;
    try {
        g_keys->insert(key);
    } catch (const std::bad_alloc&) {
        delete node;
        return -1;
    }
    if (g_head == nullptr) {
        g_head = node;
    } else {
        g_tail->next = node;
    }
    g_tail = node;
    return 0;
}

DeviceTableNode* DeviceTableFirst() { return g_head; }

std::uint64_t DeviceKey(const DeviceRecord& record) {
    std::uint64_t key = 0;
    for (const std::uint8_t byte : record.mac) key = key << 8 | byte;
    if (key != 0) return key;
    // Above every MAC: a device without one is never taken for a device with one.
    const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
    return std::uint64_t{1} << 48 | deviceAddress;
}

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

// Both texts are made for every row of a list of thousands: by hand, not through printf.
std::string MacText(const std::uint8_t mac[6]) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text(17, ':');
    for (int i = 0; i < 6; ++i) {
        text[static_cast<std::size_t>(i * 3)] = HEX[mac[i] >> 4];
        text[static_cast<std::size_t>(i * 3 + 1)] = HEX[mac[i] & 0x0F];
    }
    return text;
}

std::string DottedAddress(std::uint32_t addressNet) {
    std::uint8_t b[4];
    std::memcpy(b, &addressNet, 4);
    char text[16];
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *out++ = '.';
        if (b[i] >= 100) *out++ = static_cast<char>('0' + b[i] / 100);
        if (b[i] >= 10) *out++ = static_cast<char>('0' + b[i] / 10 % 10);
        *out++ = static_cast<char>('0' + b[i] % 10);
    }
    return std::string(text, out);
}

DeviceRowTexts MakeDeviceRowTexts(const DeviceRecord& record) {
    return {TrimmedFieldText(record.name, sizeof(record.name)),
            TrimmedFieldText(record.type, sizeof(record.type)), DottedAddress(record.localAddress),
            MacText(record.mac), DottedAddress(record.deviceAddress)};
}

}  // namespace vantrel
