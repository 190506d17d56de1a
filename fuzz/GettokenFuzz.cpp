// gettoken in both widths: the first input byte is the separator, the second the index asked
// for first, the rest the text (up to its first NUL, as a C string ends). The tokens answered one
// after another must join back, with the separator, into the text, and the token asked for by
// index must be the one that a walk from the start reaches.
#include "TextFileReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <class Char> void checkSplit(std::basic_string<Char> text, Char separator, int index) {
    const std::basic_string<Char> original = text.c_str();
    std::vector<std::basic_string<Char>> tokens;
    for (const Char* token = FssPlugin::gettoken(text.data(), separator, 0); token != nullptr;
         token = FssPlugin::gettoken(static_cast<Char*>(nullptr), separator, 0))
        tokens.emplace_back(token);
    if (separator == Char(0)) {
        if (tokens.size() != 1 || tokens[0] != original)
            std::abort();
    } else {
        std::basic_string<Char> joined;
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (i > 0)
                joined += separator;
            joined += tokens[i];
        }
        if (joined != original)
            std::abort();
    }
    // The caller's text is never written to.
    if (std::basic_string<Char>(text.c_str()) != original)
        std::abort();

    const Char* picked = FssPlugin::gettoken(text.data(), separator, index);
    const size_t at = index < 0 ? 0 : static_cast<size_t>(index);
    if (at < tokens.size() ? picked == nullptr || tokens[at] != picked : picked != nullptr)
        std::abort();
    // A split restarted from a pointer into the current working copy copies it before reuse.
    if (picked != nullptr) {
        const std::basic_string<Char> before(picked);
        const Char* first = FssPlugin::gettoken(const_cast<Char*>(picked), separator, 0);
        if (first == nullptr || before != first)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const char separator = static_cast<char>(data[0]);
    const int index = static_cast<int8_t>(data[1]);
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    checkSplit<char>(bytes, separator, index);

    // Wide: each byte above 0x7F stands for a code point far from ASCII, so wide and narrow
    // splits see different characters.
    std::wstring text;
    for (unsigned char byte : bytes)
        text += byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(0x10000 + byte);
    const auto wideSeparator = static_cast<unsigned char>(separator) < 0x80
                                   ? static_cast<wchar_t>(separator)
                                   : static_cast<wchar_t>(0x10000 + static_cast<unsigned char>(separator));
    checkSplit<wchar_t>(text, wideSeparator, index);
    return 0;
}
