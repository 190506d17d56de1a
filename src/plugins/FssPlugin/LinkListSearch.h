// What ShortcutList and ShortcutTargetList share: their property checks, their result call and
// the one scanner search for the links under a root path.
#pragma once

#include "ExpressionShape.h"

#include "plugin/Expression.h"
#include "plugin/StringVector.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace FssPlugin {

// rootPath required; recursive, when set, exactly the true or false string.
long validateLinkListProperties(const PluginSDK::Expression& expression);

// The result call of both link lists: empties `result`, validates, reads rootPath and recursive
// (default true) and hands them to `search`, whose code it returns.
long linkListResult(const PluginSDK::Expression& expression, PluginSDK::StringVector& result,
                    const std::function<long(const wchar_t* rootPath, bool recursive)>& search);

// The full paths of the links under a root path, in the scanner's order, duplicates included.
struct LinkPaths {
    // Keeps the texts that `paths` view; each is followed by a 0 and never changes while kept.
    std::shared_ptr<const void> owner;
    std::vector<std::wstring_view> paths;
    // How many threads the scanner settings of the search allow for work on its answer
    // (FsThreadPool::run).
    unsigned threads = 1;

    size_t size() const { return paths.size(); }
    const wchar_t* operator[](size_t link) const { return paths[link].data(); }
};

// One scanner search for every file under `rootPath`, its links kept in `links`. The reader
// joins their paths ahead on its threads where it can. `sourceFile` names the calling class in
// assertion messages. 0, or the code of the failed query (no link is kept then).
long collectLinkPaths(const wchar_t* rootPath, bool recursive, const char* sourceFile, LinkPaths& links);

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
