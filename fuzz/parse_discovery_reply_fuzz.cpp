// libFuzzer target for the discovery reply parser and the other header checks on received bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/management_packets.h"
#include "tools/devsim/device_packets.h"

namespace {

std::uint32_t Load(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Terminated(const char* field, std::size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

}  // namespace

// Input: 8 bytes that choose the sender and local addresses, then the datagram.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t PREFIX = 8;
    if (size < PREFIX) return 0;
    // The receivers never hand over more than the largest reply.
    const std::size_t length =
        std::min(size - PREFIX, static_cast<std::size_t>(vantrel::DISCOVERY_REPLY_MAX_SIZE));
    // Sized to the datagram rather than to a receive buffer, so that any read past its end shows.
    std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[length]);
    std::memcpy(datagram.get(), data + PREFIX, length);

    // Random addresses would almost never match the reply's destination block; most modes take
    // them from the datagram so that the checks after it and the option walk are reached.
    std::uint32_t sender = Load(data);
    std::uint32_t local = Load(data + 4);
    switch (data[0] % 4) {
        case 0:
            break;
        case 1:
            sender = local;  // our own echo
            break;
        default:
            if (length >= 6) local = Load(datagram.get() + 2);
            if (data[0] % 4 == 3 && length >= 14) sender = Load(datagram.get() + 10);
            if (sender == local) sender = ~local;
            break;
    }

    vantrel::DeviceRecord record;
    std::memset(&record, 0xAA, sizeof(record));
    const int intLength = static_cast<int>(length);
    if (vantrel::ParseDiscoveryReply(datagram.get(), intLength, sender, local, &record)) {
        Check(sender != local);
        Check(length > static_cast<std::size_t>(vantrel::MANAGEMENT_HEADER_SIZE));
        Check(Terminated(record.name, sizeof(record.name)));
        Check(Terminated(record.type, sizeof(record.type)));
        Check(record.deviceAddress == sender);
        Check(record.localAddress == local);
        const bool macSource = datagram[8] == 0x00 && datagram[9] == 0x01;
        const std::uint8_t zero[6] = {};
        Check(std::memcmp(record.mac, macSource ? datagram.get() + 10 : zero, 6) == 0);
    }

    vantrel::IsSetAddressAck(datagram.get(), intLength);
    vantrel::DiscoveryRequestInfo info;
    vantrel::ParseDiscoveryRequest(datagram.get(), intLength, &info);
    return 0;
}
