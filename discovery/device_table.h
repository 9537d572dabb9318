// The process-wide table of devices found, one record per device, and the copy-data rule that
// fills it.
#pragma once

#include <cstdint>

#include "net/management_packets.h"
#include "platform/window_messages.h"

namespace vantrel {

// The locking rule: every change (DeviceTableAdd, DeviceTableClear) takes the table's lock. A
// walk from DeviceTableFirst takes none, so it is made only on the thread that makes every
// change — the scan window's, where the workers' records arrive by copy-data sends — and no
// other thread ever reads the table.

struct DeviceTableNode {
    DeviceTableNode* next;
    DeviceRecord* record;  // owned by the table
};

/// The first call makes the table usable and empty; later calls do nothing.
void DeviceTableInit();
/// Frees every record and link; does nothing before DeviceTableInit.
void DeviceTableClear();
/// 0: the table took the heap record (from `new DeviceRecord`) and owns it. -1: refused (the
/// MAC is held already, or for a record without a MAC its device address; the table isn't
/// initialised; no record); the caller still owns it.
int DeviceTableAdd(DeviceRecord* record);
/// The head link; walk by `next`. Only on the thread that adds and clears.
DeviceTableNode* DeviceTableFirst();
/// What tells devices apart in the table: the MAC address, or for a record without one (all
/// zero) its device address.
std::uint64_t DeviceKey(const DeviceRecord& record);

/// The copy-data rule of a scan window: false when the message is no device record (another
/// tag, not exactly 526 bytes, no data); true when it is, whether or not the table kept it.
bool HandleDeviceRecordCopyData(const CopyData* copyData);

}  // namespace vantrel
