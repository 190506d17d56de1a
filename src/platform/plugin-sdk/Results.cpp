/*
 * Defines the result texts and path separator shared with plug-ins.
 */
#include "plugin/Results.h"

const wchar_t* const PLUGIN_RESULT_TRUE = L"true";
const wchar_t* const PLUGIN_RESULT_FALSE = L"false";
const wchar_t PLUGIN_PATH_SEPARATOR = L'/';
