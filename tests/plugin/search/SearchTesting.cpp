#include "SearchTesting.h"

#include <algorithm>
#include <dirent.h>
#include <stdexcept>

namespace search_testing {

SearchHost::SearchHost(const Settings& settings, bool initialise) : m_Initialised(initialise) {
    set(L"provider", L"provider_standard");
    for (const auto& [key, value] : settings)
        set(key, value);
    if (initialise)
        initialize();
}

SearchHost::~SearchHost() {
    if (!m_Initialised)
        cleanup();
}

std::vector<std::wstring> queriesSent(const support::TraceCapture& capture) {
    const std::wstring prefix = L"Executing fs query ";
    std::vector<std::wstring> queries;
    for (const auto& text : capture.texts(5, 3))
        if (text.compare(0, prefix.size(), prefix) == 0)
            queries.push_back(text.substr(prefix.size()));
    return queries;
}

std::vector<std::wstring> sorted(std::vector<std::wstring> entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::wstring directoryOf(const support::TempTree& tree, const std::string& relative) {
    std::string path = tree.root() + "/" + relative;
    if (path.back() != '/')
        path += '/';
    return support::wide(path);
}

std::wstring fileOf(const support::TempTree& tree, const std::string& relative) {
    return support::wide(tree.path(relative));
}

Settings excludeAllTopLevelBut(const std::string& path) {
    const std::string keep = path.substr(1, path.find('/', 1) - 1);
    Settings settings;
    DIR* root = ::opendir("/");
    if (root == nullptr)
        throw std::runtime_error("cannot list /");
    while (const dirent* entry = ::readdir(root)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != keep)
            settings.emplace_back(L"excludeDirectory", support::wide("/" + name));
    }
    ::closedir(root);
    return settings;
}

support::Evaluation evaluateOverStaleVector(support::PluginHost& host, const std::wstring& expression,
                                            const Properties& properties) {
    PluginSDK::Expression* object = nullptr;
    if (host.plugin().createExpression(expression.c_str(), &object) != 0 || object == nullptr)
        throw std::runtime_error("the plug-in creates no expression of that name");
    for (const auto& [name, value] : properties)
        object->setProperty(name.c_str(), value.c_str());
    PluginSDK::StringVector entries;
    entries.addString(L"stale");
    support::Evaluation result;
    result.vector = true;
    result.code = object->getVectorResult(entries);
    for (int i = 0; i < entries.size(); ++i)
        result.entries.push_back(entries[i].str());
    host.plugin().destroyExpression(object);
    return result;
}

} // namespace search_testing
