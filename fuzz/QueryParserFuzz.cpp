// The query parser on any text (C.UTF-8 bytes to wide text, losslessly); a query that parses is
// then matched against a few records, so its compiled form is exercised too.
#include "query/CharacterDecoder.h"
#include "query/CompiledQuery.h"
#include "query/QueryParser.h"
#include "query/RecordView.h"

#include "base/LosslessText.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    static_cast<void>(ready);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring text = base::bytesToWide(bytes.c_str());

    fsscan::CompiledQuery query;
    fsscan::ParseError error;
    if (!fsscan::parseQuery(text, fsscan::CharacterDecoder::utf8(), query, error)) {
        if (error.position > text.size() || error.expected.empty())
            std::abort(); // an error names where it is and what was expected
        return 0;
    }
    // Names and paths as long as a file system allows: a long text makes a long filter, and
    // matching each of its terms against the whole text would only measure the harness.
    const std::string name = bytes.substr(0, 255);
    const std::string directory = bytes.substr(0, 4095) + "/";
    const fsscan::RecordView records[] = {
        {"hosts", "/etc/", {0, 200, 7, 1, 2, 3}},
        {"", "/", {}},
        {name, directory, {FS_ATTRIBUTE_LINK, UINT64_MAX, UINT32_MAX, INT32_MIN, INT32_MAX, -1}},
    };
    for (const fsscan::RecordView& record : records)
        if (query.names.matches(record.name))
            static_cast<void>(query.filter.accepts(record));
    return 0;
}
