#include "module/socket_address.h"

#include "event/client_log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

SocketAddress::SocketAddress(const std::string& host, uint16_t port)
    : m_port(port)
{
    SetIP(host);
}

SocketAddress::SocketAddress(uint32_t address, uint16_t port)
    : m_ip(address)
    , m_port(port)
{
}

void SocketAddress::SetIP(const std::string& text)
{
    m_hostname = text;
    if (text == "255.255.255.255") {
        m_ip = 0xFFFFFFFFu;
        return;
    }
    const in_addr_t parsed = ::inet_addr(text.c_str());
    m_ip = parsed == INADDR_NONE ? 0 : ntohl(parsed);
}

void SocketAddress::SetIP(uint32_t address)
{
    m_hostname.clear();
    m_ip = address;
}

void SocketAddress::Clear()
{
    m_hostname.clear();
    m_ip = 0;
    m_port = 0;
}

namespace {

// First IPv4 address of a name, host byte order; 0 with `error` set when none.
uint32_t LookupFirst(const std::string& name, int& error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        error = 11001;
        return 0;
    }
    uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(result);
    error = 0;
    return address;
}

} // namespace

bool SocketAddress::Resolve(int* error)
{
    if (m_hostname.empty()) {
        platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "nothing to resolve");
        return m_ip != 0;
    }
    int err = 0;
    const uint32_t address = LookupFirst(m_hostname, err);
    if (err == 0) {
        m_ip = address;
        platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "hostname resolved to:%s", IPToString(m_ip).c_str());
    } else {
        platform::Write_LogA(ClientLog(), 2, 1, __FILE__, __LINE__, "hostname err:%d", err);
    }
    if (error)
        *error = err;
    return m_ip != 0;
}

std::string SocketAddress::HostText() const { return m_hostname.empty() ? IPToString(m_ip) : m_hostname; }

std::string SocketAddress::IPToString(uint32_t address)
{
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string SocketAddress::GetHostname()
{
    char name[257] = {};
    if (::gethostname(name, 256) != 0)
        return {};
    return name;
}

bool SocketAddress::GetLocalIPAddresses(std::vector<uint32_t>& addresses)
{
    // The machine's own interface addresses: what a peer can reach, unlike
    // whatever the host name happens to resolve to (often 127.0.1.1), so
    // the host name is not resolved (nor "gethostbyname err .%d" logged). A
    // failure is logged "getifaddrs err .%d" where the host-name lookup
    // failed before.
    addresses.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "getifaddrs err .%d", errno);
        return false;
    }
    std::vector<uint32_t> loopback;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !(p->ifa_flags & IFF_UP))
            continue;
        uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
        // Real interfaces first; loopback only as the last resort.
        ((p->ifa_flags & IFF_LOOPBACK) ? loopback : addresses).push_back(address);
    }
    ::freeifaddrs(list);
    addresses.insert(addresses.end(), loopback.begin(), loopback.end());
    return !addresses.empty();
}
