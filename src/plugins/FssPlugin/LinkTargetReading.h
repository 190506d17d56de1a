// The targets of a list of links, read on several threads and answered in the list's order:
// exactly what one reading after the other gives.
#pragma once

#include "LinkListSearch.h"

#include "plugin/StringVector.h"

#include <functional>

namespace FssPlugin {

// One reading: the target of `linkPath` into `target` (LINK_TARGET_CAPACITY characters), 0 when
// it is readable. Called once per link, on any of the threads.
using TargetReading = std::function<long(wchar_t* target, const wchar_t* linkPath)>;

// Appends the readable targets of `links` to `result`, in their order, as views of texts that
// `result` keeps; a link whose target cannot be read contributes nothing. Reads on up to
// `links.threads` threads of the scan library's pool, the calling one alone for a short list, and reads
// on the calling thread whatever a thread could not: one that did not run or whose reading
// threw. An exception of a reading there leaves as it would from a loop.
void appendLinkTargets(const LinkPaths& links, const TargetReading& read, PluginSDK::StringVector& result);

} // namespace FssPlugin
