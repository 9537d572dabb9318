// The process-wide table of devices found, one record per device, and what the front ends
// make of it: the copy-data rule that fills it and the texts of a list row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/management_packets.h"
#include "platform/window_messages.h"

namespace vantrel {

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

/// The texts of a list row, in column order: name, type, local interface, MAC, device IP. All
/// are UTF-8; the name and the type may still hold control characters (see DisplayCell).
using DeviceRowTexts = std::array<std::string, 5>;
DeviceRowTexts MakeDeviceRowTexts(const DeviceRecord& record);

/// A device's text bytes as UTF-8: kept as they are when they are valid UTF-8, otherwise each
/// byte read as Latin-1, so that no byte turns into a replacement character.
std::string DeviceTextUtf8(std::string_view bytes);
/// A UTF-8 text for one cell of a list or a table: every control character (C0, DEL, C1) shown
/// as '?', so that a device's text can't break a row or steer a terminal.
std::string DisplayCell(std::string_view utf8);
/// The number of characters of a UTF-8 text.
std::size_t DisplayWidth(std::string_view utf8);

/// The column headings of the device list.
extern const std::array<const char*, 5> DEVICE_LIST_HEADINGS;

/// A device text up to its first zero byte, never beyond `fieldSize`, without leading and
/// trailing white space.
std::string TrimmedFieldText(const char* field, std::size_t fieldSize);
/// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string MacText(const std::uint8_t mac[6]);
/// Four decimal octets of a network-order address.
std::string DottedAddress(std::uint32_t addressNet);

}  // namespace vantrel
