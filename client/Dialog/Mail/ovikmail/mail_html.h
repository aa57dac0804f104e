// What the mail library reads out of the composer's texts: the addresses of
// a recipient list, and the local pictures an HTML body shows. Pure apart
// from looking at the named files; any thread.
#pragma once

#include <string>
#include <vector>

namespace ovikmail {

std::string Trim(const std::string& text);

// "a@x.org; Name <b@y.org>,c@z.org" -> the bare addresses, blanks dropped.
std::vector<std::string> SplitAddresses(const std::string& list);

struct InlinePicture {
    std::string path;
    std::string contentId;
};

// The largest picture that travels inside a mail.
inline constexpr long long kMaxInlinePictureBytes = 20LL * 1024 * 1024;

// Rewrites the sources of the body's local pictures (an absolute path or a
// file: address of a readable GIF, PNG, JPEG or BMP file of at most
// kMaxInlinePictureBytes) to "cid:" references and lists the files, each
// once. Other sources stay as they are, so no other local file leaves the
// machine.
std::string EmbedLocalPictures(const std::string& html, std::vector<InlinePicture>& pictures);

} // namespace ovikmail
