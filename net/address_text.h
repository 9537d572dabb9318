// Text forms of addresses for people: the MAC as the list shows it, the dotted IPv4 address.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

/// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string MacText(const std::uint8_t mac[6]);
/// Four decimal octets of a network-order address.
std::string DottedAddress(std::uint32_t addressNet);

}  // namespace vantrel
