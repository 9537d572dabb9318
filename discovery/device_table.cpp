// The device table: a locked chain of records, first record per MAC address wins.
#include "discovery/device_table.h"

#include <algorithm>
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

// A reply with an IPv4 source block carries no MAC: such devices are told apart by their
// address, or every one of them after the first would vanish from the list.
bool SameDevice(const DeviceRecord& held, const DeviceRecord& added) {
    static constexpr std::uint8_t NO_MAC[6] = {};
    if (std::memcmp(held.mac, added.mac, sizeof(added.mac)) != 0) return false;
    if (std::memcmp(added.mac, NO_MAC, sizeof(NO_MAC)) != 0) return true;
    const std::uint32_t heldAddress = held.deviceAddress;  // the records are packed
    const std::uint32_t addedAddress = added.deviceAddress;
    return heldAddress == addedAddress;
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
        if (SameDevice(*node->record, *record)) return -1;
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

namespace {

// The length of the well-formed UTF-8 sequence at `text[i]` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string DeviceTextUtf8(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    // Not UTF-8: an older single-byte text, taken as Latin-1 so that every byte stays a
    // character of its own and nothing is lost to replacement characters.
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string DisplayCell(std::string_view utf8) {
    std::string cell;
    cell.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(utf8, i), 1);
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // C0 controls and DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F).
        const bool control =
            lead < 0x20 || lead == 0x7F ||
            (length == 2 && lead == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0);
        if (control) {
            cell += '?';
        } else {
            cell.append(utf8, i, length);
        }
        i += length;
    }
    return cell;
}

std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t characters = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

DeviceRowTexts MakeDeviceRowTexts(const DeviceRecord& record) {
    return {DeviceTextUtf8(TrimmedFieldText(record.name, sizeof(record.name))),
            DeviceTextUtf8(TrimmedFieldText(record.type, sizeof(record.type))),
            DottedAddress(record.localAddress), MacText(record.mac),
            DottedAddress(record.deviceAddress)};
}

}  // namespace vantrel
