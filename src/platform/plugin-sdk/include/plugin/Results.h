/*
 * Declares the host's result texts, compared by content, and path separator.
 */
#pragma once

#include "plugin/Export.h"

PLUGIN_SDK_API extern const wchar_t* const PLUGIN_RESULT_TRUE;
PLUGIN_SDK_API extern const wchar_t* const PLUGIN_RESULT_FALSE;
PLUGIN_SDK_API extern const wchar_t PLUGIN_PATH_SEPARATOR;
