#include "Output.h"

#include "TextEncoding.h"

#include <cerrno>

namespace host {

namespace {

int writeEntry(std::FILE* output, std::wstring_view text, char terminator) {
    std::string bytes = toOutputBytes(text);
    bytes.push_back(terminator);
    return writeBytes(output, bytes);
}

} // namespace

int writeBytes(std::FILE* output, std::string& bytes) {
    errno = 0;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), output);
    const int error = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
    bytes.clear();
    return error;
}

int writePlainResult(std::FILE* output, const Evaluation& evaluation, bool nulSeparated) {
    const char terminator = nulSeparated ? '\0' : '\n';
    if (!evaluation.vector)
        return writeEntry(output, evaluation.scalar, terminator);
    std::string bytes;
    bytes.reserve(kOutputChunk + 4096);
    const int count = evaluation.entries.size();
    for (int i = 0; i < count; ++i) {
        appendOutputBytes(bytes, evaluation.entries[i].view());
        bytes.push_back(terminator);
        if (bytes.size() < kOutputChunk)
            continue;
        if (const int error = writeBytes(output, bytes))
            return error;
    }
    return writeBytes(output, bytes);
}

void writeInfo(std::FILE* output, const std::wstring& name, const std::string& version,
               const std::vector<std::wstring>& expressions) {
    writeEntry(output, name + L" " + std::wstring(version.begin(), version.end()), '\n');
    for (const auto& expression : expressions)
        writeEntry(output, expression, '\n');
}

} // namespace host
