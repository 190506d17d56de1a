// Conversion between file-name bytes and wide text that survives any byte sequence.
//
// Bytes decode in the locale's multibyte encoding; a byte that does not decode becomes the
// code point U+DC00 + byte (U+DC80..U+DCFF) and encodes back to that same byte.
#pragma once

#include "base/Export.h"
#include "base/Utf8.h"

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

namespace base {

BASE_API std::wstring bytesToWide(std::string_view bytes);
BASE_API void appendBytesAsWide(std::string_view bytes, std::wstring& out);
// The same conversion for a text that arrives in pieces: `state` carries the shift state from one
// piece to the next. Unless `final`, a character cut off by the end of `bytes` is left for the
// next piece, with `state` as before it. Answers how many bytes it took.
BASE_API size_t appendBytesAsWide(std::string_view bytes, std::wstring& out, std::mbstate_t& state,
                                  bool final);

// Empty optional only for a text the locale cannot represent (and that holds no escaped byte).
BASE_API std::optional<std::string> wideToBytes(std::wstring_view text);

} // namespace base
