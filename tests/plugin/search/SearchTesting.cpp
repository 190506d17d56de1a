/*
 * Builds hosts for the search suites, turns trace records and tree paths into comparable wide
 * strings, and checks refused searches. A SearchHost passes its settings on before it initialises
 * the plug-in. The path helpers add the tree's root to a relative name, and excludeAllBut with
 * uniqueName confines a search over all file systems to one tree.
 */
#include "SearchTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <stdexcept>

namespace search_testing {

namespace {

// Calls the vector result operation of a fresh expression whose result vector already holds a
// stale entry.
support::Evaluation evaluateOverStaleVector(support::PluginHost& host, const std::wstring& expression,
                                            const Properties& properties) {
    PluginSDK::Expression* object = host.create(expression, properties);
    PluginSDK::StringVector entries;
    // A call that fails without clearing the vector would give this entry back.
    entries.addString(L"stale");
    support::Evaluation result;
    result.vector = true;
    result.code = object->getVectorResult(entries);
    result.entries = support::entriesOf(entries);
    host.plugin().destroyExpression(object);
    return result;
}

} // namespace

SearchHost::SearchHost(const Settings& settings, bool initialise) : m_Initialised(initialise) {
    set(L"provider", L"provider_standard");
    // The given settings follow the provider, in their order, and all precede initialize().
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

// Takes a copy, so the caller's list keeps its order.
std::vector<std::wstring> sorted(std::vector<std::wstring> entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::wstring directoryOf(const support::TempTree& tree, const std::string& relative) {
    std::string path = tree.root() + "/" + relative;
    // With relative "" the path already ends in a slash and gets no second one.
    if (path.back() != '/')
        path += '/';
    return support::wide(path);
}

std::wstring fileOf(const support::TempTree& tree, const std::string& relative) {
    return support::wide(tree.path(relative));
}

// For /tmp/t the first round lists "/" and keeps tmp, the second lists "/tmp" and keeps t.
// Everything else found becomes an exclusion. The path must be absolute and have no closing slash.
Settings excludeAllBut(const std::string& path) {
    Settings settings;
    // Every sibling along the way is left out, so that other tests' trees in the same temporary
    // directory, made and removed meanwhile, are not walked.
    for (size_t start = 0; start < path.size();) {
        // The last part has no slash after it; find then gives npos, which min turns into the
        // path's length and so ends the loop.
        const size_t end = std::min(path.find('/', start + 1), path.size());
        const std::string parent = start == 0 ? "/" : path.substr(0, start);
        const std::string keep = path.substr(start + 1, end - start - 1);
        DIR* directory = ::opendir(parent.c_str());
        if (directory == nullptr)
            throw std::runtime_error("cannot list " + parent);
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            // Under "/" the parent is left out, which gives "/usr" and not "//usr".
            if (name != "." && name != ".." && name != keep)
                settings.emplace_back(L"excludeDirectory",
                                      support::wide((start == 0 ? "" : parent) + "/" + name));
        }
        ::closedir(directory);
        start = end;
    }
    return settings;
}

// For a root /tmp/fss-test-Ab12Cd and the prefix "p-" this gives "p-fss-test-Ab12Cd".
std::string uniqueName(const support::TempTree& tree, const std::string& prefix) {
    return prefix + tree.root().substr(tree.root().rfind('/') + 1);
}

void expectRefusals(support::PluginHost& host, const std::wstring& expression,
                    const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        // Names the case in a failure message, since all cases run through the same checks on one
        // host.
        SCOPED_TRACE(c.what);
        const auto result = evaluateOverStaleVector(host, expression, c.properties);
        EXPECT_EQ(result.code, c.code);
        EXPECT_TRUE(result.entries.empty());
    }
}

} // namespace search_testing
