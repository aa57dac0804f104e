// The addresses and options of the organisation's servers that the client
// needs around sign-in, kept in imset.ini (section IMSET) in the program
// folder. All values are text, ports included; an absent key reads as empty.
// The three keys of the integrated systems (sns_key, weibo_key, oa_key) are
// secrets the server pushes at every sign-in: they live in memory only and
// Save removes them from the file (an old file that has them is still read).
// Not thread-safe: the UI thread and the session's parse thread use it one
// after the other, never at the same time.
#pragma once

#include <string>

class CIMSet {
public:
    // Reads imset.ini; a missing or empty file leaves every field as it is.
    void Load();
    // The same from another program folder's imset.ini (the background
    // service reads the file of the client program it starts).
    void LoadFile(const std::wstring& path);
    // Writes every field except the secrets to imset.ini, keeping unknown
    // sections and keys; true when the file was written.
    bool Save();

    // The file both use: the program folder + "imset.ini".
    static std::wstring FilePath();

    std::wstring imserver;
    std::wstring imserverport;
    std::wstring ftserver_host;
    std::wstring ftserver_port;
    std::wstring domain;
    std::wstring mailversion;
    std::wstring smtp_host;
    std::wstring smtp_port;
    std::wstring imap_host;
    std::wstring imap_port;
    std::wstring webmail_host;
    std::wstring webmail_port;
    std::wstring logoname;
    std::wstring idletime;
    std::wstring wbserver_host;
    std::wstring wbserver_port;
    std::wstring httpd_port;
    std::wstring sns_host;
    std::wstring sns_key;   // memory only
    std::wstring weibo_host;
    std::wstring weibo_key; // memory only
    std::wstring oa_host;
    std::wstring oa_key;    // memory only
    // Servers a browser login link may name besides imserver ("host" or
    // "host:port", separated by ",", ";" or blanks).
    std::wstring link_servers;
    // The mail server the feedback dialog sends through (port: SSL, 465
    // when empty); without it, smtp_host.
    std::wstring feedback_host;
    std::wstring feedback_port;
};

// The servers a browser login link may send the client to: the configured
// one (host and port) and the entries of link_servers, each "host" (any
// port) or "host:port", separated by ",", ";" or blanks. Host names compare
// without regard to case. A link without a port means the configured port.
bool IsAcceptedLinkServer(const std::wstring& host, const std::wstring& port, const std::wstring& configuredHost,
                          const std::wstring& configuredPort, const std::wstring& allowList);
// Whether `host` is the host of one of those servers, whatever the port:
// the organisation's sites, whose pages carry the login links.
bool IsLinkServerHost(const std::wstring& host, const std::wstring& configuredHost, const std::wstring& allowList);
