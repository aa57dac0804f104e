/*
 * Prepares two texts for a mail: an address list is split into bare addresses, and the img tags of
 * an HTML body are pointed at inline parts. For the body, each source goes through localPath,
 * which turns it into a file path and has readablePicture check the file. A source that passes is
 * replaced by a "cid:" reference and its file is added to the caller's list; the caller must
 * attach those files under the same ids. The rest of the body is copied through unchanged.
 */
#include "ovikmail/mail_html.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>

namespace ovikmail {
std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitAddresses(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    // "<=" lets an empty list or one ending in a separator take one more turn; that item is empty
    // and is dropped below.
    while (start <= list.size()) {
        size_t end = list.find_first_of(",;", start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = Trim(list.substr(start, end - start));
        size_t open = item.find('<');
        size_t close = item.find('>', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos)
            item = Trim(item.substr(open + 1, close - open - 1));
        if (!item.empty())
            out.push_back(item);
        start = end + 1;
    }
    return out;
}

// A readable regular file of a picture format a mail reader shows.
static bool readablePicture(const std::string& path)
{
    struct stat info {};
    // Checked before opening, since opening a pipe or device could block.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxInlinePictureBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    // A file shorter than 8 bytes fails here, whatever its format.
    if (!in.read(head, sizeof head))
        return false;
    const std::string_view start(head, sizeof head);
    return start.substr(0, 4) == "GIF8" || start == std::string_view("\x89PNG\r\n\x1a\n", 8) ||
           start.substr(0, 3) == std::string_view("\xff\xd8\xff", 3) || start.substr(0, 2) == "BM";
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local file a picture source names, or empty.
static std::string localPath(const std::string& source)
{
    std::string path = source;
    if (path.rfind("file://", 0) == 0) {
        path = path.substr(7);
        std::string decoded;
        for (size_t i = 0; i < path.size(); ++i) {
            // A "%" without two hex digits after it is kept as it stands; "%20" gives 2 * 16 + 0 =
            // 32, a blank.
            if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
                decoded += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
                i += 2;
            } else {
                decoded += path[i];
            }
        }
        path = decoded;
    }
    if (path.empty() || path[0] != '/' || !readablePicture(path))
        return {};
    return path;
}

std::string EmbedLocalPictures(const std::string& html, std::vector<InlinePicture>& pictures)
{
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    const unsigned stamp = random();
    std::string out;
    size_t at = 0;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // Lowercased byte by byte, so an offset found in low is valid in html too.
    const std::string low = lower(html);
    while (true) {
        size_t tag = low.find("<img", at);
        if (tag == std::string::npos)
            break;
        size_t tagEnd = low.find('>', tag);
        if (tagEnd == std::string::npos)
            break;
        size_t src = low.find("src=", tag);
        // A match past tagEnd belongs to a later tag.
        if (src == std::string::npos || src > tagEnd) {
            out += html.substr(at, tagEnd + 1 - at);
            at = tagEnd + 1;
            continue;
        }
        size_t valueStart = src + 4;
        char quote = html[valueStart];
        size_t valueEnd;
        if (quote == '"' || quote == '\'') {
            ++valueStart;
            valueEnd = html.find(quote, valueStart);
        } else {
            valueEnd = html.find_first_of(" \t\r\n>", valueStart);
        }
        // An unclosed quote or a value containing ">" leaves the tag unchanged.
        if (valueEnd == std::string::npos || valueEnd > tagEnd) {
            out += html.substr(at, tagEnd + 1 - at);
            at = tagEnd + 1;
            continue;
        }
        std::string source = html.substr(valueStart, valueEnd - valueStart);
        std::string path = localPath(source);
        out += html.substr(at, valueStart - at);
        if (path.empty()) {
            out += source;
        } else {
            auto known = std::find_if(pictures.begin(), pictures.end(), [&](const InlinePicture& p) { return p.path == path; });
            if (known == pictures.end()) {
                char id[64];
                std::snprintf(id, sizeof id, "part%u.%08x@ovikim", serial++, stamp);
                pictures.push_back({path, id});
                // push_back may move the elements, so the iterator is taken anew.
                known = pictures.end() - 1;
            }
            out += "cid:" + known->contentId;
        }
        // The closing quote and the rest of the tag are copied by a later step.
        at = valueEnd;
    }
    out += html.substr(at);
    return out;
}

} // namespace ovikmail
