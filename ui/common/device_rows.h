// The texts of a device list row, as the window's list and the console show them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/management_packets.h"

namespace vantrel {

/// The texts of a list row, in column order: name, type, local interface, MAC, device IP, note.
/// All are UTF-8; the name and the type may still hold control characters (see DisplayCell).
using DeviceRowTexts = std::array<std::string, 6>;
/// The row of a record, its note empty.
DeviceRowTexts MakeDeviceRowTexts(const DeviceRecord& record);

/// A device's text bytes as UTF-8: kept as they are when they are valid UTF-8, otherwise each
/// byte read as Latin-1, so that no byte turns into a replacement character.
std::string DeviceTextUtf8(std::string_view bytes);
/// Whether the character of `length` bytes at `utf8[i]` is a control character: C0, DEL, C1,
/// U+2028/9, or a format character (general category Cf: U+00AD, U+061C, U+200B..F, U+202A..E,
/// U+2060..F, U+FEFF and the rest). `length` is the sequence's, from Utf8SequenceLength.
bool IsTextControl(std::string_view utf8, std::size_t i, std::size_t length);
/// A UTF-8 text for one cell of a list or a table, or for a message that quotes it: every
/// control character (see IsTextControl) and every byte that is no UTF-8 shown as '?', so that a
/// device's text can't break a row, turn a line around or steer a terminal.
std::string DisplayCell(std::string_view utf8);
/// The length of the well-formed UTF-8 sequence at `text[i]`, or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
/// The number of characters of a UTF-8 text.
std::size_t DisplayWidth(std::string_view utf8);

/// False for a record whose reply carried no MAC (all zero): commands name it by address.
bool RecordHasMac(const DeviceRecord& record);

/// The column headings of the device list.
extern const std::array<const char*, 6> DEVICE_LIST_HEADINGS;

/// A device text up to its first zero byte, never beyond `fieldSize`, without leading and
/// trailing white space.
std::string TrimmedFieldText(const char* field, std::size_t fieldSize);

}  // namespace vantrel
