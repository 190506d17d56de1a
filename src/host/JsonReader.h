// A strict reader of one JSON text, for the batch requests. Numbers stay the text they were
// written as, so no value is out of range; every value keeps its span of the input, so an id
// goes back out exactly as it came in.
//
// Texts decode to wide text; a lone escape \udc80..\udcff (not the second half of a surrogate
// pair) is the undecodable byte of base/LosslessText.h and decodes to that code point. Raw bytes
// must be well-formed UTF-8, and a text may not hold \u0000 (it could not reach a C string).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

struct JsonValue {
    enum class Kind { Null, False, True, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string_view raw;                                    // the value as written, into the input
    std::wstring text;                                       // String only
    std::vector<JsonValue> elements;                         // Array only
    std::vector<std::pair<std::wstring, JsonValue>> members; // Object only, in input order
};

struct JsonError {
    size_t column = 0; // 1-based byte position in the input
    std::wstring reason;
};

// True when `input` is exactly one JSON value, with white space around it allowed.
bool readJson(std::string_view input, JsonValue& value, JsonError& error);

} // namespace host
