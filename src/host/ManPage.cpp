/*
 * Fills a man page template with sections made from the same tables that describe the expressions,
 * settings and filter language elsewhere in the host. The template is read line by line, and a
 * line that is exactly a marker is replaced by the output of its section function. Those functions
 * pass table text through small roff helpers, which escape it and set fonts, so raw table text
 * should not be written to the page directly.
 */
#include "ManPage.h"

#include "FilterLanguage.h"
#include "PropertyTable.h"
#include "TextEncoding.h"

#include <cstring>
#include <sstream>

namespace host {

namespace {

// Text as roff reads it: a backslash is printed as itself, a hyphen as a minus sign where it
// could be an option, and a line cannot begin a request.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out.push_back(c);
    }
    // Only the start of the text is guarded. In a text of several lines, such as the filter
    // introduction, no later line may begin with a period or an apostrophe.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// The tables hold phrases; the page writes them as sentences.
std::string sentence(const std::string& text) {
    // Escaping comes first; a text that then starts with a backslash is left alone, since only a
    // letter from a to z is raised.
    std::string out = roff(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The font codes are added outside roff(), which would otherwise escape their backslashes and
// print them.
std::string bold(const std::string& text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + roff(text) + "\\fR"; }

// A kind in capitals is a placeholder; a set of words is written as they are typed.
std::string acceptsText(const char* accepts) {
    return std::strchr(accepts, '|') != nullptr ? bold(accepts) : italic(accepts);
}

void writeProperties(std::ostringstream& out, const std::vector<PropertyInfo>& properties, const char* joiner,
                     const char* listText) {
    for (const auto& property : properties) {
        // The line after .TP becomes the tag and the next one the indented body, so the name and
        // its value must stay on one line.
        out << ".TP\n"
            << bold(toOutputBytes(property.name)) << joiner << acceptsText(property.accepts) << "\n"
            << sentence(property.meaning) << ". Default: " << roff(property.defaultText) << ".";
        if (property.list)
            out << " " << listText;
        // A null pointer means that there is nothing to say about other values, and the sentence
        // is left out.
        if (property.otherwise != nullptr)
            out << " Another value: " << roff(property.otherwise) << ".";
        out << "\n";
    }
}

std::string expressions() {
    std::ostringstream out;
    for (const auto& expression : expressionTable()) {
        out << ".SS " << toOutputBytes(expression.name) << "\n" << sentence(expression.summary) << ".\n";
        writeProperties(out, expression.properties, "=",
                        "A list: repeat the property, or give a JSON list in a batch.");
        // The example is set between .nf and .fi so that roff keeps its line breaks instead of
        // filling it as a paragraph.
        out << ".PP\nExample:\n.RS\n.nf\n" << roff(expression.example) << "\n.fi\n.RE\n";
    }
    return out.str();
}

std::string filter() {
    std::ostringstream out;
    out << roff(filterIntroduction()) << "\n";
    for (const auto& item : filterItems())
        out << ".TP\n" << bold(item.term) << "\n" << sentence(item.text) << ".\n";
    out << ".PP\nExamples:\n";
    for (const auto& example : filterExamples())
        out << ".TP\n" << bold(example.term) << "\n" << sentence(example.text) << ".\n";
    return out.str();
}

std::string settings() {
    std::ostringstream out;
    writeProperties(out, settingTable(), " = ", "A list: repeat the key.");
    return out.str();
}

std::string scannerKeys() {
    std::ostringstream out;
    writeProperties(out, scannerKeyTable(), " = ", "A list: repeat the key.");
    return out.str();
}

} // namespace

std::string renderManPage(const std::string& templateText) {
    // The bodies are function pointers, so a section is built only when its marker turns up; a
    // marker absent from the template leaves its section out without an error.
    const struct {
        const char* marker;
        std::string (*body)();
    } sections[] = {
        {"%%EXPRESSIONS%%", expressions},
        {"%%FILTER%%", filter},
        {"%%SETTINGS%%", settings},
        {"%%SCANNER_KEYS%%", scannerKeys},
    };
    std::istringstream lines(templateText);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        bool replaced = false;
        for (const auto& section : sections) {
            // The whole line must match: a marker with a space beside it, or within a sentence, is
            // copied as ordinary text.
            if (line == section.marker) {
                out += section.body();
                replaced = true;
            }
        }
        // getline drops the newline, so it is put back here; the last line gets one even if the
        // template had none.
        if (!replaced)
            out += line + "\n";
    }
    return out;
}

} // namespace host
