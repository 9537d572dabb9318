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
