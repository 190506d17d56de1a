// The batch request decoder on any line. A line that decodes is answered through the JSON
// encoder, whose output must read back as JSON; a line that does not has a reason.
#include "JsonCodec.h"
#include "JsonReader.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    static_cast<void>(ready);
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const host::DecodedRequest decoded = host::decodeRequest(line, 1);
    if (!decoded.request) {
        if (decoded.error.empty())
            std::abort();
        return 0;
    }
    host::Evaluation evaluation;
    evaluation.vector = true;
    for (const auto& property : decoded.request->properties)
        evaluation.entries.addString(std::wstring_view(property.second));
    const std::string answer =
        host::encodeEvaluation(decoded.request->id, decoded.request->expression, evaluation);
    host::JsonValue reread;
    host::JsonError error;
    if (!host::readJson(answer, reread, error) || reread.kind != host::JsonValue::Kind::Object)
        std::abort(); // the answer to a good line is one JSON object
    return 0;
}
