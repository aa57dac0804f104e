/*
 * Compares the IPv4 list from SocketAddress with a separate walk over getifaddrs, checking
 * membership, count and which kind of address leads.
 */
#include "module/socket_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

#include <gtest/gtest.h>

// The local addresses are the interfaces' own, real ones before loopback.
TEST(SocketAddressTest, LocalAddressesComeFromTheInterfaces)
{
    std::vector<uint32_t> addresses;
    ASSERT_TRUE(SocketAddress::GetLocalIPAddresses(addresses));
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    size_t expected = 0;
    bool hasReal = false;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        // getifaddrs may give an entry a null ifa_addr, so that test must precede the family
        // check.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !(p->ifa_flags & IFF_UP))
            continue;
        ++expected;
        uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), address), addresses.end());
        hasReal = hasReal || !(p->ifa_flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    // The loop shows only that no address is missing; the equal count rules out surplus entries.
    EXPECT_EQ(addresses.size(), expected);
    if (hasReal) {
        EXPECT_NE(addresses.front() >> 24, 127u) << "a real interface comes first";
    }
}
