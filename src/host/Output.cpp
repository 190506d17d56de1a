#include "Output.h"

#include "TextEncoding.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace host {

namespace {

int writeEntry(std::FILE* output, std::wstring_view text, char terminator) {
    std::string bytes = toOutputBytes(text);
    bytes.push_back(terminator);
    return writeBytes(output, bytes);
}

int writeAll(std::FILE* output, const char* bytes, size_t count) {
    if (count == 0)
        return 0;
    errno = 0;
    const size_t written = std::fwrite(bytes, 1, count, output);
    return written == count ? 0 : (errno != 0 ? errno : EIO);
}

} // namespace

int writeBytes(std::FILE* output, std::string& bytes) {
    const int error = writeAll(output, bytes.data(), bytes.size());
    bytes.clear();
    return error;
}

int writePlainResult(std::FILE* output, const Evaluation& evaluation, bool nulSeparated) {
    const char terminator = nulSeparated ? '\0' : '\n';
    if (!evaluation.vector)
        return writeEntry(output, evaluation.scalar, terminator);
    // ASCII entries are narrowed straight into the buffer, which is never cleared ahead; others
    // (and an entry longer than the buffer) are converted on their own and copied in.
    const std::unique_ptr<char[]> buffer(new char[kOutputChunk]);
    size_t used = 0;
    std::string converted;
    const int count = evaluation.entries.size();
    for (int i = 0; i < count; ++i) {
        const std::wstring_view text = evaluation.entries[i].view();
        if (text.size() >= kOutputChunk - used) {
            if (const int error = writeAll(output, buffer.get(), used))
                return error;
            used = 0;
        }
        if (text.size() < kOutputChunk - used && narrowAscii(text, buffer.get() + used)) {
            used += text.size();
            buffer[used++] = terminator;
            continue;
        }
        converted.clear();
        appendOutputBytes(converted, text);
        converted.push_back(terminator);
        if (converted.size() > kOutputChunk - used) {
            if (const int error = writeAll(output, buffer.get(), used))
                return error;
            used = 0;
        }
        if (converted.size() > kOutputChunk) {
            if (const int error = writeAll(output, converted.data(), converted.size()))
                return error;
            continue;
        }
        std::memcpy(buffer.get() + used, converted.data(), converted.size());
        used += converted.size();
    }
    return writeAll(output, buffer.get(), used);
}

void writeInfo(std::FILE* output, const std::wstring& name, const std::string& version,
               const std::vector<std::wstring>& expressions) {
    writeEntry(output, name + L" " + std::wstring(version.begin(), version.end()), '\n');
    for (const auto& expression : expressions)
        writeEntry(output, expression, '\n');
}

} // namespace host
