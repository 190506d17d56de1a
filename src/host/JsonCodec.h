// The JSON lines of fss: batch requests in, results out.
//
// Request: {"id": any, "expression": "Name", "properties": {"name": "text", "names": ["a", "b"]}}
// ("id" and "properties" optional; a list is joined with U+0091; true, false and numbers stand
// for their text as written).
// Result:  {"id": ..., "expression": ..., "code": N, "result": "text" | [...], "error": "NAME"}
// ("error" only beside a code other than 0; "warnings", a list of texts, only when fss has some
// about the request: what it says on standard error, without "fss: "). Bad line: {"id": ..., "line": N,
// "error": "bad input: REASON"} ("id" only when the line had one).
//
// The id goes back out byte for byte as it was written. Texts carry undecodable bytes as the
// escapes \udc80..\udcff both ways (see JsonReader.h).
#pragma once

#include "Options.h"
#include "PluginSession.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct Request {
    std::string id = "null"; // as written
    std::wstring expression;
    std::vector<NamedValue> properties;
};

struct DecodedRequest {
    std::optional<Request> request;
    std::optional<std::string> id; // as written, when the line had one, even if it is bad input
    std::wstring error;            // the reason, when request is empty
};

// `lineNumber` names the line in the reasons.
DecodedRequest decodeRequest(std::string_view line, size_t lineNumber);

// One line each, without the newline.
std::string encodeEvaluation(std::string_view id, const std::wstring& expression,
                             const Evaluation& evaluation, const std::vector<std::string>& warnings = {});
// The same line appended to `out`. Unless empty, `flush` is handed `out` whenever it passes
// kOutputChunk bytes and empties it, so that a large answer never lies in memory whole.
void appendEvaluation(std::string& out, std::string_view id, const std::wstring& expression,
                      const Evaluation& evaluation, const std::function<void(std::string&)>& flush,
                      const std::vector<std::string>& warnings = {});
std::string encodeBadInput(const std::optional<std::string>& id, size_t lineNumber,
                           const std::wstring& reason);
std::string encodeInfo(const std::wstring& name, const std::string& version,
                       const std::vector<std::wstring>& expressions);

} // namespace host
