// How wide text leaves fss. Code points U+DC80..U+DCFF stand for bytes that did not decode
// (see base/LosslessText.h): plain output writes them back as those bytes, JSON writes them as
// the escapes \udc80..\udcff, which the batch reader turns back into the same code points.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Bytes in the locale's encoding; a character the locale cannot encode goes out as UTF-8.
std::string toOutputBytes(std::wstring_view text);
void appendOutputBytes(std::string& out, std::wstring_view text);
// The fast form of both for ASCII, which every locale encodes as itself: writes text.size()
// bytes at `to` and answers whether they are the text's output bytes (every character in
// U+0001..U+007F); when not, what it wrote means nothing.
bool narrowAscii(std::wstring_view text, char* to);

// A quoted JSON string in UTF-8.
std::string jsonQuoted(std::wstring_view text);
void appendJsonQuoted(std::string& out, std::wstring_view text);
// The same without the quotes: a text cut anywhere gives the pieces of its whole form, as
// appendOutputBytes does.
void appendJsonEscaped(std::string& out, std::wstring_view text);

} // namespace host
