// Decodes arbitrary bytes as Base64 text, wide and narrow, into buffers of
// exact size, and checks that the decoded bytes survive a round trip through
// the encoder. The saved-password decoder gets the same text.
#include "common/codec.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each byte one wide character; pairs of bytes also make characters
    // beyond Latin-1, which the decoder must skip.
    std::wstring text(data, data + size);
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<wchar_t>(data[i] << 8 | data[i + 1]);

    const std::string decoded = Base64DecodeString(text);
    const std::wstring encoded = Base64EncodeString(decoded);
    if (encoded.size() != Base64EncodedLength(decoded.size()) || Base64DecodeString(encoded) != decoded)
        std::abort();

    // The narrow decoder reads the same bytes as the first half of the text.
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    const std::string narrowDecoded = Base64DecodeString(narrow);
    if (narrowDecoded != Base64DecodeString(std::wstring_view(text).substr(0, size)))
        std::abort();

    // A buffer smaller than the result: exactly that many bytes are written.
    const size_t capacity = size ? data[0] % 16 : 0;
    auto out = std::make_unique<uint8_t[]>(capacity);
    const size_t n = Base64Decode(capacity ? out.get() : nullptr, capacity, text.data(), text.size());
    if (capacity ? (n >= capacity || out[n] != 0 || decoded.compare(0, n, reinterpret_cast<char*>(out.get()), n) != 0)
                 : n != 0)
        std::abort();

    DecryptSavedPassword(text);
    return 0;
}
