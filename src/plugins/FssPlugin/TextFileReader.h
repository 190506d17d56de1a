// Reading of text files for the content expressions (ReadFile, ReadFileEx, PropertyValue), the
// UTF-8 character decoder behind utf8 mode, and the token splitter gettoken.
//
// A reading converts the path losslessly, opens the file without blocking and refuses anything
// that is not a text at rest: FIFOs, sockets, devices, directories, and regular files that
// behave as a stream or a queue (the kernel log), whose reads would wait or take data from whoever
// collects them. The bytes go through one small buffer and are decoded piece by piece into a sink, so a
// caller that shapes lines or searches them never holds the whole text, and one that keeps it
// holds it once. Every message goes to the caller's own trace scope.
#pragma once

#include "FssPluginConstants.h"
#include "PluginTrace.h"

#include "base/Trace.h"
#include "plugin/Expression.h"
#include "plugin/Results.h"
#include "plugin/String.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace FssPlugin {

// What differs between the three content expressions: carriage returns in utf8 mode and the texts
// of the open-failure messages.
enum class ReadingVariant { ReadFile, ReadFileEx, PropertyValue };

// Receives the content of a reading as it is decoded.
class ContentSink {
public:
    ContentSink() = default;
    ContentSink(const ContentSink&) = delete;
    ContentSink& operator=(const ContentSink&) = delete;
    virtual ~ContentSink();

    // The reader appends the decoded characters here; `take` may remove those it has used.
    std::wstring& text() { return m_Text; }

    // Whether `expect` wants the file's LF bytes counted first (a pass over the bytes alone).
    virtual bool wantsLineCount() const;
    // Called before the text, when the file measures its length: the content has at most
    // `bytes` characters, and about `lineFeeds` + 1 lines when they were counted. A hint only;
    // text() gets room for `bytes` characters.
    virtual void expect(size_t bytes, size_t lineFeeds);
    // Called after each decoded piece, and once more with `last` when the content is complete,
    // also when it is empty because the reading failed.
    virtual void take(bool last) = 0;
    // A reading that fails after some of the text answers as if the content were empty: the
    // sink forgets what it has taken.
    virtual void restart();

protected:
    std::wstring m_Text;
};

// Reads the file `path` into `sink`: utf8 mode when `fileType` is exactly "utf8", native (locale
// multibyte) mode otherwise, `fileType` null included. Answers 0, or
// FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE when the file cannot be opened as a text file, a read
// fails or memory runs out, each with a level-1 message (an open failure as the variant says).
// A path that cannot be converted gives 0 and an empty content.
long readFileText(const wchar_t* path, const wchar_t* fileType, ReadingVariant variant, Trace& trace,
                  ContentSink& sink);

// Writes the level-1 message of a failed allocation and answers
// FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE, the code of a file that cannot be read.
long answerOutOfMemory(Trace& trace);

// readFileText into one string: `content` receives the whole text, and is empty on a failure.
long readFileContent(const wchar_t* path, const wchar_t* fileType, ReadingVariant variant, Trace& trace,
                     PluginSDK::String& content);

// The next UTF-8 character of the stream, or EndOfFile at the end of input (also inside a
// sequence). Malformed input is decoded as it comes, never rejected; a null stream gives 0.
wchar_t getNextChar(std::FILE* file);

// Splits a text at `separator`: a call with a text starts a split of a private copy of it, a call
// with null goes on with the current split. Answers the token `index` places on (a negative
// index acts as 0), or null after the last token. A separator of 0 answers the whole rest.
// The answer lives until the calling thread starts its next split; each thread splits on its own.
// The working copy is released when a split answers null, so no text outlives its split.
const wchar_t* gettoken(wchar_t* text, wchar_t separator, int index);
const char* gettoken(char* text, char separator, int index);

// The checks shared by ReadFile and ReadFileEx: `path` set, `trim` absent or the host's true or
// false string. Writes the failed check's message into a scope of its own.
long validatePathAndTrim(const PluginSDK::Expression& expression);

// The validation step of the content expressions' result operations: the code of the
// expression's validateProperties, written after as "Properties are incorrect" when it failed.
template <class ContentExpression> long validateForResult(ContentExpression& expression, Trace& trace) {
    const long invalid = expression.validateProperties();
    if (invalid != 0)
        FSS_TRACE(trace, TRACE_ERROR) << "Properties are incorrect" << FSS_END;
    return invalid;
}

// True when `trim` is the literal "false", the only value that turns trimming off.
bool isTrimOff(const wchar_t* trim);

// The properties of ReadFile and ReadFileEx, read once validatePathAndTrim has passed.
struct ContentProperties {
    const wchar_t* path;
    bool trimOff;
    // Null: native mode.
    const wchar_t* fileType;
};

// Reads them with the expression's own getOptionalProperty and their defaults.
template <class ContentExpression> ContentProperties contentProperties(ContentExpression& expression) {
    return ContentProperties{
        expression.getProperty(FSS_PLUGIN_PROPERTY_PATH),
        isTrimOff(expression.getOptionalProperty(FSS_PLUGIN_PROPERTY_TRIM, PLUGIN_RESULT_TRUE)),
        expression.getOptionalProperty(FSS_PLUGIN_PROPERTY_FILETYPE, nullptr)};
}

} // namespace FssPlugin
