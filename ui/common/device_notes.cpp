// The Note column's findings, from what the scan saw and nothing else.
#include "ui/common/device_notes.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "net/address_text.h"
#include "platform/local_addresses.h"
#include "ui/common/device_rows.h"

namespace vantrel {
namespace {

bool HasMac(const std::uint8_t* mac) {
    return std::any_of(mac, mac + 6, [](std::uint8_t byte) { return byte != 0; });
}

std::uint32_t HostOrder(std::uint32_t net) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&net);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::string SubnetText(const InterfaceSubnet& subnet) {
    return DottedAddress(subnet.addressNet & subnet.maskNet) + "/" +
           std::to_string(std::popcount(HostOrder(subnet.maskNet)));
}

/// Joins a finding to a note, unless the note has it already: two workers of one interface, or
/// two sightings of one address, tell the same thing once.
void Append(std::string& note, const std::string& finding) {
    if (finding.empty()) return;
    std::size_t at = 0;
    while (at <= note.size()) {
        const std::size_t end = std::min(note.find("; ", at), note.size());
        if (note.compare(at, end - at, finding) == 0) return;
        at = end + 2;
    }
    if (!note.empty()) note += "; ";
    note += finding;
}

std::string SameAddressFinding(const std::uint8_t* mac) {
    return "IP also used by " + (HasMac(mac) ? MacText(mac) : std::string("a device without MAC"));
}

}  // namespace

std::vector<InterfaceSubnet> LocalInterfaceSubnets() {
    std::vector<LocalAddressRow> rows;
    std::vector<InterfaceSubnet> subnets;
    if (ReadLocalAddressTable(&rows) != 0) return subnets;
    for (const LocalAddressRow& row : rows) {
        subnets.push_back({row.addressNet, row.maskNet, row.ifIndex});
    }
    return subnets;
}

NoteFacts::NoteFacts(std::span<const InterfaceSubnet> subnets,
                     std::span<const std::uint32_t> searchedNet)
    : m_subnets(subnets.begin(), subnets.end()),
      m_searched(searchedNet.begin(), searchedNet.end()) {}

std::vector<const InterfaceSubnet*> NoteFacts::InterfaceSubnetsOf(std::uint32_t localNet) const {
    std::vector<const InterfaceSubnet*> found;
    const auto own =
        std::find_if(m_subnets.begin(), m_subnets.end(),
                     [&](const InterfaceSubnet& s) { return s.addressNet == localNet; });
    if (own == m_subnets.end()) return found;
    for (const InterfaceSubnet& subnet : m_subnets) {
        if (&subnet == &*own || (own->ifIndex != 0 && subnet.ifIndex == own->ifIndex)) {
            found.push_back(&subnet);
        }
    }
    return found;
}

bool NoteFacts::SameInterface(std::uint32_t localNetA, std::uint32_t localNetB) const {
    if (localNetA == localNetB) return true;
    const std::vector<const InterfaceSubnet*> subnets = InterfaceSubnetsOf(localNetA);
    return std::any_of(subnets.begin(), subnets.end(),
                       [&](const InterfaceSubnet* s) { return s->addressNet == localNetB; });
}

bool NoteFacts::FoundBeyondRouter(const DeviceRecord& record) const {
    const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
    if (m_searched.count(deviceAddress) == 0) return false;
    // A searched address on the interface's own wire answered the broadcast as well.
    for (const InterfaceSubnet* subnet : InterfaceSubnetsOf(record.localAddress)) {
        if ((deviceAddress & subnet->maskNet) == (subnet->addressNet & subnet->maskNet)) {
            return false;
        }
    }
    return true;
}

std::string NoteFacts::OutsideSubnets(const DeviceRecord& record) const {
    const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
    if (m_searched.count(deviceAddress) != 0) return {};
    std::string texts;
    for (const InterfaceSubnet* subnet : InterfaceSubnetsOf(record.localAddress)) {
        if ((deviceAddress & subnet->maskNet) == (subnet->addressNet & subnet->maskNet)) return {};
        const std::string text = SubnetText(*subnet);
        if (texts.find(text) == std::string::npos) texts += (texts.empty() ? "" : ", ") + text;
    }
    return texts;
}

std::string NoteFacts::OwnFindings(const DeviceRecord& record) const {
    std::string note;
    if (FoundBeyondRouter(record)) Append(note, "found beyond a router");
    if (const std::string outside = OutsideSubnets(record); !outside.empty()) {
        // Only the broadcast by MAC reaches it; without a MAC nothing does.
        Append(note, "outside " + outside +
                         (HasMac(record.mac) ? ": reachable by MAC only; Set IP to fix" : ""));
    }
    if (!HasMac(record.mac)) Append(note, "no MAC: commands go by IP");
    return note;
}

ArrivalNotes::ArrivalNotes(std::span<const InterfaceSubnet> subnets,
                           std::span<const std::uint32_t> searchedNet)
    : m_facts(subnets, searchedNet) {}

std::string ArrivalNotes::NoteFor(const DeviceRecord& record) {
    std::string note;
    std::array<std::uint8_t, 6> mac;
    std::copy(std::begin(record.mac), std::end(record.mac), mac.begin());
    // By value (+): the record is packed, and emplace would bind a reference to its field.
    const auto [first, added] = m_firstByAddress.emplace(+record.deviceAddress, mac);
    if (!added) note = SameAddressFinding(first->second.data());
    Append(note, m_facts.OwnFindings(record));
    return note;
}

std::vector<std::string> ScanNotes(const DeviceTable& table,
                                   std::span<const InterfaceSubnet> subnets,
                                   std::span<const std::uint32_t> searchedNet) {
    const NoteFacts facts(subnets, searchedNet);
    const std::size_t size = table.Size();
    // Who answered with each address, in table order: the first two are all a note needs.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byAddress;
    for (std::size_t i = 0; i < size; ++i) {
        auto& holders = byAddress[+table.At(i).deviceAddress];  // by value: the record is packed
        if (holders.size() < 2) holders.push_back(i);
    }
    std::unordered_map<std::uint64_t, std::vector<const OtherSighting*>> sightings;
    for (const OtherSighting& sighting : table.OtherSightings()) {
        sightings[sighting.key].push_back(&sighting);
    }

    std::vector<std::string> notes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const DeviceRecord& record = table.At(i);
        const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
        std::string& note = notes[i];

        for (const std::size_t other : byAddress[deviceAddress]) {
            if (other == i) continue;
            Append(note, SameAddressFinding(table.At(other).mac));
            break;
        }
        if (const auto found = sightings.find(DeviceKey(record)); found != sightings.end()) {
            for (const OtherSighting* sighting : found->second) {
                if (sighting->deviceAddress != deviceAddress) {
                    Append(note, "also answered as " + DottedAddress(sighting->deviceAddress));
                } else if (!facts.SameInterface(record.localAddress, sighting->localAddress)) {
                    // The same address on another interface: the device is on two of our networks.
                    Append(note, "also answered on " + DottedAddress(sighting->localAddress));
                }
                // Another name or type under the same MAC: a twin must not hide behind the row.
                if (!sighting->name.empty()) {
                    Append(note, "also answered as name '" +
                                     DisplayCell(DeviceTextUtf8(sighting->name)) + "'");
                }
                if (!sighting->type.empty()) {
                    Append(note, "also answered as type '" +
                                     DisplayCell(DeviceTextUtf8(sighting->type)) + "'");
                }
            }
        }
        Append(note, facts.OwnFindings(record));
    }
    return notes;
}

}  // namespace vantrel
