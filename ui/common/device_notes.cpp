// The Note column's findings, from what the scan saw and nothing else.
#include "ui/common/device_notes.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "net/address_text.h"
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

void Append(std::string& note, const std::string& finding) {
    if (!note.empty()) note += "; ";
    note += finding;
}

std::string SameAddressFinding(const std::uint8_t* mac) {
    return "IP also used by " + (HasMac(mac) ? MacText(mac) : std::string("a device without MAC"));
}

}  // namespace

ArrivalNotes::ArrivalNotes(std::span<const InterfaceSubnet> subnets,
                           std::span<const std::uint32_t> unicastTargetsNet)
    : m_subnets(subnets.begin(), subnets.end()),
      m_askedByUnicast(unicastTargetsNet.begin(), unicastTargetsNet.end()) {}

std::string ArrivalNotes::OwnFindings(const DeviceRecord& record) const {
    const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
    const std::uint32_t localAddress = record.localAddress;
    std::string note;
    for (const InterfaceSubnet& subnet : m_subnets) {
        if (subnet.addressNet != localAddress || m_askedByUnicast.count(deviceAddress) != 0) {
            continue;
        }
        if ((deviceAddress & subnet.maskNet) != (subnet.addressNet & subnet.maskNet)) {
            // Only the broadcast by MAC reaches it; without a MAC nothing does.
            Append(note, "outside " + SubnetText(subnet) +
                             (HasMac(record.mac) ? ": reachable by MAC only; Set IP to fix" : ""));
        }
        break;
    }
    if (!HasMac(record.mac)) Append(note, "no MAC: commands go by IP");
    return note;
}

std::string ArrivalNotes::NoteFor(const DeviceRecord& record) {
    std::string note;
    std::array<std::uint8_t, 6> mac;
    std::copy(std::begin(record.mac), std::end(record.mac), mac.begin());
    // By value (+): the record is packed, and emplace would bind a reference to its field.
    const auto [first, added] = m_firstByAddress.emplace(+record.deviceAddress, mac);
    if (!added) note = SameAddressFinding(first->second.data());
    const std::string own = OwnFindings(record);
    if (!own.empty()) Append(note, own);
    return note;
}

std::vector<std::string> ScanNotes(const DeviceTable& table,
                                   std::span<const InterfaceSubnet> subnets,
                                   std::span<const std::uint32_t> unicastTargetsNet) {
    const ArrivalNotes findings(subnets, unicastTargetsNet);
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
            std::vector<std::string> told;  // a finding is never repeated
            const auto tell = [&](const std::string& finding) {
                if (std::find(told.begin(), told.end(), finding) != told.end()) return;
                told.push_back(finding);
                Append(note, finding);
            };
            for (const OtherSighting* sighting : found->second) {
                // The same address on another interface: the device is on two of our networks.
                if (sighting->deviceAddress != deviceAddress) {
                    tell("also answered as " + DottedAddress(sighting->deviceAddress));
                } else if (sighting->localAddress != record.localAddress) {
                    tell("also answered on " + DottedAddress(sighting->localAddress));
                }
                // Another name or type under the same MAC: a twin must not hide behind the row.
                if (!sighting->name.empty() || !sighting->type.empty()) {
                    const std::string name = DisplayCell(DeviceTextUtf8(sighting->name));
                    const std::string type = DisplayCell(DeviceTextUtf8(sighting->type));
                    if (!sighting->name.empty()) tell("also answered as name '" + name + "'");
                    if (!sighting->type.empty()) tell("also answered as type '" + type + "'");
                }
            }
        }
        const std::string own = findings.OwnFindings(record);
        if (!own.empty()) Append(note, own);
    }
    return notes;
}

}  // namespace vantrel
