// Counting the entry and exit marks that the reading of a link target leaves on the logging
// wrapper's trace component.
#pragma once

#include "support/PluginHost.h"

#include <algorithm>
#include <string>

namespace links {

constexpr int kMarkComponent = 100;

struct MarkCount {
    long entries = 0;
    long exits = 0;
};

inline MarkCount countMarks(const support::TraceCapture& capture, const std::string& label) {
    const auto texts = capture.texts(kMarkComponent, 3);
    const std::wstring wideLabel(label.begin(), label.end());
    return {std::count(texts.begin(), texts.end(), L"entry " + wideLabel),
            std::count(texts.begin(), texts.end(), L"exit " + wideLabel)};
}

} // namespace links
