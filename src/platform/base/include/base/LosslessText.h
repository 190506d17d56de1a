// Conversion between file-name bytes and wide text that survives any byte sequence.
//
// Bytes decode in the locale's multibyte encoding; a byte that does not decode becomes the
// code point U+DC00 + byte (U+DC80..U+DCFF) and encodes back to that same byte.
#pragma once

#include "base/Export.h"
#include "base/Utf8.h"

#include <optional>
#include <string>
#include <string_view>

namespace base {

BASE_API std::wstring bytesToWide(std::string_view bytes);
BASE_API void appendBytesAsWide(std::string_view bytes, std::wstring& out);

// Empty optional only for a text the locale cannot represent (and that holds no escaped byte).
BASE_API std::optional<std::string> wideToBytes(std::wstring_view text);

} // namespace base
