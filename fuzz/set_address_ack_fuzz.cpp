// libFuzzer target for the acknowledgement check the set-address wait applies to every datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/management_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Sized to the input, so that a read past its end shows.
    std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[size]);
    std::memcpy(datagram.get(), data, size);
    if (vantrel::IsSetAddressAck(datagram.get(), static_cast<int>(size))) {
        // Exactly a header, a reply (request bit clear) to the set-address command.
        if (size != static_cast<std::size_t>(vantrel::MANAGEMENT_HEADER_SIZE)) std::abort();
        if ((datagram[20] & vantrel::FLAG_REQUEST) != 0) std::abort();
        if (datagram[25] != 0 || datagram[26] != vantrel::CMD_SET_ADDRESS) std::abort();
    }
    return 0;
}
