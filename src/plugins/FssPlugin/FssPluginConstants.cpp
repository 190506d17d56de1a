/*
 * Holds the single definition of every text that the plug-in's source files share. The header must
 * be included here: a const object at namespace scope has internal linkage unless an extern
 * declaration comes first, and without it the other files would fail to link. All values are
 * literals, so they are set before any start-up code runs and may be used in static tables
 * elsewhere.
 */
#include "FssPluginConstants.h"

// Serves both as the name reported to the host and as the key of the configuration section, so
// changing it also moves where the settings are looked up.
const wchar_t* const FSS_PLUGIN_NAME = L"FSScanner";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_MAX_DATA_AGE = L"maxDataAge";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_MAX_QUERY_TIME = L"maxQueryTime";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_INCLUDE_DIRECTORY = L"includeDirectory";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_EXCLUDE_DIRECTORY = L"excludeDirectory";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_INCLUDE_FILE_SYSTEM = L"includeFileSystem";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_EXCLUDE_FILE_SYSTEM = L"excludeFileSystem";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_PROVIDER = L"provider";
// Has the same text as FSS_PLUGIN_PROPERTY_FILTER but belongs to the configuration section.
// FindFilePathEx uses this setting when the expression property is absent.
const wchar_t* const FSS_PLUGIN_CONFIGURATION_FILTER = L"filter";
const wchar_t* const FSS_PLUGIN_CONFIGURATION_ASSUMEAUTOFS = L"assumeAutoFS";

// The factory compares these texts exactly, including case, with the name passed to
// createExpression.
const wchar_t* const FSS_PLUGIN_EXPRESSION_FINDFILEPATH = L"FindFilePath";
const wchar_t* const FSS_PLUGIN_EXPRESSION_FILEINFOMATCH = L"FileInfoMatch";
const wchar_t* const FSS_PLUGIN_EXPRESSION_FINDFILEPATHEX = L"FindFilePathEx";
const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTLIST = L"ShortcutList";
const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTEXIST = L"ShortcutExist";
const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTTARGETLIST = L"ShortcutTargetList";
const wchar_t* const FSS_PLUGIN_EXPRESSION_SHORTCUTINFO = L"ShortcutInfo";
const wchar_t* const FSS_PLUGIN_EXPRESSION_READFILE = L"ReadFile";
const wchar_t* const FSS_PLUGIN_EXPRESSION_READFILEEX = L"ReadFileEx";
const wchar_t* const FSS_PLUGIN_EXPRESSION_PROPERTYVALUE = L"PropertyValue";

const wchar_t* const FSS_PLUGIN_PROPERTY_NAME = L"name";
// FindFilePathEx accepts either this list or the single "name", not both.
const wchar_t* const FSS_PLUGIN_PROPERTY_NAMES = L"names";
const wchar_t* const FSS_PLUGIN_PROPERTY_ROOT_PATH = L"rootPath";
const wchar_t* const FSS_PLUGIN_PROPERTY_RECURSIVE = L"recursive";
const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD = L"field";
const wchar_t* const FSS_PLUGIN_PROPERTY_VALUE = L"value";
const wchar_t* const FSS_PLUGIN_PROPERTY_VALUES = L"values";
const wchar_t* const FSS_PLUGIN_PROPERTY_FILTER = L"filter";
const wchar_t* const FSS_PLUGIN_PROPERTY_INCLUDE_DIRECTORIES = L"includeDirectories";
const wchar_t* const FSS_PLUGIN_PROPERTY_EXCLUDE_DIRECTORIES = L"excludeDirectories";
// The text differs from the constant's name: the property is a true or false switch that adds the
// file name to each returned directory, not a file name itself.
const wchar_t* const FSS_PLUGIN_PROPERTY_FILE_NAME = L"appendFileName";
const wchar_t* const FSS_PLUGIN_PROPERTY_ABSOLUTE_PATH = L"absolutePath";
const wchar_t* const FSS_PLUGIN_PROPERTY_PATH = L"path";
const wchar_t* const FSS_PLUGIN_PROPERTY_TRIM = L"trim";
const wchar_t* const FSS_PLUGIN_PROPERTY_PROPERTYNAME = L"propertyName";
const wchar_t* const FSS_PLUGIN_PROPERTY_FILETYPE = L"fileType";

const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_SIZE = L"size";
const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_INODE = L"inode";
const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_CTIME = L"ctime";
const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_ATIME = L"atime";
const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_MTIME = L"mtime";
const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_TARGET = L"target";
const wchar_t* const FSS_PLUGIN_PROPERTY_FIELD_DESCRIPTION = L"description";

const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_NONE = L"";
const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_LOCAL = L"local";
const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_REMOTE = L"remote";
const wchar_t* const FSS_PLUGIN_ASSUMEAUTOFS_OTHER = L"other";

const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_MONITOR = L"provider_monitor";
const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_REMOTE_CACHE = L"provider_remote_cache";
const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_STANDARD = L"provider_standard";
const wchar_t* const FSS_PLUGIN_PROPERTY_PROVIDER_CACHE = L"provider_cache";

// Unsigned, because these bytes exceed 0x7F and would turn negative in a signed char, so comparing
// them with 0xEF would fail. There is no terminating zero; use the length 3, not string functions.
const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};

// Replaces a missing "rootPath" property in FindFilePath.
const wchar_t* const FSS_DEFAULT_ROOT_PATH = L"*";

namespace FssPlugin {

const char* const ConfigFsScanner = "fscanner";
const char* const ConfigFsScannerProvider = "provider";
// Same text as the wide FSS_PLUGIN_PROPERTY_PROVIDER_CACHE; a rename has to change both.
const char* const ConfigFsScannerProvider_Default = "provider_cache";
const char* const ConfigFsScannerExcludeFSTypeCheckedDrives = "excludeFSTypeCheckedDrives";
const char* const ConfigFsScannerExcludeFSTypeCheckedDrives_Default = "";

// Narrow twins of the wide provider names above. Wide and narrow literals cannot share storage, so
// the texts have to be kept equal by hand.
const char* const ProviderStandard = "provider_standard";
const char* const ProviderRemoteCache = "provider_remote_cache";

} // namespace FssPlugin
