/*
 * Thin wrappers over the C library that add null handling and hand back malloc memory, so that
 * callers can release it with free.
 */
#include "base/TextHelpers.h"

#include "base/LosslessText.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

long i_wcstol(const wchar_t* text, wchar_t** end, int base) {
    if (text == nullptr) {
        // The end pointer is set even here, so a caller that inspects it never reads an unset
        // value.
        if (end != nullptr)
            *end = nullptr;
        return 0;
    }
    return std::wcstol(text, end, base);
}

wchar_t* i_wcsdup(const wchar_t* text) {
    if (text == nullptr)
        return nullptr;
    const size_t length = std::wcslen(text);
    // One extra element holds the terminator, which the copy below takes along: "ab" needs 3.
    auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (copy != nullptr)
        std::wmemcpy(copy, text, length + 1);
    return copy;
}

wchar_t* i_wcstok(wchar_t* text, const wchar_t* separators, wchar_t** state) {
    return std::wcstok(text, separators, state);
}

char* i_wcstombs(const wchar_t* text) {
    if (text == nullptr)
        return nullptr;
    const auto bytes = base::wideToBytes(text);
    if (!bytes)
        return nullptr;
    auto* copy = static_cast<char*>(std::malloc(bytes->size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, bytes->c_str(), bytes->size() + 1);
    return copy;
}

char* i_sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* result = nullptr;
    // vasprintf leaves the pointer undefined on failure, so it is reset and the caller gets null.
    if (vasprintf(&result, format, args) < 0)
        result = nullptr;
    va_end(args);
    return result;
}
