// The UTF-8 character reader and readFileContent, in both modes and every reading variant, on a
// file holding the fuzzed bytes.
#include "MemoryFile.h"

#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "TextFileReader.h"

#include "base/LosslessText.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Every character takes at least one byte, so the reader must reach the end within `size` calls.
void readAllCharacters(const uint8_t* data, size_t size) {
    // fmemopen refuses an empty buffer; a one-byte buffer read for zero bytes stands for it.
    static uint8_t empty = 0;
    std::FILE* stream =
        size == 0 ? ::fmemopen(&empty, 1, "rb") : ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (stream == nullptr)
        std::abort();
    if (size == 0)
        std::fgetc(stream);
    size_t characters = 0;
    while (FssPlugin::getNextChar(stream) != EndOfFile)
        if (++characters > size)
            std::abort();
    std::fclose(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::MemoryFile* file = [] {
        std::setlocale(LC_ALL, "C.UTF-8");
        return new fuzzing::MemoryFile;
    }();
    readAllCharacters(data, size);

    file->write(data, size);
    const std::wstring path = base::bytesToWide(file->path().c_str());
    static const wchar_t* const fileTypes[] = {L"utf8", nullptr};
    static const FssPlugin::ReadingVariant variants[] = {FssPlugin::ReadingVariant::ReadFile,
                                                         FssPlugin::ReadingVariant::ReadFileEx,
                                                         FssPlugin::ReadingVariant::PropertyValue};
    for (const wchar_t* fileType : fileTypes)
        for (FssPlugin::ReadingVariant variant : variants) {
            Trace trace(FssPlugin::tracer());
            PluginSDK::String content;
            if (FssPlugin::readFileContent(path.c_str(), fileType, variant, trace, content) != 0)
                std::abort(); // a regular file always opens
            if (content.length() > static_cast<int>(size))
                std::abort(); // no character comes from nothing
        }
    return 0;
}
