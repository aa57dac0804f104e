// A blocking frame client standing for a signed-in desktop client at the
// protocol level: it connects over loopback, sends stanzas in the client's
// framing and reads the server's frames as stanzas. For tests that need
// more clients than the one a test process can sign in with its windows.
#pragma once

#include "imtest/sample_org.h"
#include "imtest/scripted_server.h"

#include "common/frame.h"
#include "platform/socket.h"

#include <pugixml.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <string>

namespace imtest {

class FrameClient {
public:
    explicit FrameClient(uint16_t port)
        : m_fd(platform::ConnectTcp("127.0.0.1", port, testsupport::kSafetyWait))
    {
    }
    bool send(const std::string& body) { return platform::SendAll(m_fd.get(), BuildFrame(body)); }
    // The next frame's stanza; an empty root on time-out or close.
    Stanza next(std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string body;
        for (;;) {
            if (m_parser.Next(body) == FrameParser::Result::Complete) {
                pugi::xml_document doc;
                Stanza s;
                s.xml = body;
                if (doc.load_string(body.c_str())) {
                    s.root = doc.document_element().name();
                    for (auto a : doc.document_element().attributes())
                        s.attributes.emplace_back(a.name(), a.value());
                }
                return s;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || platform::PollFd(m_fd.get(), POLLIN, left) <= 0)
                return {};
            char buffer[8192];
            const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            m_parser.Feed(buffer, static_cast<size_t>(n));
        }
    }
    // The next stanza that matches, skipping others; an empty root on time-out.
    // Stanzas a request passed over while it waited for its answer come
    // first: the server serves connections apart, so a push to this client
    // can arrive before the answer it was waiting for.
    Stanza expect(const Expect& expected, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        while (!m_passed.empty()) {
            Stanza s = std::move(m_passed.front());
            m_passed.pop_front();
            if (expected.Matches(s))
                return s;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            Stanza s = next(left);
            if (s.root.empty() || expected.Matches(s))
                return s;
        }
    }
    // Sends a request and returns the first stanza that carries its id.
    Stanza request(const std::string& body, const std::string& id)
    {
        send(body);
        for (Stanza s = next(); !s.root.empty(); s = next()) {
            if (s.id() == id)
                return s;
            if (m_passed.size() == kMaxPassed)
                m_passed.pop_front();
            m_passed.push_back(std::move(s));
        }
        return {};
    }
    Stanza auth(const std::string& uid, const std::string& password, const std::string& id = "101")
    {
        return request("<iq method=\"auth\" id=\"" + id + "\"><username>" + uid + "</username><password>" +
                           SampleOrganisation::EncodePassword(password) + "</password></iq>",
                       id);
    }
    void close() { m_fd.reset(); }

private:
    static constexpr size_t kMaxPassed = 256;
    platform::UniqueFd m_fd;
    FrameParser m_parser;
    std::deque<Stanza> m_passed; // passed over by request(), for expect()
};

} // namespace imtest
