/*
 * Converts between bytes in the locale's encoding and wide text, keeping bytes that do not decode.
 * Decoding gives each such byte an escape code point, which encoding turns back into the byte. The
 * chunked decoder carries its conversion state between calls and returns how many bytes it
 * consumed; the other decoders run it once with a fresh state and `final` set. The results follow
 * the LC_CTYPE locale in force at the call.
 */
#include "base/LosslessText.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace base {

namespace {

// The end of the run of ASCII bytes that starts at `from`, eight bytes at a time.
size_t asciiRunEnd(std::string_view bytes, size_t from) {
    // The top bit of each byte in the word. ASCII leaves it clear, so one test covers eight bytes
    // in either byte order.
    constexpr std::uint64_t highs = 0x8080808080808080u;
    size_t at = from;
    for (std::uint64_t word = 0; bytes.size() - at >= sizeof word; at += sizeof word) {
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if ((word & highs) != 0)
            break;
    }
    // Finds the exact end inside the word that stopped the loop, or walks the last few bytes.
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80)
        ++at;
    return at;
}

} // namespace

size_t appendBytesAsWide(std::string_view bytes, std::wstring& out, std::mbstate_t& state, bool final) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (std::mbsinit(&state)) {
            // A run of ASCII leaves the state as it is, so it is widened in one step.
            size_t run = asciiRunEnd(bytes, i);
            if (run > i) {
                const size_t at = out.size();
                out.resize(at + (run - i));
                wchar_t* to = &out[at];
                for (size_t k = i; k < run; ++k)
                    *to++ = static_cast<wchar_t>(static_cast<unsigned char>(bytes[k]));
                i = run;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::mbstate_t before = state;
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        // The bytes end inside a character. The caller must pass the unconsumed ones again with
        // the next chunk, so the state goes back too: in UTF-8, 61 C3 returns 1 and leaves C3.
        if (used == static_cast<size_t>(-2) && !final) {
            state = before;
            break;
        }
        // Only the first byte is escaped and decoding resumes right after it, so in UTF-8 E2 82 41
        // gives two escapes and then 'A'.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            out.push_back(static_cast<wchar_t>(escapedByte(byte)));
            state = std::mbstate_t{};
            ++i;
        } else if (used == 0) {
            // For a NUL mbrtowc returns 0 rather than a length, so the step of one byte is
            // explicit.
            out.push_back(L'\0');
            ++i;
        } else {
            out.push_back(wc);
            i += used;
        }
    }
    return i;
}

void appendBytesAsWide(std::string_view bytes, std::wstring& out) {
    std::mbstate_t state{};
    appendBytesAsWide(bytes, out, state, true);
}

std::wstring bytesToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    appendBytesAsWide(bytes, out);
    return out;
}

std::optional<std::string> wideToBytes(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t wc : text) {
        if (isEscapedByte(static_cast<char32_t>(wc))) {
            out.push_back(static_cast<char>(wc - kEscapedByteBase));
            continue;
        }
        if (wc > 0 && wc < 0x80) {
            out.push_back(static_cast<char>(wc));
            continue;
        }
        const size_t used = std::wcrtomb(buffer, wc, &state);
        if (used == static_cast<size_t>(-1))
            return std::nullopt;
        out.append(buffer, used);
    }
    return out;
}

} // namespace base
