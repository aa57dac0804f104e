#include "contact_page.h"

#include "msn_text.h"

#include "platform/atomic_file.h"

#include <fstream>
#include <iterator>

namespace quasel {

namespace {

std::string contactLine(const ContactPageEntry& c, const std::string& linkHost)
{
    return "<img border=\"0\" src=\"" + HtmlEscape(c.status) + ".jpg\" ><a href=\"" + HtmlEscape(linkHost) +
           "/OpenUser.asp?UserNo=" + std::to_string(c.number) + "\">" + HtmlEscape(c.friendlyName) + "(" +
           HtmlEscape(c.account) + ")</a><br>\n";
}

} // namespace

std::string BuildContactPage(const std::string& pageTemplate, const std::string& account,
                             const std::string& friendlyName, const std::vector<ContactPageEntry>& contacts,
                             const std::string& linkHost)
{
    std::string page = pageTemplate.substr(0, kMaxTemplateBytes);
    // The placeholders are found before any value goes in, so a value that
    // looks like a placeholder stays as it is.
    static const std::string kUsers = "_VAR_Users";
    size_t users = page.find(kUsers);
    std::string head = users == std::string::npos ? std::string() : page.substr(0, users);
    std::string tail = users == std::string::npos ? page : page.substr(users);

    auto fill = [&](std::string& text) {
        std::string out;
        size_t pos = 0;
        static const std::string kEmail = "_VAR_Email", kNick = "_VAR_Nick", kStatus = "_VAR_Status";
        while (pos < text.size()) {
            if (text.compare(pos, kEmail.size(), kEmail) == 0) {
                out += HtmlEscape(account);
                pos += kEmail.size();
            } else if (text.compare(pos, kNick.size(), kNick) == 0) {
                out += HtmlEscape(friendlyName);
                pos += kNick.size();
            } else if (text.compare(pos, kUsers.size(), kUsers) == 0) {
                out += "<br>";
                pos += kUsers.size();
            } else if (text.compare(pos, kStatus.size(), kStatus) == 0) {
                out += "<option value=\"NLN\" selected>Online</option>";
                pos += kStatus.size();
            } else {
                out += text[pos++];
            }
        }
        text = std::move(out);
    };
    fill(head);
    fill(tail);

    std::string lines;
    for (auto it = contacts.rbegin(); it != contacts.rend(); ++it)
        lines += contactLine(*it, linkHost);
    return head + lines + tail;
}

bool WriteContactPage(const std::string& folder, const std::string& account, const std::string& friendlyName,
                      const std::vector<ContactPageEntry>& contacts, const std::string& linkHost)
{
    std::string page;
    {
        // "<folder>/MainPage.htm", filled into "<folder>/MainPage_0.htm"; the
        // folder is the "html" folder of the settings, "/" the path separator.
        std::ifstream in(folder + "/MainPage.htm", std::ios::binary);
        if (in) {
            std::string pageTemplate;
            pageTemplate.resize(kMaxTemplateBytes);
            in.read(pageTemplate.data(), static_cast<std::streamsize>(pageTemplate.size()));
            pageTemplate.resize(static_cast<size_t>(in.gcount()));
            page = BuildContactPage(pageTemplate, account, friendlyName, contacts, linkHost);
        }
    }
    // Written whole or not at all, never truncated first and then filled: a
    // page cut short by a kill or a full disk would show half the contacts.
    platform::RemoveStaleTemporaries(folder + "/", "MainPage_0.htm");
    return platform::WriteFileAtomically(folder + "/MainPage_0.htm", page);
}

} // namespace quasel
