// Reading of text files for the content expressions (ReadFile, ReadFileEx, PropertyValue), the
// UTF-8 character decoder behind utf8 mode, and the token splitter of ReadFileEx.
//
// A reading converts the path losslessly, opens the file without blocking and refuses anything
// that is not a regular file (FIFOs, sockets, devices, directories), so a path can never stall or
// flood the host's thread. Every message goes to the caller's own trace scope.
#pragma once

#include "base/Trace.h"
#include "plugin/Expression.h"
#include "plugin/String.h"

#include <cstdio>

namespace FssPlugin {

// What differs between the three content expressions: carriage returns in utf8 mode and the texts
// of the open-failure messages.
enum class ReadingVariant { ReadFile, ReadFileEx, PropertyValue };

// Reads the file `path` into `content` (emptied first): utf8 mode when `fileType` is exactly
// "utf8", native (locale multibyte) mode otherwise, `fileType` null included. Answers 0, or
// FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE when the file cannot be opened as a regular file; a path
// that cannot be converted gives 0 and an empty content.
long readFileContent(const wchar_t* path, const wchar_t* fileType, ReadingVariant variant, Trace& trace,
                     PluginSDK::String& content);

// The next UTF-8 character of the stream, or EndOfFile at the end of input (also inside a
// sequence). Malformed input is decoded as it comes, never rejected; a null stream gives 0.
wchar_t getNextChar(std::FILE* file);

// Splits a text at `separator`: a call with a text starts a split of a private copy of it, a call
// with null goes on with the current split. Answers the token `index` places on (a negative
// index acts as 0), or null after the last token. A separator of 0 answers the whole rest.
// The answer lives until the calling thread starts its next split; each thread splits on its own.
const wchar_t* gettoken(wchar_t* text, wchar_t separator, int index);
const char* gettoken(char* text, char separator, int index);

// The checks shared by ReadFile and ReadFileEx: `path` set, `trim` absent or the host's true or
// false string. Writes the failed check's message into a scope of its own.
long validatePathAndTrim(const PluginSDK::Expression& expression);

// True when `trim` is the literal "false", the only value that turns trimming off.
bool isTrimOff(const wchar_t* trim);

} // namespace FssPlugin
