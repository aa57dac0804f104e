// The contact page: an HTML template filled with the own account, name and
// presence and one link line per contact. Thread-safe (no state).
#pragma once

#include <string>
#include <vector>

namespace quasel {

struct ContactPageEntry {
    int number = 0;
    std::string account;
    std::string friendlyName;
    std::string status;
};

// Templates longer than this are cut, as the page format allows.
constexpr size_t kMaxTemplateBytes = 4040;

// Fills the template; every outside value is HTML-escaped. Contacts are
// inserted one by one at the placeholder's position, so the page lists them
// last first.
std::string BuildContactPage(const std::string& pageTemplate, const std::string& account,
                             const std::string& friendlyName, const std::vector<ContactPageEntry>& contacts,
                             const std::string& linkHost);

// Reads "<folder>/MainPage.htm" and writes "<folder>/MainPage_0.htm". An
// unreadable template gives an empty page. False when nothing was written.
bool WriteContactPage(const std::string& folder, const std::string& account, const std::string& friendlyName,
                      const std::vector<ContactPageEntry>& contacts, const std::string& linkHost);

} // namespace quasel
