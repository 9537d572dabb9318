// The table of devices a scan found, one record per device, and the copy-data rule that fills
// it; with the process-wide table the windows of today use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/management_packets.h"
#include "platform/window_messages.h"

namespace vantrel {

/// What tells devices apart in a table: the MAC address, or for a record without one (all
/// zero) its device address.
std::uint64_t DeviceKey(const DeviceRecord& record);

/// The device record a copy-data message carries; none when the message is no device record
/// (another tag, not exactly 526 bytes, no data). It is the sender's, lent for the call.
const DeviceRecord* CopyDataDeviceRecord(const CopyData* copyData);

// The locking rule: every change (Add, Clear) takes the table's lock. Reading (Size, At, Find)
// takes none, so it is made only on the thread that makes every change — the scan window's,
// where the workers' records arrive by copy-data sends — and no other thread ever reads.

/// A held device answering again from another address, on another interface or with another
/// name or type: a sign of two devices sharing a MAC (a twin, maybe a forged one), or of one
/// reachable two ways.
struct OtherSighting {
    std::uint64_t key;            // DeviceKey of the record held
    std::uint32_t deviceAddress;  // network order
    std::uint32_t localAddress;   // network order
    std::string name, type;       // the reply's, where they differ from the held record's
};

/// The devices found, in the order their first replies arrived. The first record for a device
/// wins: a later reply neither replaces nor moves it, though one from another address or
/// interface is remembered as an OtherSighting.
class DeviceTable {
  public:
    /// More than a /16 holds: a table past it is a flood of forged replies, and each record
    /// held costs memory that a stranger's datagrams must not be able to claim without end.
    static constexpr std::size_t MAX_DEVICES = 100000;

    explicit DeviceTable(std::size_t maxDevices = MAX_DEVICES) : m_maxDevices(maxDevices) {}

    /// At most this many sightings are kept per device: a device answering from ever new
    /// addresses must not grow the table without bound.
    static constexpr std::size_t MAX_SIGHTINGS_PER_DEVICE = 4;

    /// The table's own copy of the record, valid until the next Clear; none when the device is
    /// held already, the table is full (the reply is counted in Overflow), or no memory was left
    /// for it.
    const DeviceRecord* Add(const DeviceRecord& record);
    /// The copy-data rule: false when the message is no device record; true when it is, whether
    /// or not the table kept it.
    bool AddFromCopyData(const CopyData* copyData);
    void Clear();

    std::size_t Size() const { return m_records.size(); }
    /// The record that arrived `index`-th.
    const DeviceRecord& At(std::size_t index) const { return m_records[index]; }
    /// The record held for the device of that DeviceKey; none when there is none.
    const DeviceRecord* Find(std::uint64_t key) const;
    /// Replies of devices not held because the table was full, since the last Clear.
    std::uint64_t Overflow() const { return m_overflow; }
    std::size_t MaxDevices() const { return m_maxDevices; }
    /// Each differing address/interface pair once per device, in the order they arrived.
    const std::vector<OtherSighting>& OtherSightings() const { return m_sightings; }

  private:
    void NoteSighting(std::uint64_t key, const DeviceRecord& held, const DeviceRecord& record);

    std::mutex m_mutex;
    std::size_t m_maxDevices;
    std::uint64_t m_overflow = 0;
    // A deque: adding never moves the records held, so what Add returned stays valid.
    std::deque<DeviceRecord> m_records;
    std::unordered_map<std::uint64_t, std::size_t> m_index;  // DeviceKey to position
    // Where each device's own sightings are in m_sightings, so that a burst of repeats looks
    // at its few, never at all of them.
    struct SightingSlots {
        std::size_t count = 0;
        std::array<std::size_t, MAX_SIGHTINGS_PER_DEVICE> at{};
    };
    std::vector<OtherSighting> m_sightings;
    std::unordered_map<std::uint64_t, SightingSlots> m_sightingSlots;  // by DeviceKey
};

// ---- The process-wide table ------------------------------------------------------------------
// Over one DeviceTable, for the callers that walk a chain of heap records. The same locking
// rule holds: DeviceTableAdd and DeviceTableClear lock; a walk from DeviceTableFirst doesn't.

struct DeviceTableNode {
    DeviceTableNode* next;
    DeviceRecord* record;  // the table's
};

/// The first call makes the table usable and empty; later calls do nothing.
void DeviceTableInit();
/// Empties the table and frees the records handed to it; does nothing before DeviceTableInit.
void DeviceTableClear();
/// 0: the table took the heap record (from `new DeviceRecord`) and owns it; it stays readable
/// until the next DeviceTableClear. -1: refused (the device is held already; the table isn't
/// initialised; no record); the caller still owns it.
int DeviceTableAdd(DeviceRecord* record);
/// Adds a copy of the record: the table's copy, readable until the next DeviceTableClear; none
/// when refused (the device is held already; the table isn't initialised; no memory).
const DeviceRecord* DeviceTableAddCopy(const DeviceRecord& record);
/// The head link; walk by `next`. Only on the thread that adds and clears.
DeviceTableNode* DeviceTableFirst();
/// The copy-data rule over the process-wide table.
bool HandleDeviceRecordCopyData(const CopyData* copyData);

}  // namespace vantrel
