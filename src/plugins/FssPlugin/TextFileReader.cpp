#include "TextFileReader.h"

#include "ExpressionShape.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"

#include "base/HugePages.h"
#include "base/LosslessText.h"
#include "base/TextFile.h"
#include "base/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

namespace FssPlugin {

namespace {

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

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

// What bounds the text: the measured length, unless the file measures 0 and so cannot tell it
// (/proc/sys), when the text runs to the end of what a read gives.
std::optional<uint64_t> boundOf(const base::TextFile& file) {
    return file.length && *file.length > 0 ? file.length : std::nullopt;
}

// Longest piece a decoder may need to see at once: a lead byte FF and its seven continuation
// bytes, or one multibyte character of the locale.
constexpr size_t kLongestCharacter = MB_LEN_MAX > 8 ? MB_LEN_MAX : 8;
constexpr size_t kPieceBytes = 64 * 1024;

// Reads a descriptor piece by piece into one buffer; bytes not yet decoded move to its front.
class ByteStream {
public:
    // `limit`: read no more than this many bytes.
    ByteStream(int descriptor, std::optional<uint64_t> limit)
        : m_Descriptor(descriptor), m_Left(limit),
          m_Buffer(new unsigned char[kPieceBytes + kLongestCharacter]) {}

    // Makes at least `wanted` bytes available unless the end comes first. False on a read error,
    // whose errno error() keeps.
    bool fill(size_t wanted) {
        if (m_Begin > 0) {
            std::memmove(m_Buffer.get(), m_Buffer.get() + m_Begin, m_End - m_Begin);
            m_Offset += m_Begin;
            m_End -= m_Begin;
            m_Begin = 0;
        }
        while (!m_AtEnd && m_End < wanted) {
            size_t room = kPieceBytes + kLongestCharacter - m_End;
            if (m_Left)
                room = static_cast<size_t>(std::min<uint64_t>(room, *m_Left));
            if (room == 0) {
                m_AtEnd = true;
                break;
            }
            const ssize_t got = ::read(m_Descriptor, m_Buffer.get() + m_End, room);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_Error = errno;
                return false;
            }
            if (got == 0)
                m_AtEnd = true;
            m_End += static_cast<size_t>(got);
            if (m_Left)
                *m_Left -= static_cast<uint64_t>(got);
        }
        return true;
    }

    const unsigned char* data() const { return m_Buffer.get() + m_Begin; }
    size_t size() const { return m_End - m_Begin; }
    bool atEnd() const { return m_AtEnd; }
    int error() const { return m_Error; }
    void consume(size_t count) { m_Begin += count; }
    // File offset of data().
    uint64_t offset() const { return m_Offset + m_Begin; }

private:
    int m_Descriptor;
    std::optional<uint64_t> m_Left;
    std::unique_ptr<unsigned char[]> m_Buffer;
    size_t m_Begin = 0;
    size_t m_End = 0;
    uint64_t m_Offset = 0;
    bool m_AtEnd = false;
    int m_Error = 0;
};

// Where and why a text ends before its file does.
enum class EarlyEnd { None, NulByte, CharacterZero, EndOfFileCharacter, CutCharacter };

const char* describe(EarlyEnd end) {
    switch (end) {
    case EarlyEnd::NulByte:
        return "NUL byte";
    case EarlyEnd::CharacterZero:
        return "character 0";
    case EarlyEnd::EndOfFileCharacter:
        return "character 0x1A";
    case EarlyEnd::CutCharacter:
        return "character cut off by the end of the file";
    case EarlyEnd::None:
        break;
    }
    return "";
}

int continuationsOf(unsigned lead) {
    int continuations = 0;
    for (int bit = 6; bit >= 0 && (lead & (1u << bit)) != 0; --bit)
        ++continuations;
    return continuations;
}

// The character of a lead byte with `value` gathered from its continuation bytes, computed in 32
// unsigned bits. Lead bytes FE and FF carry no payload bits, and theirs would lie beyond 32 bits.
wchar_t composeCharacter(unsigned lead, int continuations, std::uint32_t value) {
    const int shift = 6 * continuations;
    if (shift < 32) {
        const std::uint32_t leadBits = lead & ((0x40u >> continuations) - 1u);
        value |= leadBits << shift;
    }
    return static_cast<wchar_t>(value);
}

// Decodes as getNextChar does, a piece at a time. Pieces end where a character would be cut, so
// the caller hands the rest over again with the next bytes.
class Utf8Decoder {
public:
    explicit Utf8Decoder(bool dropsCarriageReturns) : m_DropsCarriageReturns(dropsCarriageReturns) {}

    // Appends the characters of `bytes` to `out` and answers how many bytes it took; stops at the
    // end of the text (end() says why, at byte `used`). `final`: no bytes follow.
    size_t decode(const unsigned char* bytes, size_t size, bool final, std::wstring& out) {
        const size_t start = out.size();
        out.resize(start + size);
        wchar_t* const first = &out[start];
        wchar_t* to = first;
        size_t at = 0;
        while (at < size) {
            if (size - at >= 8 && isPlainAscii(bytes + at)) {
                for (size_t k = 0; k < 8; ++k)
                    to[k] = static_cast<wchar_t>(bytes[at + k]);
                to += 8;
                at += 8;
                continue;
            }
            const unsigned lead = bytes[at];
            const int continuations = lead < 0x80 ? 0 : continuationsOf(lead);
            const size_t length = 1 + static_cast<size_t>(lead < 0x80 ? 0 : continuations);
            if (size - at < length) {
                if (final)
                    m_End = EarlyEnd::CutCharacter;
                break;
            }
            wchar_t c = static_cast<wchar_t>(lead);
            if (lead >= 0x80) {
                std::uint32_t value = 0;
                for (size_t k = 1; k < length; ++k)
                    value = value * 64u + (bytes[at + k] & 0x3Fu);
                c = composeCharacter(lead, continuations, value);
            }
            if (c == EndOfFile || c == L'\0') {
                m_End = c == EndOfFile ? EarlyEnd::EndOfFileCharacter : EarlyEnd::CharacterZero;
                break;
            }
            at += length;
            if (m_DropsCarriageReturns && c == L'\r')
                continue;
            *to++ = c;
        }
        out.resize(start + static_cast<size_t>(to - first));
        return at;
    }

    EarlyEnd end() const { return m_End; }

private:
    // Eight bytes that decode as themselves and end nothing.
    bool isPlainAscii(const unsigned char* bytes) const {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        const auto holds = [word](unsigned char byte) {
            const std::uint64_t marked = word ^ (ones * byte);
            return ((marked - ones) & ~marked & highs) != 0;
        };
        return (word & highs) == 0 && !holds(0) && !holds(static_cast<unsigned char>(EndOfFile)) &&
               !(m_DropsCarriageReturns && holds('\r'));
    }

    bool m_DropsCarriageReturns;
    EarlyEnd m_End = EarlyEnd::None;
};

// The locale's multibyte text, which ends at its first NUL byte.
class NativeDecoder {
public:
    size_t decode(const unsigned char* bytes, size_t size, bool final, std::wstring& out) {
        const auto* nul = static_cast<const unsigned char*>(std::memchr(bytes, 0, size));
        const size_t textBytes = nul != nullptr ? static_cast<size_t>(nul - bytes) : size;
        const std::string_view text(reinterpret_cast<const char*>(bytes), textBytes);
        const size_t used = base::appendBytesAsWide(text, out, m_State, final || nul != nullptr);
        if (nul != nullptr)
            m_End = EarlyEnd::NulByte;
        return used;
    }

    EarlyEnd end() const { return m_End; }

private:
    std::mbstate_t m_State{};
    EarlyEnd m_End = EarlyEnd::None;
};

// LF bytes in the first `limit` bytes up to the first NUL byte, where every text ends: a pass over
// the bytes alone, so a sink can size its lines before they come. Answers 0 on a read error; the
// reading itself then meets and reports it.
size_t countLineFeeds(int descriptor, uint64_t limit) {
    std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
    size_t count = 0;
    uint64_t offset = 0;
    while (offset < limit) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, limit - offset));
        const ssize_t got = ::pread(descriptor, buffer.get(), wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const char* const begin = buffer.get();
        const char* const nul = static_cast<const char*>(std::memchr(begin, 0, static_cast<size_t>(got)));
        const char* const end = nul != nullptr ? nul : begin + got;
        count += static_cast<size_t>(std::count(begin, end, '\n'));
        if (nul != nullptr)
            break;
        offset += static_cast<uint64_t>(got);
    }
    return count;
}

// Decodes the whole text of `input` into the sink; false on a read error.
template <class Decoder>
bool decodeInto(ByteStream& input, Decoder& decoder, ContentSink& sink, Trace& trace) {
    std::wstring& out = sink.text();
    for (;;) {
        if (!input.fill(kLongestCharacter))
            return false;
        const bool final = input.atEnd();
        const size_t used = decoder.decode(input.data(), input.size(), final, out);
        if (decoder.end() != EarlyEnd::None) {
            FSS_TRACE(trace, TRACE_PROGRESS)
                << "Text ends at byte offset " << static_cast<unsigned long>(input.offset() + used) << ": "
                << describe(decoder.end()) << FSS_END;
            return true;
        }
        input.consume(used);
        if (final && input.size() == 0)
            return true;
        sink.take(false);
    }
}

long readText(const char* path, bool utf8, const VariantTraits& traits, Trace& trace, ContentSink& sink) {
    const std::optional<base::TextFile> file = base::openTextFile(path);
    const char* openFailure = utf8 ? traits.utf8OpenFailure : traits.nativeOpenFailure;
    if (!file) {
        if (openFailure != nullptr) {
            FSS_TRACE(trace, TRACE_ERROR) << openFailure;
            if (utf8 && traits.utf8OpenFailureNamesPath)
                trace << path;
            trace << FSS_END;
        }
        return FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE;
    }
    FSS_TRACE(trace, TRACE_PROGRESS) << "File: " << path
                                     << (utf8 ? " opened succesfuly (utf8 mode)"
                                              : " opened succesfuly (native mode)")
                                     << FSS_END;
    const int descriptor = file->descriptor.get();
    if (const auto bound = boundOf(*file)) {
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(*bound, SIZE_MAX));
        sink.expect(bytes, sink.wantsLineCount() ? countLineFeeds(descriptor, *bound) : 0);
    }

    // Native mode reads no more than the measured length: bytes that a growing file adds are not
    // read. Utf8 mode reads to the end, as it would a stream.
    ByteStream input(descriptor, utf8 ? std::nullopt : boundOf(*file));
    bool read = false;
    if (utf8) {
        read = input.fill(sizeof bom);
        if (read && input.size() >= sizeof bom && std::memcmp(input.data(), bom, sizeof bom) == 0)
            input.consume(sizeof bom);
        Utf8Decoder decoder(traits.dropsCarriageReturns);
        read = read && decodeInto(input, decoder, sink, trace);
    } else {
        NativeDecoder decoder;
        read = decodeInto(input, decoder, sink, trace);
    }
    if (!read) {
        FSS_TRACE(trace, TRACE_ERROR) << "Error reading the file (errno " << input.error() << ")" << FSS_END;
        return FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE;
    }
    return 0;
}

// Leaves the sink as an empty content would: nothing taken, and the last call made.
void answerEmpty(ContentSink& sink) {
    sink.restart();
    std::wstring().swap(sink.text());
    sink.take(true);
}

// The sink that keeps the whole text.
class WholeText final : public ContentSink {
public:
    void expect(size_t bytes, size_t lineFeeds) override {
        ContentSink::expect(bytes, lineFeeds);
        base::adviseHugePages(m_Text.data(), m_Text.capacity() * sizeof(wchar_t));
    }
    void take(bool) override {}
};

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
            if (m_Cursor == nullptr) {
                std::basic_string<Char>().swap(m_Copy);
                return nullptr;
            }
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

ContentSink::~ContentSink() = default;

bool ContentSink::wantsLineCount() const { return false; }

void ContentSink::expect(size_t bytes, size_t) {
    // Room for the whole text, so that a text that grows is never moved: pages that it does not
    // reach are never touched and cost no memory. A hint: a file whose text ends early (a sparse
    // file of zeros) must not fail on it.
    try {
        m_Text.reserve(bytes);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

void ContentSink::restart() { m_Text.clear(); }

long answerOutOfMemory(Trace& trace) {
    // The message itself needs a little memory; without it the code alone must do.
    try {
        FSS_TRACE(trace, TRACE_ERROR) << "Not enough memory to read the file" << FSS_END;
    } catch (const std::bad_alloc&) {
    }
    return FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE;
}

long readFileText(const wchar_t* path, const wchar_t* fileType, ReadingVariant variant, Trace& trace,
                  ContentSink& sink) {
    long code = 0;
    try {
        std::unique_ptr<char, FreeDeleter> narrowPath(i_wcstombs(path));
        if (!narrowPath) {
            FSS_TRACE(trace, TRACE_ERROR) << "Path is NULL" << FSS_END;
        } else {
            const bool utf8 = fileType != nullptr && std::wcscmp(fileType, L"utf8") == 0;
            code = readText(narrowPath.get(), utf8, traitsOf(variant), trace, sink);
        }
        if (code == 0) {
            sink.take(true);
            return 0;
        }
    } catch (const std::bad_alloc&) {
        code = answerOutOfMemory(trace);
    } catch (const std::length_error&) {
        code = answerOutOfMemory(trace);
    }
    try {
        answerEmpty(sink);
    } catch (const std::bad_alloc&) {
        // Nothing more can be shaped; the code says that the file was not read.
    }
    return code;
}

long readFileContent(const wchar_t* path, const wchar_t* fileType, ReadingVariant variant, Trace& trace,
                     PluginSDK::String& content) {
    WholeText sink;
    const long code = readFileText(path, fileType, variant, trace, sink);
    content = PluginSDK::String(std::move(sink.text()));
    return code;
}

wchar_t getNextChar(std::FILE* file) {
    if (file == nullptr)
        return 0;
    const int lead = std::fgetc(file);
    if (lead == EOF)
        return EndOfFile;
    if (lead < 0x80)
        return static_cast<wchar_t>(lead);
    const int continuations = continuationsOf(static_cast<unsigned>(lead));
    std::uint32_t value = 0;
    for (int i = 0; i < continuations; ++i) {
        const int byte = std::fgetc(file);
        if (byte == EOF)
            return EndOfFile;
        value = value * 64u + (static_cast<std::uint32_t>(byte) & 0x3Fu);
    }
    return composeCharacter(static_cast<unsigned>(lead), continuations, value);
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
    const long missing = checkRequiredProperties(
        expression, trace,
        {{FSS_PLUGIN_PROPERTY_PATH, "unspecified path", FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH}});
    if (missing != 0)
        return missing;
    const wchar_t* trim = expression.getProperty(FSS_PLUGIN_PROPERTY_TRIM);
    if (trim != nullptr && !isBooleanText(trim)) {
        FSS_TRACE(trace, TRACE_ERROR) << "invalid \"trim\" attribute value: " << trim << FSS_END;
        return FSS_PLUGIN_ERROR_WRONG_PROPERTY_VALUE;
    }
    return 0;
}

bool isTrimOff(const wchar_t* trim) { return trim != nullptr && std::wcscmp(trim, L"false") == 0; }

} // namespace FssPlugin
