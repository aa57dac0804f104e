// An IPv4 address with port and optional host name, its name lookup, and the
// local host's name and addresses. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SocketAddress {
public:
    SocketAddress() = default;
    // SetIP of the text: a dotted address is taken at once, anything else is
    // kept as the host name with address 0.
    SocketAddress(const std::string& host, uint16_t port);
    SocketAddress(uint32_t address, uint16_t port);

    // Keeps the text as the host name and parses it like inet_addr does
    // ("255.255.255.255" itself gives 4294967295); a text that does not
    // parse gives address 0.
    void SetIP(const std::string& text);
    void SetIP(uint32_t address);
    void SetPort(uint16_t port) { m_port = port; }
    void Clear();

    // Blocking lookup of the host name (first IPv4 address). True when the
    // address is non-zero afterwards; `error` gets the lookup's error (0 found).
    bool Resolve(int* error = nullptr);

    const std::string& hostname() const { return m_hostname; }
    uint32_t ip() const { return m_ip; }     // host byte order; 0 = none
    uint16_t port() const { return m_port; } // host byte order
    // The host name when there is one, else the dotted address.
    std::string HostText() const;

    static std::string IPToString(uint32_t address);
    static std::string GetHostname();
    // Every address the local host name resolves to; true when any.
    static bool GetLocalIPAddresses(std::vector<uint32_t>& addresses);

private:
    std::string m_hostname;
    uint32_t m_ip = 0;
    uint16_t m_port = 0;
};
