// Every name and number that more than one source file of the plug-in shares.
#pragma once

#include "fs/DriveType.h"

// Error codes. Success is 0.
constexpr long FSS_PLUGIN_ERROR_UNSPECIFIED_NAME = -12000;
// FindFilePath does not return this code, since it puts the default root path in place of a
// missing one.
constexpr long FSS_PLUGIN_ERROR_UNSPECIFIED_ROOT_PATH = -12001;
// FindFilePath and FindFilePathEx test this after the name, so a call with both mistakes reports
// the name error.
constexpr long FSS_PLUGIN_ERROR_INVALID_RECURSIVE = -12002;
constexpr long FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD = -12003;
constexpr long FSS_PLUGIN_ERROR_UNSPECIFIED_VALUE = -12004;
constexpr long FSS_PLUGIN_ERROR_UNSUPPORTED_FIELD = -12005;
constexpr long FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH = -12006;
// Distinct from FSS_PLUGIN_ERROR_OPENING_FILE (-12015) despite the similar name. The callers see
// the number, so the two are not interchangeable.
constexpr long FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE = -12007;
// Returned by FindFilePathEx when "name" and a non-empty "names" list are both given.
constexpr long FSS_PLUGIN_ERROR_WRONG_PROPERTY_VALUE = -12008;
constexpr long FSS_PLUGIN_ERROR_UNSPECIFIED_PROP_NAME = -12009;
// The numbering has gaps: -12010 and -12016 to -12019 have no constant here. Existing codes must
// keep their values, because they are returned to the caller as plain numbers.
constexpr long FSS_PLUGIN_ERROR_UNABLE_TO_LOAD_FSS_PROVIDER = -12011;
constexpr long FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY = -12012;
constexpr long FSS_PLUGIN_ERROR_FSS_QUERY_TIMEDOUT = -12013;
constexpr long FSS_PLUGIN_ERROR_FSS_PROVIDER_NOT_INITED = -12014;
constexpr long FSS_PLUGIN_ERROR_OPENING_FILE = -12015;
constexpr long FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET = -12020;
constexpr long FSS_PLUGIN_ERROR_TARGET_IS_EMPTY = -12021;
constexpr long FSS_PLUGIN_ERROR_DESCRIPTION_IS_EMPTY = -12022;

// Plug-in name (also the name of its configuration section) and configuration keys.
extern const wchar_t* const FSS_PLUGIN_NAME;
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_MAX_DATA_AGE;
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_MAX_QUERY_TIME;
// The configured list behind the expression property "includeDirectories", which is plural.
// FindFilePathEx reads the setting only when that property is absent.
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_INCLUDE_DIRECTORY;
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_EXCLUDE_DIRECTORY;
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_INCLUDE_FILE_SYSTEM;
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_EXCLUDE_FILE_SYSTEM;
// The one key whose value is checked when it is set; the other accepted keys take any text.
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_PROVIDER;
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_FILTER;
// A search can leave this setting out through SearchRequest::applyAssumeAutoFS, as FindFilePathEx
// does.
extern const wchar_t* const FSS_PLUGIN_CONFIGURATION_ASSUMEAUTOFS;

// Expression names.
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_FINDFILEPATH;
// A new expression takes four edits: a declaration here, its text in the source file, a row in the
// factory table and an entry in the registration list. Without the row the name can be announced
// but not created.
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_FILEINFOMATCH;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_FINDFILEPATHEX;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTLIST;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTEXIST;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTTARGETLIST;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTINFO;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_READFILE;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_READFILEEX;
extern const wchar_t* const FSS_PLUGIN_EXPRESSION_PROPERTYVALUE;

// Property names.
extern const wchar_t* const FSS_PLUGIN_PROPERTY_NAME;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_NAMES;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_ROOT_PATH;
// Validated before it is read as a flag, so a bad text ends the evaluation with
// FSS_PLUGIN_ERROR_INVALID_RECURSIVE instead of being taken for one of the two values.
extern const wchar_t* const FSS_PLUGIN_PROPERTY_RECURSIVE;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_VALUE;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_VALUES;
// A present text replaces the configured filter entirely; the two are not combined.
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FILTER;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_INCLUDE_DIRECTORIES;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_EXCLUDE_DIRECTORIES;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FILE_NAME;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_ABSOLUTE_PATH;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_PATH;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_TRIM;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_PROPERTYNAME;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FILETYPE;

// Field names.
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_SIZE;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_INODE;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_CTIME;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_ATIME;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_MTIME;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_TARGET;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_DESCRIPTION;

// Values of the assumeAutoFS setting.
extern const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_NONE;
// setProperty stores this setting without comparing it with these texts, so code that reads it can
// meet other values.
extern const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_LOCAL;
extern const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_REMOTE;
extern const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_OTHER;

// Scanner provider names.
extern const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_MONITOR;
// Must stay equal to the narrow ProviderRemoteCache below, which names the same provider.
extern const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_REMOTE_CACHE;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_STANDARD;
extern const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_CACHE;

// Separator between the entries of a list-valued property.
constexpr wchar_t FSS_PLUGIN_UNICODE_PRIVATE_USE_1 = 0x91;
// Ends the text in utf8 mode; also what the character reader answers at the end of input.
constexpr wchar_t EndOfFile = 0x1A;
// UTF-8 byte-order mark.
extern const unsigned char bom[3];

// Declared as a pointer, so sizeof gives the pointer's size and equality has to be tested on the
// text, not on the address.
extern const wchar_t* const FSS_DEFAULT_ROOT_PATH;

namespace FssPlugin {

// Scanner configuration keys, narrow.
extern const char* const ConfigFsScanner;
// Has the same text as the wide FSS_PLUGIN_CONFIGURATION_PROVIDER, but is a separate constant for
// narrow-character lookups.
extern const char* const ConfigFsScannerProvider;
// Its text is one of the three provider names that setProperty accepts.
extern const char* const ConfigFsScannerProvider_Default;
extern const char* const ConfigFsScannerExcludeFSTypeCheckedDrives;
extern const char* const ConfigFsScannerExcludeFSTypeCheckedDrives_Default;

// Narrow provider names compared when a provider is set up.
extern const char* const ProviderStandard;
// There is no narrow constant of its own for the cache provider; that text appears in narrow form
// only as the default above.
extern const char* const ProviderRemoteCache;

} // namespace FssPlugin
