/*
 * Turns one JSON line into a request, and an evaluation, a rejected line or the plug-in's
 * description into one JSON line. Decoding parses the whole line first, then walks the top-level
 * keys in the order written; on failure it leaves the request empty and gives a reason. Encoding
 * builds the text by hand around shared escaping helpers. One routine writes evaluations both for
 * callers who want a whole string and for those who pass a callback that drains the buffer as it
 * fills.
 */
#include "JsonCodec.h"

#include "ErrorNames.h"
#include "JsonReader.h"
#include "Output.h"
#include "TextEncoding.h"

#include "base/LosslessText.h"
#include "plugin/StringVector.h"

#include <string_view>
#include <unordered_set>

namespace host {

namespace {

using Kind = JsonValue::Kind;

// For the wording of reasons only: it escapes nothing, since encodeBadInput quotes the whole
// reason for JSON later.
std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Widens byte by byte, which is right for ASCII only; its input here is the raw form of numbers,
// true and false.
std::wstring asciiWide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// A property value: a text, a number or a truth value as written, or a list of those.
bool appendScalar(const JsonValue& value, std::wstring& out) {
    switch (value.kind) {
    case Kind::String:
        out += value.text;
        return true;
    case Kind::Number:
    case Kind::True:
    case Kind::False:
        // The raw spelling is kept, so 1.50 stays "1.50" and is not rounded or reformatted.
        out += asciiWide(value.raw);
        return true;
    // Null, objects and lists end here, so a list within a list is refused too.
    default:
        return false;
    }
}

// Appends to the output as it goes, so after a failure the list may hold the properties read so
// far; readRequest then drops it with its local request.
bool readProperties(const JsonValue& properties, std::vector<NamedValue>& out, std::wstring& error) {
    if (properties.kind != Kind::Object) {
        error = L"\"properties\" is not an object";
        return false;
    }
    // By hash: a line may name a great many properties.
    std::unordered_set<std::wstring_view> seen;
    // The set holds views into the keys of the parsed object, which must stay unchanged while the
    // set is in use.
    seen.reserve(properties.members.size());
    for (const auto& [key, value] : properties.members) {
        if (key.empty()) {
            error = L"a property has an empty name";
            return false;
        }
        if (!seen.insert(key).second) {
            error = L"property " + quoted(key) + L" is given twice (give a list instead)";
            return false;
        }
        std::wstring text;
        if (value.kind == Kind::Array) {
            // The separator goes between entries only: ["a", "b"] gives a, U+0091, b, while an
            // empty list gives an empty text and the property is still passed on.
            for (size_t i = 0; i < value.elements.size(); ++i) {
                if (i > 0)
                    text.push_back(PluginSDK::LIST_SEPARATOR);
                if (!appendScalar(value.elements[i], text)) {
                    error = L"property " + quoted(key) +
                            L" is a list with an entry that is not a text, a number, true or false";
                    return false;
                }
            }
        } else if (!appendScalar(value, text)) {
            error =
                L"property " + quoted(key) + L" is neither a text, a number, true, false nor a list of them";
            return false;
        }
        out.emplace_back(key, std::move(text));
    }
    return true;
}

bool readRequest(const JsonValue& document, DecodedRequest& decoded) {
    // Built aside and moved into the result at the very end, so a request that is present has
    // passed all the checks.
    Request request;
    bool haveExpression = false;
    bool haveProperties = false;
    for (const auto& [key, value] : document.members) {
        if (key == L"id") {
            if (decoded.id) {
                decoded.error = L"key \"id\" is given twice";
                return false;
            }
            // Copied, because the raw span points into the input line and the id has to outlive
            // it.
            decoded.id = std::string(value.raw);
        } else if (key == L"expression") {
            if (haveExpression) {
                decoded.error = L"key \"expression\" is given twice";
                return false;
            }
            if (value.kind != Kind::String || value.text.empty()) {
                decoded.error = L"\"expression\" is not a non-empty text";
                return false;
            }
            request.expression = value.text;
            haveExpression = true;
        } else if (key == L"properties") {
            if (haveProperties) {
                decoded.error = L"key \"properties\" is given twice";
                return false;
            }
            if (!readProperties(value, request.properties, decoded.error))
                return false;
            haveProperties = true;
        } else {
            decoded.error = L"unknown key " + quoted(key);
            return false;
        }
    }
    // Keys may come in any order, so a missing one shows only after the loop.
    if (!haveExpression) {
        decoded.error = L"missing \"expression\"";
        return false;
    }
    // Without an id the request keeps its default, the JSON word null.
    if (decoded.id)
        request.id = *decoded.id;
    decoded.request = std::move(request);
    return true;
}

} // namespace

DecodedRequest decodeRequest(std::string_view line, size_t lineNumber) {
    DecodedRequest decoded;
    JsonValue document;
    JsonError error;
    if (!readJson(line, document, error)) {
        decoded.error = L"parse error at line " + std::to_wstring(lineNumber) + L", column " +
                        std::to_wstring(error.column) + L": " + error.reason;
        return decoded;
    }
    // A line such as [1, 2] is well-formed JSON but has no keys to read, so it is refused with its
    // own reason.
    if (document.kind != Kind::Object) {
        decoded.error = L"not a JSON object";
        return decoded;
    }
    // The returned truth value is not needed: the presence of decoded.request already tells
    // success from failure.
    readRequest(document, decoded);
    return decoded;
}

// With no callback the whole line gathers in the returned string, however large the result is.
std::string encodeEvaluation(std::string_view id, const std::wstring& expression,
                             const Evaluation& evaluation, const std::vector<std::string>& warnings) {
    std::string out;
    appendEvaluation(out, id, expression, evaluation, nullptr, warnings);
    return out;
}

// The id is inserted unescaped and must already be valid JSON. The callback is not called at the
// end, so whatever remains in the buffer on return is left for the caller to write.
void appendEvaluation(std::string& out, std::string_view id, const std::wstring& expression,
                      const Evaluation& evaluation, const std::function<void(std::string&)>& flush,
                      const std::vector<std::string>& warnings) {
    out += "{\"id\": ";
    out += id;
    out += ", \"expression\": ";
    appendJsonQuoted(out, expression);
    out += ", \"code\": " + std::to_string(evaluation.code);
    out += ", \"result\": ";
    // A text is escaped slice by slice, each slice handed on once the piece is full.
    const auto appendText = [&out, &flush](std::wstring_view text) {
        out.push_back('"');
        // The size is tested after each slice, so one huge text cannot fill the buffer before it
        // is drained. An empty text skips the loop and leaves just the two quotes.
        for (size_t at = 0; at < text.size(); at += kTextSlice) {
            appendJsonEscaped(out, text.substr(at, kTextSlice));
            if (flush && out.size() >= kOutputChunk)
                flush(out);
        }
        out.push_back('"');
    };
    // The kind of result, not its size, picks the form: a list without entries is written as []
    // and not as an empty text.
    if (evaluation.vector) {
        out.push_back('[');
        const int count = evaluation.entries.size();
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += ", ";
            appendText(evaluation.entries[i].view());
            // Needed besides the test in appendText, which an empty entry never reaches; a long
            // list of empty texts would otherwise grow the buffer unchecked.
            if (flush && out.size() >= kOutputChunk)
                flush(out);
        }
        out.push_back(']');
    } else {
        appendText(evaluation.scalar.view());
    }
    // The names are plain identifiers from a fixed table, so they go in without escaping.
    if (evaluation.code != 0)
        out += std::string(", \"error\": \"") + errorName(evaluation.code) + "\"";
    if (!warnings.empty()) {
        out += ", \"warnings\": [";
        for (size_t i = 0; i < warnings.size(); ++i) {
            if (i > 0)
                out += ", ";
            // Warnings are bytes and the escaping works on wide text, so they are widened first.
            appendJsonQuoted(out, base::bytesToWide(warnings[i]));
        }
        out.push_back(']');
    }
    out.push_back('}');
}

std::string encodeBadInput(const std::optional<std::string>& id, size_t lineNumber,
                           const std::wstring& reason) {
    std::string out = "{";
    if (id)
        out += "\"id\": " + *id + ", ";
    out += "\"line\": " + std::to_string(lineNumber) + ", \"error\": " + jsonQuoted(L"bad input: " + reason) +
           "}";
    return out;
}

// The version goes in as it stands, so it must hold nothing that JSON would need escaped.
std::string encodeInfo(const std::wstring& name, const std::string& version,
                       const std::vector<std::wstring>& expressions) {
    std::string out =
        "{\"name\": " + jsonQuoted(name) + ", \"version\": \"" + version + "\", \"expressions\": [";
    const char* separator = "";
    for (const auto& expression : expressions) {
        out += separator;
        out += jsonQuoted(expression);
        separator = ", ";
    }
    out += "]}";
    return out;
}

} // namespace host
