/*
 * Checks platform::IsIpv4AddressText against a table of texts, each marked as an address or a host
 * name.
 */
#include "platform/Ipv4Text.h"

#include <gtest/gtest.h>

struct Ipv4Case {
    const char* text;
    bool address;
};

TEST(Ipv4Text, TellsAddressesFromNames) {
    const Ipv4Case cases[] = {
        {"192.168.0.10", true}, {"127.0.0.1", true},   {"10.1", true},
        {"localhost", false},   {"video-1.local", false}, {"", false},
        {"1.2.3.4.5", false},   {"255.255.255.255", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::IsIpv4AddressText(c.text), c.address);
    }
}
