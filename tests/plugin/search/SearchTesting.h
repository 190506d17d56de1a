// Shared pieces of the search suites: a host on the walking provider and readers of what the
// plug-in sent to the scanner.
#pragma once

#include "support/PluginHost.h"
#include "support/TempTree.h"

#include "plugin/PluginSDK.h"

#include <string>
#include <utility>
#include <vector>

namespace search_testing {

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;
using Settings = std::vector<std::pair<std::wstring, std::wstring>>;

// A plug-in on "provider_standard" (nothing cached between tests) with the given scanner settings,
// initialised unless told otherwise.
class SearchHost : public support::PluginHost {
public:
    explicit SearchHost(const Settings& settings = {}, bool initialise = true);
    // A search drops its query configuration only at clean-up, which the plain host skips when the
    // plug-in was never initialised.
    ~SearchHost();

private:
    bool m_Initialised;
};

// The query texts of the "Executing fs query " progress messages, in order.
std::vector<std::wstring> queriesSent(const support::TraceCapture& capture);

std::vector<std::wstring> sorted(std::vector<std::wstring> entries);

// The tree's directory `relative` ("" for the root) as the scanner reports it: ending in "/".
std::wstring directoryOf(const support::TempTree& tree, const std::string& relative);
// The tree's file `relative` as a wide full path.
std::wstring fileOf(const support::TempTree& tree, const std::string& relative);

// Exclude-directory settings for every directory beside the way from "/" to `path`, so that a
// search over every file system only walks the test's own tree.
Settings excludeAllBut(const std::string& path);
// `prefix` and the name of the tree's root, which no other tree has: a tree that another test
// makes after excludeAllBut listed its parent is walked, but holds no file of that name.
std::string uniqueName(const support::TempTree& tree, const std::string& prefix);

struct Refusal {
    const char* what;
    Properties properties;
    long code;
};

// Each case answers its code and leaves the result vector empty: the vector already holds a stale
// entry when the result operation is called, which must never survive.
void expectRefusals(support::PluginHost& host, const std::wstring& expression,
                    const std::vector<Refusal>& cases);

} // namespace search_testing
