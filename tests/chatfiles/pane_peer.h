// A transfer pane outside any window, for tests that play one side of a
// file transfer: a host that records what the pane sends and shows, a view
// that records the rows, and the hand-over of a file stanza to a pane as the
// message layer would make it. The pane is the real one, with the
// file-transfer engine and the peer connection workers.
#pragma once

#include "chatfile/file_pane.h"

#include "platform/socket.h"
#include "platform/text.h"
#include "testsupport/event_loop.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace panepeer {

using namespace chatfile;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// True when the other end closes `fd` (without a byte for it; a reset when
// bytes it never read were left) within a generous bound.
inline bool ClosedByPeer(int fd)
{
    char byte;
    if (platform::PollFd(fd, POLLIN, std::chrono::seconds(10)) <= 0)
        return false;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

struct Row {
    std::wstring name;
    std::string sizeText;
    bool outgoing = false;
    bool resume = false;
    std::string speed, status;
    int progress = -1;
};

class View : public IChatFileView {
public:
    void AddSendItem(const std::string& path, int32_t id) override
    {
        Row row;
        row.name = platform::UTF82W(path);
        row.outgoing = true;
        rows[id] = row;
    }
    void AddReceiveItem(const std::wstring& name, const std::string& sizeText, int32_t id, bool resume) override
    {
        Row row;
        row.name = name;
        row.sizeText = sizeText;
        row.resume = resume;
        rows[id] = row;
    }
    void SetItemSpeed(const std::string& text, int32_t id) override
    {
        if (rows.count(id))
            rows[id].speed = text;
    }
    void SetItemStatus(const std::string& text, int32_t id) override
    {
        if (rows.count(id))
            rows[id].status = text;
    }
    void SetItemProgress(int percent, int32_t id) override
    {
        if (rows.count(id))
            rows[id].progress = percent;
    }
    void SetRowReceiving(int32_t) override {}
    void RemoveItem(int32_t id) override { rows.erase(id); }
    void RemoveAll() override
    {
        rows.clear();
        ++resets;
    }
    std::map<int32_t, Row> rows;
    int resets = 0;
};

class Host : public IChatFileHost {
public:
    int SendPacket(const std::wstring& stanza) override
    {
        outbox.push_back(stanza);
        sent.push_back(stanza);
        return static_cast<int>(stanza.size());
    }
    void ShowNotice(int picture, const std::wstring& text) override { notices.emplace_back(picture, text); }
    void ShowStatusNotice(int code, const std::wstring& text) override { statusNotices.emplace_back(code, text); }
    void MessageBox(const std::wstring& text) override { boxes.push_back(text); }
    bool CheckFileServer() override { return !serverHost.empty(); }
    void OnFileReceived(const std::string& path, const std::wstring&) override { received.push_back(path); }
    void OnFileSent(const std::wstring& text) override { sentTexts.push_back(text); }
    void ClosePane() override { ++closes; }
    bool SignedIn() override { return true; }
    std::optional<int32_t> TransferLimitPermission() override { return limit; }
    std::string ReceivedFilesFolder() override { return folder; }
    std::string ReceiveTargetsFile() override { return targetsFile; }
    std::wstring FileServerHost() override { return serverHost; }
    int32_t FileServerPort() override { return serverPort; }
    std::string LocalAddress() override { return "127.0.0.1"; }
    std::optional<int64_t> FreeSpaceFor(const std::string& path) override
    {
        return freeSpace ? freeSpace : FreeSpace(path);
    }
    std::string ChooseSavePath(const std::string&) override { return savePath; }
    std::string ChooseFolder() override { return chosenFolder; }
    const platform::Clock& Clock() override { return clock ? *clock : platform::Clock::system(); }

    std::deque<std::wstring> outbox;
    std::vector<std::wstring> sent;
    std::vector<std::pair<int, std::wstring>> notices, statusNotices;
    std::vector<std::wstring> boxes, sentTexts;
    std::vector<std::string> received;
    int closes = 0;
    std::optional<int32_t> limit;
    std::string folder, targetsFile;
    std::wstring serverHost = L"127.0.0.1";
    int32_t serverPort = 1;
    std::optional<int64_t> freeSpace;
    std::string savePath, chosenFolder;
    platform::Clock* clock = nullptr;

    bool HasNotice(const std::wstring& part) const
    {
        for (const auto& [picture, text] : notices)
            if (text.find(part) != std::wstring::npos)
                return true;
        return false;
    }
};

inline void Deliver(CDlgChatFile& pane, const std::wstring& stanza, const std::wstring& from)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(platform::W2UTF8(stanza).c_str()));
    pugi::xml_node root = doc.document_element();
    auto attr = [](pugi::xml_node n, const char* name) { return platform::UTF82W(n.attribute(name).value()); };
    if (std::string(root.attribute("type").value()) == "udpfile") {
        // A listen port is bound before the pane announces it, so the
        // address is handed over as it comes, with no wait for the listener
        // (which may rightly be gone when the address comes late or twice).
        pugi::xml_node u = root.child("udpfile");
        SevenStringRecord r{from, attr(u, "eIP"), attr(u, "ePort"), attr(u, "lIP"),
                            attr(u, "lPort"), attr(u, "nNatType"), attr(u, "unique")};
        pane.ConnectToPeer(r);
        return;
    }
    pugi::xml_node f = root.child("file");
    std::wstring type = attr(f, "type");
    if (type == L"send") {
        pane.AddRecvOffer(FiveStringRecord{from, attr(f, "id"), attr(f, "hash"), platform::UTF82W(f.text().get()),
                                           attr(f, "size")});
        return;
    }
    FileResultRecord r{from, attr(f, "id"), attr(f, "hash"), attr(f, "result"), type,
                       platform::UTF82W(f.text().get())};
    pane.OnPeerAnswer(r);
}

} // namespace panepeer
