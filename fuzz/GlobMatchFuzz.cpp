// The glob matcher under both decoders. Input: the pattern (locale bytes, C.UTF-8) up to the
// first NUL, then names separated by NULs. Beside not crashing, each shape keeps its promise: a
// pattern that can never match matches nothing, "*" matches everything, a plain name matches
// itself, and the fixed text of the prefix, suffix and infix shapes is in every name they match.
#include "query/CharacterDecoder.h"
#include "query/GlobPattern.h"

#include "base/LosslessText.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fsscan::GlobPattern;

void checkShape(const GlobPattern& glob, std::string_view name) {
    const bool matched = glob.matches(name);
    const std::string& fixed = glob.fixedText();
    switch (glob.shape()) {
    case GlobPattern::Shape::Never:
        if (matched)
            std::abort();
        break;
    case GlobPattern::Shape::Anything:
        if (!matched)
            std::abort();
        break;
    case GlobPattern::Shape::Literal:
        if (matched != (name == fixed))
            std::abort();
        break;
    case GlobPattern::Shape::Prefix:
        if (matched && name.substr(0, fixed.size()) != fixed)
            std::abort();
        break;
    case GlobPattern::Shape::Suffix:
        if (matched && (name.size() < fixed.size() || name.substr(name.size() - fixed.size()) != fixed))
            std::abort();
        break;
    case GlobPattern::Shape::Infix:
        if (matched && name.find(fixed) == std::string_view::npos)
            std::abort();
        break;
    case GlobPattern::Shape::General:
        break;
    }
}

bool hasWildcard(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    static_cast<void>(ready);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t patternEnd = std::min(input.find('\0'), input.size());
    const std::string pattern(input.substr(0, patternEnd));
    std::vector<std::string_view> names{pattern};
    for (size_t at = patternEnd + 1; at <= input.size();) {
        const size_t next = std::min(input.find('\0', at), input.size());
        names.push_back(input.substr(at, next - at));
        at = next + 1;
    }

    const std::wstring widePattern = base::bytesToWide(pattern.c_str());
    const GlobPattern utf8(widePattern, fsscan::CharacterDecoder::utf8());
    const GlobPattern singleByte(widePattern, fsscan::CharacterDecoder::singleByte());
    for (std::string_view name : names) {
        checkShape(utf8, name);
        checkShape(singleByte, name);
    }
    // Without wildcards the pattern is its own one name (unless it holds what no name can).
    if (!hasWildcard(pattern) && pattern.find('/') == std::string::npos &&
        utf8.shape() != GlobPattern::Shape::Never && !utf8.matches(pattern))
        std::abort();
    return 0;
}
