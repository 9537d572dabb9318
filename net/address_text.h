// Text forms of addresses for people: the MAC as the list shows it, the dotted IPv4 address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

/// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string MacText(const std::uint8_t mac[6]);
/// Four decimal octets of a network-order address.
std::string DottedAddress(std::uint32_t addressNet);
/// Reads four decimal octets joined by points into a network-order address. Nothing else is an
/// address: not the shortened forms ("10.1" would be 10.0.0.1), not a sign, not a leading zero
/// (other tools read "010" as octal 8). False leaves `*addressNet` as it was.
bool ParseDottedAddress(std::string_view text, std::uint32_t* addressNet);

}  // namespace vantrel
