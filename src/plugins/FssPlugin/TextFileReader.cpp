#include "TextFileReader.h"

#include "ExpressionShape.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"

#include "base/String.h"
#include "base/TextHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FssPlugin {

namespace {

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct VariantTraits {
    bool dropsCarriageReturns;
    // Null: an open failure in utf8 mode writes nothing.
    const char* utf8OpenFailure;
    bool utf8OpenFailureNamesPath;
    const char* nativeOpenFailure;
};

const VariantTraits& traitsOf(ReadingVariant variant) {
    static const VariantTraits readFile{true, "Problem opening the file: ", true, "Error opening file"};
    static const VariantTraits readFileEx{false, "Error opening the file", false, "Error opening the file"};
    static const VariantTraits propertyValue{false, nullptr, false, "Error opening file"};
    switch (variant) {
    case ReadingVariant::ReadFile:
        return readFile;
    case ReadingVariant::ReadFileEx:
        return readFileEx;
    case ReadingVariant::PropertyValue:
        break;
    }
    return propertyValue;
}

bool isRegularFile(const struct stat& status) { return S_ISREG(status.st_mode); }

// Null unless `path` names a regular file, also through links. The type is checked before the
// open, so no device is ever opened (opening one can have effects of its own), and again on the
// open descriptor, so a swap between the two checks cannot slip a FIFO or device in.
std::FILE* openRegularFile(const char* path, const char* mode) {
    struct stat status {};
    if (::stat(path, &status) != 0 || !isRegularFile(status))
        return nullptr;
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    if (::fstat(descriptor, &status) != 0 || !isRegularFile(status)) {
        ::close(descriptor);
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, mode);
    if (file == nullptr)
        ::close(descriptor);
    return file;
}

long readUtf8(const char* path, const VariantTraits& traits, Trace& trace, PluginSDK::String& content) {
    File file(openRegularFile(path, "rb"));
    if (!file) {
        if (traits.utf8OpenFailure != nullptr) {
            FSS_TRACE(trace, TRACE_ERROR) << traits.utf8OpenFailure;
            if (traits.utf8OpenFailureNamesPath)
                trace << path;
            trace << FSS_END;
        }
        return FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE;
    }
    FSS_TRACE(trace, TRACE_PROGRESS) << "File: " << path << " opened succesfuly (utf8 mode)" << FSS_END;

    unsigned char mark[sizeof bom] = {};
    const size_t markLength = std::fread(mark, 1, sizeof mark, file.get());
    if (markLength != sizeof bom || std::memcmp(mark, bom, sizeof bom) != 0)
        std::rewind(file.get());

    String text;
    for (;;) {
        const wchar_t c = getNextChar(file.get());
        if (c == EndOfFile)
            break;
        if (traits.dropsCarriageReturns && c == L'\r')
            continue;
        text.concat(c);
    }
    content = text.c_str();
    return 0;
}

// The byte length found by seeking to the end, or 0 when the file cannot tell it. Files that
// generate their text on reading (/proc, /sys) measure 0 or cannot seek to their end.
long measuredLength(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long length = std::ftell(file);
    return length < 0 ? 0 : length;
}

std::string readToEnd(std::FILE* file) {
    std::string bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    return bytes;
}

long readNative(const char* path, const VariantTraits& traits, Trace& trace, PluginSDK::String& content) {
    long length = 0;
    {
        // This open only measures; the text is read through a second one.
        File probe(openRegularFile(path, "rb"));
        if (!probe) {
            FSS_TRACE(trace, TRACE_ERROR) << traits.nativeOpenFailure << FSS_END;
            return FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE;
        }
        FSS_TRACE(trace, TRACE_PROGRESS) << "File: " << path << " opened succesfuly (native mode)" << FSS_END;
        length = measuredLength(probe.get());
    }
    File file(openRegularFile(path, "r"));
    if (!file) {
        FSS_TRACE(trace, TRACE_ERROR) << traits.nativeOpenFailure << FSS_END;
        return FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE;
    }
    if (length == 0) {
        content = readToEnd(file.get()).c_str();
        return 0;
    }
    // Zero-filled one byte past the length: a file that shrank leaves zeros behind its bytes, one
    // that grew is cut at the measured length, and the text always ends.
    const size_t size = static_cast<size_t>(length);
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(size + 1, 1)));
    if (buffer) {
        static_cast<void>(std::fread(buffer.get(), 1, size, file.get()));
        content = buffer.get();
    }
    return 0;
}

template <class Char> class Splitter {
public:
    const Char* next(Char* text, Char separator, int index) {
        if (text != nullptr) {
            // Built apart first: `text` may point into the current working copy.
            std::basic_string<Char> fresh(text);
            m_Copy.swap(fresh);
            m_Cursor = m_Copy.data();
        }
        if (separator == Char(0)) {
            Char* rest = m_Cursor;
            m_Cursor = nullptr;
            return index <= 0 ? rest : nullptr;
        }
        Char* const end = m_Copy.data() + m_Copy.size();
        for (;;) {
            if (m_Cursor == nullptr)
                return nullptr;
            Char* const token = m_Cursor;
            Char* const found = std::find(token, end, separator);
            if (found != end) {
                *found = Char(0);
                m_Cursor = found + 1;
            } else {
                m_Cursor = nullptr;
            }
            if (index <= 0)
                return token;
            --index;
        }
    }

private:
    std::basic_string<Char> m_Copy;
    // Into m_Copy; null when no split is under way or the last token has been answered.
    Char* m_Cursor = nullptr;
};

} // namespace

long readFileContent(const wchar_t* path, const wchar_t* fileType, ReadingVariant variant, Trace& trace,
                     PluginSDK::String& content) {
    content = L"";
    std::unique_ptr<char, FreeDeleter> narrowPath(i_wcstombs(path));
    if (!narrowPath) {
        FSS_TRACE(trace, TRACE_ERROR) << "Path is NULL" << FSS_END;
        return 0;
    }
    const VariantTraits& traits = traitsOf(variant);
    const bool utf8 = fileType != nullptr && std::wcscmp(fileType, L"utf8") == 0;
    return utf8 ? readUtf8(narrowPath.get(), traits, trace, content)
                : readNative(narrowPath.get(), traits, trace, content);
}

wchar_t getNextChar(std::FILE* file) {
    if (file == nullptr)
        return 0;
    const int lead = std::fgetc(file);
    if (lead == EOF)
        return EndOfFile;
    if (lead < 0x80)
        return static_cast<wchar_t>(lead);

    int continuations = 0;
    for (int bit = 6; bit >= 0 && (lead & (1 << bit)) != 0; --bit)
        ++continuations;

    std::uint32_t value = 0;
    for (int i = 0; i < continuations; ++i) {
        const int byte = std::fgetc(file);
        if (byte == EOF)
            return EndOfFile;
        value = value * 64u + (static_cast<std::uint32_t>(byte) & 0x3Fu);
    }
    // Lead bytes FE and FF carry no payload bits, and theirs would lie beyond 32 bits anyway.
    const int shift = 6 * continuations;
    if (shift < 32) {
        const std::uint32_t leadBits = static_cast<std::uint32_t>(lead) & ((0x40u >> continuations) - 1u);
        value |= leadBits << shift;
    }
    return static_cast<wchar_t>(value);
}

const wchar_t* gettoken(wchar_t* text, wchar_t separator, int index) {
    thread_local Splitter<wchar_t> splitter;
    return splitter.next(text, separator, index);
}

const char* gettoken(char* text, char separator, int index) {
    thread_local Splitter<char> splitter;
    return splitter.next(text, separator, index);
}

long validatePathAndTrim(const PluginSDK::Expression& expression) {
    Trace trace(tracer());
    if (expression.getProperty(FSS_PLUGIN_PROPERTY_PATH) == nullptr) {
        FSS_TRACE(trace, TRACE_ERROR) << "unspecified path" << FSS_END;
        return FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH;
    }
    const wchar_t* trim = expression.getProperty(FSS_PLUGIN_PROPERTY_TRIM);
    if (trim != nullptr && !isBooleanText(trim)) {
        FSS_TRACE(trace, TRACE_ERROR) << "invalid \"trim\" attribute value: " << trim << FSS_END;
        return FSS_PLUGIN_ERROR_WRONG_PROPERTY_VALUE;
    }
    return 0;
}

bool isTrimOff(const wchar_t* trim) { return trim != nullptr && std::wcscmp(trim, L"false") == 0; }

} // namespace FssPlugin
