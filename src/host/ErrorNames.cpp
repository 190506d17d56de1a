#include "ErrorNames.h"

// Only the plug-in's constexpr codes are used, so the host does not link the plug-in.
#include "FssPluginConstants.h"

#include "TextEncoding.h"

#include "base/LosslessText.h"
#include "base/TextFile.h"
#include "plugin/Expression.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace host {

namespace {

struct NamedCode {
    long code;
    const char* name;
};

#define FSS_NAMED_CODE(constant)                                                                             \
    { constant, #constant }

const NamedCode kNamedCodes[] = {
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNSPECIFIED_NAME),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNSPECIFIED_ROOT_PATH),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_INVALID_RECURSIVE),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNSPECIFIED_VALUE),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNSUPPORTED_FIELD),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_WRONG_PROPERTY_VALUE),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNSPECIFIED_PROP_NAME),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNABLE_TO_LOAD_FSS_PROVIDER),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_FSS_QUERY_TIMEDOUT),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_FSS_PROVIDER_NOT_INITED),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_OPENING_FILE),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_TARGET_IS_EMPTY),
    FSS_NAMED_CODE(FSS_PLUGIN_ERROR_DESCRIPTION_IS_EMPTY),
    {PluginSDK::EXPRESSION_RESULT_NOT_OFFERED, "EXPRESSION_RESULT_NOT_OFFERED"},
};

#undef FSS_NAMED_CODE

// 0 when the file opens as the plug-in opens it and its first byte reads, else the errno of the
// failure. Opened the same way, so that a FIFO, a device or the kernel log is neither waited on
// nor read here either.
int openError(const std::string& path) {
    errno = 0;
    const std::optional<base::TextFile> file = base::openTextFile(path.c_str());
    if (!file)
        return errno != 0 ? errno : EIO;
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(file->descriptor.get(), &byte, 1)) < 0 && errno == EINTR) {
    }
    return got < 0 ? errno : 0;
}

} // namespace

const char* errorName(long code) {
    for (const auto& named : kNamedCodes)
        if (named.code == code)
            return named.name;
    return "UNKNOWN_ERROR";
}

std::string codeReason(long code, const std::vector<NamedValue>& properties) {
    if (code != FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE)
        return {};
    for (const auto& [name, value] : properties) {
        if (name != L"path")
            continue;
        const std::optional<std::string> path = base::wideToBytes(value);
        const int error = path ? openError(*path) : 0;
        if (error == 0)
            return {};
        return "cannot open " + *path + ": " + std::strerror(error);
    }
    return {};
}

} // namespace host
