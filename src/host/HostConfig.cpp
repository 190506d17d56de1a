/*
 * Loads an INI file and copies the entries of its FSScanner sections into the caller's settings as
 * wide text; when the load fails, it returns before any setting is appended.
 */
#include "HostConfig.h"

#include "PropertyTable.h"

#include "base/LosslessText.h"
#include "orvcfg/ConfigFile.h"

namespace host {

bool readHostConfig(const std::string& path, std::vector<NamedValue>& settings,
                    std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    orvcfg::ConfigFile file;
    if (!file.load(path, errors))
        return false;
    for (const auto& section : file.sections()) {
        if (section.name != "FSScanner")
            continue;
        for (const auto& entry : section.entries) {
            settings.emplace_back(base::bytesToWide(entry.key), base::bytesToWide(entry.value));
            // Checked after it is appended: a problem adds a warning and does not remove the
            // setting.
            const std::string problem = settingProblem(settings.back().first, settings.back().second);
            if (!problem.empty())
                warnings.push_back(path + ":" + std::to_string(entry.line) + ": " + problem);
        }
    }
    return true;
}

} // namespace host
