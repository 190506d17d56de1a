// The JSON lines of fss: batch requests in, results out.
//
// Request: {"id": any, "expression": "Name", "properties": {"name": "text", "names": ["a", "b"]}}
// ("id" and "properties" optional; a list is joined with U+0091).
// Result:  {"id": ..., "expression": ..., "code": N, "result": "text" | [...], "error": "NAME"}
// ("error" only beside a code other than 0). Bad line: {"line": N, "error": "bad input: REASON"}.
//
// The escapes \udc80..\udcff that stand alone (not the second half of a surrogate pair) are the
// undecodable bytes of base/LosslessText.h; they decode to those code points and encode back.
#pragma once

#include "Options.h"
#include "PluginSession.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct Request {
    nlohmann::ordered_json id; // null when absent; its texts still carry the byte markers
    std::wstring expression;
    std::vector<NamedValue> properties;
};

struct DecodedRequest {
    std::optional<Request> request;
    std::wstring error; // the reason, when request is empty
};

DecodedRequest decodeRequest(std::string_view line);

// UTF-8 text of a parsed JSON string, with the byte markers turned back into U+DC80..U+DCFF; a
// byte that is not UTF-8 becomes U+DC00 + byte as well.
std::wstring decodeJsonText(std::string_view utf8);

// One line each, without the newline.
std::string encodeEvaluation(const nlohmann::ordered_json& id, const std::wstring& expression,
                             const Evaluation& evaluation);
std::string encodeBadInput(size_t lineNumber, const std::wstring& reason);
std::string encodeInfo(const std::wstring& name, const std::string& version,
                       const std::vector<std::wstring>& expressions);

} // namespace host
