// C-style text helpers. Texts returned by i_wcsdup, i_wcstombs and i_sprintf are allocated
// with malloc and released by the caller with free.
#pragma once

#include "base/Export.h"

#include <cstddef>

BASE_API long i_wcstol(const wchar_t* text, wchar_t** end, int base);
BASE_API wchar_t* i_wcsdup(const wchar_t* text);
BASE_API wchar_t* i_wcstok(wchar_t* text, const wchar_t* separators, wchar_t** state);
// Lossless conversion to the process's multibyte encoding; null for a null text or one that
// cannot be represented.
BASE_API char* i_wcstombs(const wchar_t* text);
BASE_API char* i_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
