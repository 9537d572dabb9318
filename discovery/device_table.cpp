// The device table: a locked chain of records, first record per device wins, with an index of
// the devices held beside the chain.
#include "discovery/device_table.h"

#include <algorithm>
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

}  // namespace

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

}  // namespace vantrel
