// Helpers shared by the content expression suites.
#pragma once

#include "base/Trace.h"
#include "support/PluginHost.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace content {

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

// Marks a result that the expression must leave alone.
inline const std::wstring kUntouched = L"<untouched>";

struct Outcome {
    long code = 0;
    std::wstring scalar;
    std::vector<std::wstring> entries;
    std::vector<TraceRecord> records;

    std::vector<std::wstring> texts(int level) const;
};

// The "path" property of `path`, then `more`.
Properties withPath(const std::string& path, const Properties& more = {});

// Evaluates on an object created through the plug-in, as a host does, with the scalar result
// preset to kUntouched and the vector result holding `presetEntries`; captures the trace.
Outcome evaluate(support::PluginHost& host, const std::wstring& expression, const Properties& properties,
                 const std::vector<std::wstring>& presetEntries = {});

// "code|scalar|number of entries", then "|" and each error-level message.
std::wstring summary(const Outcome& outcome);

// Runs `work` in a child process and answers what it returned, or nothing when the child has not
// finished within `seconds` (it is then killed): a hang fails the caller instead of blocking it.
std::optional<std::string> runInChild(const std::function<std::string()>& work, int seconds = 60);

// The summary of an evaluation in a host of a child's own, for what may hang or crash; nothing
// when the child did not finish within `seconds`.
std::optional<std::wstring> evaluateInChild(const std::wstring& expression, const Properties& properties,
                                            int seconds = 60);

} // namespace content
