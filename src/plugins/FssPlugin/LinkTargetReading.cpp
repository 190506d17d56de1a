#include "LinkTargetReading.h"

#include "LinkTarget.h"
#include "fs/FsThreadPool.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace FssPlugin {

namespace {

// Links per piece of work: claiming a piece costs little beside its readings, and the threads
// still end close together.
constexpr size_t kPieceLinks = 64;
// A shorter list takes less time to read than a thread takes to start.
constexpr size_t kThreadedLinks = 256;

// Links [begin, end) of the list and the readable targets of the first `done` of them, each
// followed by a 0. One thread at a time works on a piece.
struct Piece {
    size_t begin;
    size_t end;
    size_t done = 0;
    std::wstring targets;
};

// Reads the piece on from its first link not read yet, into `target`.
void readPiece(const LinkPaths& links, const TargetReading& read, wchar_t* target, Piece& piece) {
    for (; piece.begin + piece.done < piece.end; ++piece.done) {
        if (read(target, links[piece.begin + piece.done]) != 0)
            continue;
        // With its 0 in one append: a throwing append leaves the piece as it was.
        piece.targets.append(target, std::wcslen(target) + 1);
    }
}

// Spreads the pieces over up to `threads` threads, the calling one among them. A thread that
// throws stops every thread from taking a further piece; what is left is left unread.
void readOnThreads(const LinkPaths& links, const TargetReading& read, std::vector<Piece>& pieces,
                   unsigned threads) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const std::function<void()> work = [&]() noexcept {
        try {
            std::vector<wchar_t> target(LINK_TARGET_CAPACITY);
            for (size_t i = next.fetch_add(1); i < pieces.size() && !failed.load(); i = next.fetch_add(1))
                readPiece(links, read, target.data(), pieces[i]);
        } catch (...) {
            failed.store(true);
        }
    };
    FsThreadPool::run(threads, work);
}

} // namespace

void appendLinkTargets(const LinkPaths& links, const TargetReading& read, PluginSDK::StringVector& result) {
    // Kept by the answer, which views the targets where the readings left them.
    const auto pieces = std::make_shared<std::vector<Piece>>();
    for (size_t begin = 0; begin < links.size(); begin += kPieceLinks)
        pieces->push_back(Piece{begin, std::min(links.size(), begin + kPieceLinks), 0, {}});
    const size_t threads =
        links.size() < kThreadedLinks ? 1 : std::min<size_t>(links.threads, pieces->size());
    if (threads > 1)
        readOnThreads(links, read, *pieces, static_cast<unsigned>(threads));

    std::vector<wchar_t> target(LINK_TARGET_CAPACITY);
    for (Piece& piece : *pieces)
        readPiece(links, read, target.data(), piece);
    result.holdText(pieces);
    result.reserve(result.size() + static_cast<int>(std::min<size_t>(links.size(), INT_MAX - result.size())));
    for (const Piece& piece : *pieces) {
        for (size_t at = 0; at < piece.targets.size();) {
            const std::wstring_view text(piece.targets.data() + at);
            result.addView(text);
            at += text.size() + 1;
        }
    }
}

} // namespace FssPlugin
