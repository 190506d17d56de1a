// Reading the target of a symbolic link: the text stored in the link itself, never followed.
#pragma once

#include <climits>
#include <cstddef>

namespace FssPlugin {

// Capacity, in wide characters with the terminator, of a target buffer. Every target that the
// system can store fits whole.
constexpr std::size_t LINK_TARGET_CAPACITY = PATH_MAX;

// Who reads a link: the label of its entry and exit marks and the source file and line they name.
struct LinkReader {
    const char* label;
    const char* sourceFile;
    int line;
};

// Writes the target of `linkPath`, terminated, into `target` (LINK_TARGET_CAPACITY characters)
// and answers 0; answers FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET and leaves `target` untouched
// when the path is no readable link or its target would not fit whole. A path of any length is
// read. Undecodable
// bytes travel as U+DC80..U+DCFF both ways, so a target handed back as a path names the same
// bytes. One entry and one exit mark bracket every call.
long readLinkTarget(const LinkReader& reader, wchar_t* target, const wchar_t* linkPath);

} // namespace FssPlugin
