// The device table: records by value in arrival order, indexed by device; and the process-wide
// table as a chain of links over one of them.
#include "discovery/device_table.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "discovery/scan_messages.h"

namespace vantrel {

std::uint64_t DeviceKey(const DeviceRecord& record) {
    std::uint64_t key = 0;
    for (const std::uint8_t byte : record.mac) key = key << 8 | byte;
    if (key != 0) return key;
    // Above every MAC: a device without one is never taken for a device with one.
    const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
    return std::uint64_t{1} << 48 | deviceAddress;
}

const DeviceRecord* CopyDataDeviceRecord(const CopyData* copyData) {
    if (copyData == nullptr || copyData->tag != WM_DEVICE_RECORD ||
        copyData->size != sizeof(DeviceRecord) || copyData->data == nullptr) {
        return nullptr;
    }
    return static_cast<const DeviceRecord*>(copyData->data);
}

const DeviceRecord* DeviceTable::Add(const DeviceRecord& record) {
    std::lock_guard lock(m_mutex);
    // A burst of replies to one request is 20,000 adds: the index keeps each one as cheap with
    // 20,000 records held as with none.
    const std::uint64_t key = DeviceKey(record);
    if (const auto held = m_index.find(key); held != m_index.end()) {
        NoteSighting(key, m_records[held->second], record);
        return nullptr;
    }
    if (m_records.size() >= m_maxDevices) {
        ++m_overflow;
        return nullptr;
    }
    try {
        m_records.push_back(record);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    try {
        m_index.emplace(key, m_records.size() - 1);
    } catch (const std::bad_alloc&) {
        m_records.pop_back();
        return nullptr;
    }
    return &m_records.back();
}

namespace {

/// A text field of the reply up to its zero byte, when it differs from the held record's.
template <std::size_t N>
std::string FieldIfOther(const char (&held)[N], const char (&heard)[N]) {
    const std::string_view was(held, strnlen(held, N)), is(heard, strnlen(heard, N));
    return was == is ? std::string() : std::string(is);
}

}  // namespace

// Under m_mutex.
void DeviceTable::NoteSighting(std::uint64_t key, const DeviceRecord& held,
                               const DeviceRecord& record) {
    const std::uint32_t deviceAddress = record.deviceAddress;  // the records are packed
    const std::uint32_t localAddress = record.localAddress;
    // The usual repeat, the same device answering the same way again, costs a few comparisons.
    if (deviceAddress == held.deviceAddress && localAddress == held.localAddress &&
        std::memcmp(held.name, record.name, sizeof(held.name)) == 0 &&
        std::memcmp(held.type, record.type, sizeof(held.type)) == 0) {
        return;
    }
    try {
        std::string name = FieldIfOther(held.name, record.name);
        std::string type = FieldIfOther(held.type, record.type);
        if (deviceAddress == held.deviceAddress && localAddress == held.localAddress &&
            name.empty() && type.empty()) {
            return;  // only bytes after the zero differ
        }
        SightingSlots& slots = m_sightingSlots[key];
        for (std::size_t i = 0; i < slots.count; ++i) {
            const OtherSighting& seen = m_sightings[slots.at[i]];
            if (seen.deviceAddress == deviceAddress && seen.localAddress == localAddress &&
                seen.name == name && seen.type == type) {
                return;
            }
        }
        if (slots.count == slots.at.size()) return;
        m_sightings.push_back(
            OtherSighting{key, deviceAddress, localAddress, std::move(name), std::move(type)});
        slots.at[slots.count++] = m_sightings.size() - 1;
    } catch (const std::bad_alloc&) {
        // A sighting is a hint for a note; the table stays as it was without it.
    }
}

bool DeviceTable::AddFromCopyData(const CopyData* copyData) {
    const DeviceRecord* record = CopyDataDeviceRecord(copyData);
    if (record == nullptr) return false;
    Add(*record);
    return true;
}

void DeviceTable::Clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
    m_index.clear();
    m_sightings.clear();
    m_sightingSlots.clear();
    m_overflow = 0;
}

const DeviceRecord* DeviceTable::Find(std::uint64_t key) const {
    const auto found = m_index.find(key);
    return found == m_index.end() ? nullptr : &m_records[found->second];
}

// ---- The process-wide table ------------------------------------------------------------------

namespace {

// Made by the first DeviceTableInit and never destroyed: a worker's copy-data send may still be
// answered while the process ends.
struct ProcessTable {
    DeviceTable table;
    std::mutex mutex;                   // the links' changes; taken before the table's
    std::deque<DeviceTableNode> nodes;  // one per record of `table`, in its order
    std::deque<std::unique_ptr<DeviceRecord>> handed;  // DeviceTableAdd's, kept until a clear
};

std::atomic<ProcessTable*> g_process{nullptr};

ProcessTable* Process() { return g_process.load(std::memory_order_acquire); }

// Under p.mutex.
int Append(ProcessTable& p, const DeviceRecord& record) {
    // The link first: a record the table holds without a link would show in no list.
    try {
        p.nodes.push_back(DeviceTableNode{nullptr, nullptr});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const DeviceRecord* held = p.table.Add(record);
    if (held == nullptr) {
        p.nodes.pop_back();
        return -1;
    }
    // The walkers only read through it.
    p.nodes.back().record = const_cast<DeviceRecord*>(held);
    if (p.nodes.size() > 1) p.nodes[p.nodes.size() - 2].next = &p.nodes.back();
    return 0;
}

}  // namespace

void DeviceTableInit() {
    if (Process() != nullptr) return;
    auto* made = new ProcessTable;
    ProcessTable* expected = nullptr;
    if (!g_process.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete made;
    }
}

void DeviceTableClear() {
    ProcessTable* p = Process();
    if (p == nullptr) return;
    std::lock_guard lock(p->mutex);
    p->nodes.clear();
    p->table.Clear();
    p->handed.clear();
}

int DeviceTableAdd(DeviceRecord* record) {
    ProcessTable* p = Process();
    if (p == nullptr || record == nullptr) return -1;
    std::lock_guard lock(p->mutex);
    try {
        p->handed.emplace_back();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (Append(*p, *record) != 0) {
        p->handed.pop_back();
        return -1;
    }
    // The table reads its own copy; the caller may still read the record it handed over, until
    // the next clear.
    p->handed.back().reset(record);
    return 0;
}

DeviceTableNode* DeviceTableFirst() {
    ProcessTable* p = Process();
    return p == nullptr || p->nodes.empty() ? nullptr : &p->nodes.front();
}

const DeviceRecord* DeviceTableAddCopy(const DeviceRecord& record) {
    ProcessTable* p = Process();
    if (p == nullptr) return nullptr;
    std::lock_guard lock(p->mutex);
    return Append(*p, record) == 0 ? p->nodes.back().record : nullptr;
}

bool HandleDeviceRecordCopyData(const CopyData* copyData) {
    const DeviceRecord* record = CopyDataDeviceRecord(copyData);
    if (record == nullptr) return false;
    // The sender's buffer lives only while this runs: the table keeps a copy.
    DeviceTableAddCopy(*record);
    return true;
}

}  // namespace vantrel
