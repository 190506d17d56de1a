#include "Output.h"

#include "TextEncoding.h"

#include "base/Processors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace host {

namespace {

int writeEntry(std::FILE* output, std::wstring_view text, char terminator) {
    std::string bytes;
    for (size_t at = 0; at < text.size(); at += kTextSlice) {
        appendOutputBytes(bytes, text.substr(at, kTextSlice));
        if (const int error = writeBytes(output, bytes))
            return error;
    }
    bytes.push_back(terminator);
    return writeBytes(output, bytes);
}

// Entries in a piece of a large answer (small enough that its bytes come from the threads' heaps
// and go back to them, not mapped and unmapped each time), how many threads convert the pieces
// at most, and the fewest entries worth starting them for.
constexpr int kPieceEntries = 1024;
constexpr unsigned kMostOutputThreads = 8;
constexpr int kThreadedEntries = 32 * kPieceEntries;

int writeAll(std::FILE* output, const char* bytes, size_t count) {
    if (count == 0)
        return 0;
    errno = 0;
    const size_t written = std::fwrite(bytes, 1, count, output);
    return written == count ? 0 : (errno != 0 ? errno : EIO);
}

// The buffer of a smaller answer: small enough to come from the heap and go back to it, not
// mapped and cleared by the system afresh for every answer.
constexpr size_t kEntriesBuffer = 64 * 1024;

// Entries [begin, end). ASCII entries are narrowed straight into the buffer, which is never
// cleared ahead; others (and an entry longer than the buffer) are converted on their own and
// copied in.
int writeEntries(std::FILE* output, const PluginSDK::StringVector& entries, int begin, int end,
                 char terminator) {
    const std::unique_ptr<char[]> buffer(new char[kEntriesBuffer]);
    size_t used = 0;
    std::string converted;
    for (int i = begin; i < end; ++i) {
        const std::wstring_view text = entries[i].view();
        if (text.size() >= kEntriesBuffer - used) {
            if (const int error = writeAll(output, buffer.get(), used))
                return error;
            used = 0;
        }
        if (text.size() < kEntriesBuffer - used && narrowAscii(text, buffer.get() + used)) {
            used += text.size();
            buffer[used++] = terminator;
            continue;
        }
        if (text.size() > kTextSlice) {
            if (const int error = writeAll(output, buffer.get(), used))
                return error;
            used = 0;
            if (const int error = writeEntry(output, text, terminator))
                return error;
            continue;
        }
        converted.clear();
        appendOutputBytes(converted, text);
        converted.push_back(terminator);
        if (converted.size() > kEntriesBuffer - used) {
            if (const int error = writeAll(output, buffer.get(), used))
                return error;
            used = 0;
        }
        if (converted.size() > kEntriesBuffer) {
            if (const int error = writeAll(output, converted.data(), converted.size()))
                return error;
            continue;
        }
        std::memcpy(buffer.get() + used, converted.data(), converted.size());
        used += converted.size();
    }
    return writeAll(output, buffer.get(), used);
}

// A large answer is converted in pieces of consecutive entries on several threads and written
// piece by piece in order by the calling thread, which converts the next piece nobody has
// taken while the one it waits for is not ready. A piece's bytes are freed once written.
class PieceWriter {
public:
    PieceWriter(std::FILE* output, const PluginSDK::StringVector& entries, char terminator)
        : m_Output(output), m_Entries(entries), m_Terminator(terminator),
          m_Pieces((static_cast<size_t>(entries.size()) + kPieceEntries - 1) / kPieceEntries) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    int write(unsigned threads) {
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back([this] {
                    while (convertNext()) {
                    }
                });
            } catch (const std::system_error&) {
                break; // the calling thread converts the rest
            }
        }
        int error = 0;
        for (size_t i = 0; i < m_Pieces.size() && error == 0; ++i) {
            Piece& piece = m_Pieces[i];
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m_Mutex);
                    if (piece.ready)
                        break;
                    if (m_Next.load() >= m_Pieces.size()) {
                        m_Ready.wait(lock, [&piece] { return piece.ready; });
                        break;
                    }
                }
                convertNext();
            }
            if (piece.failed)
                error = ENOMEM;
            else if (piece.spilled)
                error = writeAll(m_Output, piece.spill.data(), piece.spill.size());
            else
                error = writeAll(m_Output, piece.bytes.get(), piece.used);
            piece = Piece();
        }
        // After a failed write the rest is not converted.
        m_Next.store(m_Pieces.size());
        for (std::thread& helper : helpers)
            helper.join();
        return error;
    }

private:
    struct Piece {
        std::unique_ptr<char[]> bytes; // room for every entry as ASCII
        size_t used = 0;
        // From the first entry that is not ASCII on, the piece's bytes go here instead.
        std::string spill;
        bool spilled = false;
        bool failed = false; // out of memory: nothing more is written
        bool ready = false;
    };

    // False when no piece is left to take.
    bool convertNext() {
        const size_t index = m_Next.fetch_add(1);
        if (index >= m_Pieces.size())
            return false;
        Piece& piece = m_Pieces[index];
        try {
            convert(piece, static_cast<int>(index * kPieceEntries));
        } catch (const std::bad_alloc&) {
            piece = Piece();
            piece.failed = true;
        } catch (const std::length_error&) {
            piece = Piece();
            piece.failed = true;
        }
        std::lock_guard<std::mutex> guard(m_Mutex);
        piece.ready = true;
        m_Ready.notify_all();
        return true;
    }

    void convert(Piece& piece, int begin) const {
        const int end = std::min(m_Entries.size(), begin + kPieceEntries);
        size_t room = 0;
        for (int i = begin; i < end; ++i)
            room += m_Entries[i].view().size() + 1;
        piece.bytes.reset(new char[room]);
        for (int i = begin; i < end; ++i) {
            const std::wstring_view text = m_Entries[i].view();
            if (!piece.spilled && narrowAscii(text, piece.bytes.get() + piece.used)) {
                piece.used += text.size();
                piece.bytes[piece.used++] = m_Terminator;
                continue;
            }
            if (!piece.spilled) {
                piece.spill.assign(piece.bytes.get(), piece.used);
                piece.bytes.reset();
                piece.spilled = true;
            }
            appendOutputBytes(piece.spill, text);
            piece.spill.push_back(m_Terminator);
        }
    }

    std::FILE* const m_Output;
    const PluginSDK::StringVector& m_Entries;
    const char m_Terminator;
    std::vector<Piece> m_Pieces;
    std::atomic<size_t> m_Next{0};
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
};

} // namespace

int writeBytes(std::FILE* output, std::string& bytes) {
    const int error = writeAll(output, bytes.data(), bytes.size());
    bytes.clear();
    return error;
}

int writePlainResult(std::FILE* output, const Evaluation& evaluation, bool nulSeparated) {
    const char terminator = nulSeparated ? '\0' : '\n';
    if (!evaluation.vector)
        return writeEntry(output, evaluation.scalar.view(), terminator);
    const int count = evaluation.entries.size();
    const unsigned threads = std::min(kMostOutputThreads, base::usableProcessors());
    if (count < kThreadedEntries || threads < 2)
        return writeEntries(output, evaluation.entries, 0, count, terminator);
    return PieceWriter(output, evaluation.entries, terminator).write(threads);
}

void writeInfo(std::FILE* output, const std::wstring& name, const std::string& version,
               const std::vector<std::wstring>& expressions) {
    writeEntry(output, name + L" " + std::wstring(version.begin(), version.end()), '\n');
    for (const auto& expression : expressions)
        writeEntry(output, expression, '\n');
}

} // namespace host
