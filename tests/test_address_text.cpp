// The dotted IPv4 text every front end and the simulator read and write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/address_text.h"

namespace vantrel {
namespace {

TEST(DottedAddress, ReadsFourDecimalOctetsInNetworkOrder) {
    struct Case {
        const char* text;
        std::uint8_t bytes[4];
    };
    const Case cases[] = {
        {"192.168.71.10", {192, 168, 71, 10}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"10.0.100.9", {10, 0, 100, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t addressNet = 0;
        ASSERT_TRUE(ParseDottedAddress(c.text, &addressNet));
        EXPECT_EQ(0, std::memcmp(&addressNet, c.bytes, 4));
        EXPECT_EQ(DottedAddress(addressNet), c.text);
    }
}

// What another reader would take for a different address, or for none, is no address here.
TEST(DottedAddress, RefusesEverythingButFourPlainOctets) {
    const char* const refused[] = {
        "",          "10.1",     "10.0.1",   "1.2.3.4.5", "256.1.1.1",  "1.2.3.1000",
        "010.1.1.1", "1.2.3.00", "+1.2.3.4", "-1.2.3.4",  " 1.2.3.4",   "1.2.3.4 ",
        "1..2.3",    "1.2.3.",   ".1.2.3",   "0x1.2.3.4", "1.2.3.4/24", "a.b.c.d",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        std::uint32_t addressNet = 0x5A5A5A5A;
        EXPECT_FALSE(ParseDottedAddress(text, &addressNet));
        EXPECT_EQ(addressNet, 0x5A5A5A5Au) << "a refused text must leave the address alone";
    }
}

}  // namespace
}  // namespace vantrel
