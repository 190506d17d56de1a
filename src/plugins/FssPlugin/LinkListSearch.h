// What ShortcutList and ShortcutTargetList share: their property checks, their result call and
// the one scanner search for the links under a root path.
#pragma once

#include "ExpressionShape.h"

#include "plugin/Expression.h"
#include "plugin/StringVector.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace FssPlugin {

// rootPath required; recursive, when set, exactly the true or false string.
long validateLinkListProperties(const PluginSDK::Expression& expression);

// The result call of both link lists: empties `result`, validates, reads rootPath and recursive
// (default true) and hands them to `search`, whose code it returns.
long linkListResult(const PluginSDK::Expression& expression, PluginSDK::StringVector& result,
                    const std::function<long(const wchar_t* rootPath, bool recursive)>& search);

// One scanner search for every file under `rootPath`; hands the full path of each link to
// `onLink`, duplicates included. `sourceFile` names the calling class in assertion messages.
// 0, or the code of the failed query (no link is handed over then).
long forEachLink(const wchar_t* rootPath, bool recursive, const char* sourceFile,
                 const std::function<void(const std::wstring& linkPath)>& onLink);

// The full paths of the links of one search, in the scanner's order, each followed by a 0.
struct LinkPaths {
    std::wstring texts;
    std::vector<size_t> starts;
    // How many threads the scanner settings of the search allow for work on its answer.
    unsigned threads = 1;

    size_t size() const { return starts.size(); }
    const wchar_t* operator[](size_t link) const { return texts.data() + starts[link]; }
};

// The search of forEachLink, its links kept in `paths`. 0, or the code of the failed query.
long collectLinkPaths(const wchar_t* rootPath, bool recursive, const char* sourceFile, LinkPaths& paths);

// The members both link lists have in common. `Derived::kSearch` points to its search operation,
// which takes rootPath, the recursive flag and the result and returns 0 or the query's code.
template <typename Derived> class LinkListExpression : public VectorExpression {
public:
    long getVectorResult(PluginSDK::StringVector& result) override {
        return linkListResult(*this, result, [this, &result](const wchar_t* rootPath, bool recursive) {
            return (static_cast<Derived*>(this)->*Derived::kSearch)(rootPath, recursive, result);
        });
    }

    long validateProperties() { return validateLinkListProperties(*this); }
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) {
        return optionalProperty(*this, name, defaultValue);
    }
};

} // namespace FssPlugin
