// The file-system scanner plug-in.
//
// Files:
//   FssPlugin            entry points, the plug-in object, the expression factory
//   FssPluginConstants   every shared name, key, code and text
//   FssProvider          the loaded scanner provider and its lock
//   QueryConfiguration   the scanner settings of the section "FSScanner"
//   FileSearch           the steps of every file search (query text and answer shape, run, read
//                        records, check what the reader did not apply, each path once)
//   ExpressionShape      what all expressions share
//   ErrorBoundary        every result operation's answer to an exception: its failure code
//   PluginTrace.h        trace and assertion conventions
//   FindFilePath, FindFilePathEx, FileInfoMatch              file searches
//   TextFileReader, ReadFile, ReadFileEx, PropertyValue      file contents
//   LinkTarget, ShortcutExist, ShortcutInfo,
//   ShortcutList, ShortcutTargetList                        symbolic links
//   LinkListSearch       what the two link lists share: checks, result call, the link search
//   LinkTargetReading    link targets read on the scan library's threads, in the list's order
//   exports.map          the two exported entry points
//
// One evaluation of FindFilePath: the host calls createExpression("FindFilePath"), sets the
// properties and calls getVectorResult -> FindFilePath::findFilePath builds a SearchRequest ->
// runSearch fills an FsQuery from QueryConfiguration::get() and shapes its answer (directories,
// each once, no links) -> FssProvider::executeQuery runs it under the provider lock into an
// in-memory result set -> the reader says what of the shape it applied, the plug-in checks the
// rest and appends each directory once -> the host calls destroyExpression. An exception
// anywhere on the way (memory, most often) stops at executeQuery or at the result operation,
// which answer it as a failed query.
#pragma once

#include "plugin/Configuration.h"
#include "plugin/Plugin.h"

namespace PluginSDK {

class FssPlugin : public Plugin {
public:
    FssPlugin();
    ~FssPlugin() override;

    void setProperty(const wchar_t* name, const wchar_t* value) override;
    Version getVersion() const override;
    const wchar_t* getName() const override;
    UnknownSoftwareRepository* getUnknownSoftware() override;
    void initializePlugin() override;
    void cleanupPlugin() override;
    long createExpression(const wchar_t* name, Expression** expression) override;
    long destroyExpression(Expression* expression) override;

private:
    // Owned by the host.
    Configuration* m_Configuration = nullptr;
};

} // namespace PluginSDK

extern "C" {
__attribute__((visibility("default"))) PluginSDK::Plugin* createPlugin();
__attribute__((visibility("default"))) void destroyPlugin(PluginSDK::Plugin* plugin);
}
