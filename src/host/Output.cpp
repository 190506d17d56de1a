#include "Output.h"

#include "TextEncoding.h"

namespace host {

namespace {

void writeEntry(std::FILE* output, const std::wstring& text, char terminator) {
    const std::string bytes = toOutputBytes(text);
    std::fwrite(bytes.data(), 1, bytes.size(), output);
    std::fputc(terminator, output);
}

} // namespace

void writePlainResult(std::FILE* output, const Evaluation& evaluation, bool nulSeparated) {
    const char terminator = nulSeparated ? '\0' : '\n';
    if (!evaluation.vector) {
        writeEntry(output, evaluation.scalar, terminator);
        return;
    }
    for (const auto& entry : evaluation.entries)
        writeEntry(output, entry, terminator);
}

void writeInfo(std::FILE* output, const std::wstring& name, const std::string& version,
               const std::vector<std::wstring>& expressions) {
    writeEntry(output, name + L" " + std::wstring(version.begin(), version.end()), '\n');
    for (const auto& expression : expressions)
        writeEntry(output, expression, '\n');
}

} // namespace host
