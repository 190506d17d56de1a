#include "JsonCodec.h"

#include "ErrorNames.h"
#include "TextEncoding.h"

#include "plugin/StringVector.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of the four hex digits at `at`, or -1.
long hexQuad(std::string_view text, size_t at) {
    if (at + 4 > text.size())
        return -1;
    long value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The JSON parser refuses lone surrogates, so each lone \udcXX escape becomes the marker
// "\u0000" + "XX" before parsing. A genuine \u0000 is refused here, which keeps the marker
// unambiguous (and a NUL could not reach the plug-in inside a C string anyway).
bool markEscapedBytes(std::string_view line, std::string& marked, std::wstring& error) {
    marked.clear();
    marked.reserve(line.size());
    bool afterHighSurrogate = false;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '\\') {
            marked.push_back(line[i++]);
            afterHighSurrogate = false;
            continue;
        }
        const long value = i + 1 < line.size() && line[i + 1] == 'u' ? hexQuad(line, i + 2) : -1;
        if (value < 0) {
            marked.append(line.substr(i, 2));
            i += 2;
            afterHighSurrogate = false;
            continue;
        }
        if (value == 0) {
            error = L"a text holds the NUL character \\u0000";
            return false;
        }
        if (value >= 0xDC80 && value <= 0xDCFF && !afterHighSurrogate) {
            marked += "\\u0000";
            marked.append(line.substr(i + 4, 2));
        } else {
            marked.append(line.substr(i, 6));
        }
        afterHighSurrogate = value >= 0xD800 && value <= 0xDBFF;
        i += 6;
    }
    return true;
}

void appendJson(std::string& out, const Json& value) {
    if (value.is_string()) {
        out += jsonQuoted(decodeJsonText(value.get_ref<const std::string&>()));
    } else if (value.is_array()) {
        out.push_back('[');
        const char* separator = "";
        for (const auto& element : value) {
            out += separator;
            appendJson(out, element);
            separator = ", ";
        }
        out.push_back(']');
    } else if (value.is_object()) {
        out.push_back('{');
        const char* separator = "";
        for (const auto& [key, element] : value.items()) {
            out += separator;
            out += jsonQuoted(decodeJsonText(key));
            out += ": ";
            appendJson(out, element);
            separator = ", ";
        }
        out.push_back('}');
    } else {
        out += value.dump();
    }
}

std::wstring quotedForMessage(std::string_view utf8) { return L"\"" + decodeJsonText(utf8) + L"\""; }

bool readProperties(const Json& properties, std::vector<NamedValue>& out, std::wstring& error) {
    if (!properties.is_object()) {
        error = L"\"properties\" is not an object";
        return false;
    }
    for (const auto& [key, value] : properties.items()) {
        if (key.empty()) {
            error = L"a property has an empty name";
            return false;
        }
        std::wstring text;
        if (value.is_string()) {
            text = decodeJsonText(value.get_ref<const std::string&>());
        } else if (value.is_array()) {
            for (size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_string()) {
                    error =
                        L"property " + quotedForMessage(key) + L" is a list with an entry that is not a text";
                    return false;
                }
                if (i > 0)
                    text.push_back(PluginSDK::LIST_SEPARATOR);
                text += decodeJsonText(value[i].get_ref<const std::string&>());
            }
        } else {
            error = L"property " + quotedForMessage(key) + L" is neither a text nor a list of texts";
            return false;
        }
        out.emplace_back(decodeJsonText(key), std::move(text));
    }
    return true;
}

std::wstring parseErrorReason(const char* what) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
    std::string_view message(what);
    if (!message.empty() && message.front() == '[') {
        const size_t end = message.find("] ");
        if (end != std::string_view::npos)
            message.remove_prefix(end + 2);
    }
    return decodeJsonText(message);
}

} // namespace

std::wstring decodeJsonText(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead == 0 && i + 2 < utf8.size() && hexValue(utf8[i + 1]) >= 0 && hexValue(utf8[i + 2]) >= 0) {
            out.push_back(static_cast<wchar_t>(0xDC00 + hexValue(utf8[i + 1]) * 16 + hexValue(utf8[i + 2])));
            i += 3;
            continue;
        }
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        char32_t codePoint = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
        bool valid = length != 0 && lead < 0xF5 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        const char32_t lowest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
        if (valid && codePoint >= lowest && codePoint <= 0x10FFFF &&
            !(codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(codePoint));
            i += length;
        } else {
            out.push_back(static_cast<wchar_t>(0xDC00 + lead));
            ++i;
        }
    }
    return out;
}

DecodedRequest decodeRequest(std::string_view line) {
    DecodedRequest decoded;
    std::string marked;
    if (!markEscapedBytes(line, marked, decoded.error))
        return decoded;
    Json document;
    try {
        document = Json::parse(marked);
    } catch (const Json::parse_error& failure) {
        decoded.error = parseErrorReason(failure.what());
        return decoded;
    }
    if (!document.is_object()) {
        decoded.error = L"not a JSON object";
        return decoded;
    }
    Request request;
    bool haveExpression = false;
    for (const auto& [key, value] : document.items()) {
        if (key == "id") {
            request.id = value;
        } else if (key == "expression") {
            if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
                decoded.error = L"\"expression\" is not a non-empty text";
                return decoded;
            }
            request.expression = decodeJsonText(value.get_ref<const std::string&>());
            haveExpression = true;
        } else if (key == "properties") {
            if (!readProperties(value, request.properties, decoded.error))
                return decoded;
        } else {
            decoded.error = L"unknown key " + quotedForMessage(key);
            return decoded;
        }
    }
    if (!haveExpression) {
        decoded.error = L"missing \"expression\"";
        return decoded;
    }
    decoded.request = std::move(request);
    return decoded;
}

std::string encodeEvaluation(const nlohmann::ordered_json& id, const std::wstring& expression,
                             const Evaluation& evaluation) {
    std::string out = "{\"id\": ";
    appendJson(out, id);
    out += ", \"expression\": " + jsonQuoted(expression);
    out += ", \"code\": " + std::to_string(evaluation.code);
    out += ", \"result\": ";
    if (evaluation.vector) {
        out.push_back('[');
        const char* separator = "";
        for (const auto& entry : evaluation.entries) {
            out += separator;
            out += jsonQuoted(entry);
            separator = ", ";
        }
        out.push_back(']');
    } else {
        out += jsonQuoted(evaluation.scalar);
    }
    if (evaluation.code != 0)
        out += std::string(", \"error\": \"") + errorName(evaluation.code) + "\"";
    out.push_back('}');
    return out;
}

std::string encodeBadInput(size_t lineNumber, const std::wstring& reason) {
    return "{\"line\": " + std::to_string(lineNumber) +
           ", \"error\": " + jsonQuoted(L"bad input: " + reason) + "}";
}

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
