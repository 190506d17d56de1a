/*
 * Holds a list of strings while sparing an allocation per text. Texts added as wide views are
 * mostly copied into large shared blocks, and their entries only view the copy; addViews skips
 * even that and refers to the caller's characters, which holdText can keep alive. Blocks are
 * filled from the last one only, and each records the index of the first entry that can use it, so
 * truncate knows which to release. Copying a vector copies viewed text into blocks of its own.
 */
#include "plugin/StringVector.h"

#include "base/HugePages.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace PluginSDK {

namespace {

// Blocks grow with the characters already held, between these sizes, so that a vector filled
// without a reservation takes few blocks and leaves little of the last one unused.
constexpr size_t kSmallestBlock = 16u << 10;
// Both sizes count characters, not bytes: with a four-byte wchar_t they are 64 KiB and 64 MiB.
constexpr size_t kLargestBlock = 16u << 20;

} // namespace

namespace detail {

void* allocateArray(size_t bytes) { return base::allocateLargeBuffer(bytes); }
void releaseArray(void* memory, size_t bytes) noexcept { base::releaseLargeBuffer(memory, bytes); }

} // namespace detail

// The deleter carries the capacity because releaseArray needs the same byte count that addBlock
// passed to allocateArray.
void StringVector::ReleaseCharacters::operator()(wchar_t* characters) const noexcept {
    detail::releaseArray(characters, capacity * sizeof(wchar_t));
}

StringVector::StringVector() = default;

StringVector::StringVector(const StringVector& other) {
    size_t viewed = 0;
    for (const String& entry : other.m_Entries)
        if (entry.m_View != nullptr)
            viewed += entry.m_ViewLength + 1u;
    m_Entries.reserve(other.m_Entries.size());
    // One block is reserved for all viewed text, counting a terminator for each: views of 3 and 5
    // characters need 4 + 6 = 10. Since foreign text is copied as well, m_Held is not carried
    // over.
    if (viewed > 0)
        reserveText(viewed);
    for (const String& entry : other.m_Entries) {
        if (entry.m_View != nullptr)
            addString(entry.view());
        else
            m_Entries.push_back(entry);
    }
}

StringVector& StringVector::operator=(const StringVector& other) {
    if (this != &other) {
        // Copied first and swapped after, so an exception while copying leaves this vector as it
        // was.
        StringVector copy(other);
        m_Entries.swap(copy.m_Entries);
        m_Blocks.swap(copy.m_Blocks);
        std::swap(m_BlockCharacters, copy.m_BlockCharacters);
        m_Held.swap(copy.m_Held);
    }
    return *this;
}

StringVector::~StringVector() = default;

// A negative index becomes a huge unsigned one, so at() throws for it as for one past the end.
const String& StringVector::operator[](int index) const { return m_Entries.at(static_cast<size_t>(index)); }

int StringVector::size() const { return static_cast<int>(m_Entries.size()); }
void StringVector::addString(const String& text) { m_Entries.push_back(text); }
void StringVector::addString(String&& text) {
    // A view of another vector's block would outlive it here.
    if (text.m_View != nullptr)
        text.own();
    m_Entries.push_back(std::move(text));
}
void StringVector::addString(const wchar_t* text) { m_Entries.emplace_back(text); }

void StringVector::addString(std::wstring_view text) {
    if (text.empty()) {
        m_Entries.emplace_back();
        return;
    }
    if (text.size() >= kLargestBlock || text.size() > String::kLongestView) {
        // As large as a block: its own allocation wastes nothing.
        m_Entries.emplace_back(std::wstring(text));
        return;
    }
    // Room is taken before the entry is pushed, so a block opened here records this entry's index
    // as its firstEntry, which truncate relies on. The extra character is for the terminator.
    wchar_t* const at = room(text.size() + 1);
    std::memcpy(at, text.data(), text.size() * sizeof(wchar_t));
    at[text.size()] = L'\0';
    m_Entries.push_back(String::viewOf(at, text.size()));
}

void StringVector::holdText(std::shared_ptr<const void> owner) {
    if (owner)
        m_Held.push_back(std::move(owner));
}

void StringVector::addView(std::wstring_view text) { addViews(&text, 1); }

// The characters are not copied: they must outlive the entries, for example through an owner given
// to holdText. Empty and overlong texts go through addString instead.
void StringVector::addViews(const std::wstring_view* texts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::wstring_view text = texts[i];
        if (text.empty() || text.size() > String::kLongestView) {
            addString(text);
            continue;
        }
        // Made in place: a broad answer adds one per entry.
        String& entry = m_Entries.emplace_back();
        entry.m_View = text.data();
        entry.m_ViewLength = static_cast<uint32_t>(text.size());
    }
}

wchar_t* StringVector::room(size_t count) {
    // A new block is as large as all blocks so far, within the limits, or as count if that is
    // more. Small texts thus get blocks of 16384, 16384, 32768 and 65536 characters; what is left
    // of the earlier block stays unused.
    if (m_Blocks.empty() || m_Blocks.back().capacity - m_Blocks.back().used < count)
        addBlock(std::max(count, std::clamp(m_BlockCharacters, kSmallestBlock, kLargestBlock)));
    Block& block = m_Blocks.back();
    wchar_t* const at = block.characters.get() + block.used;
    block.used += count;
    return at;
}

void StringVector::addBlock(size_t capacity) {
    m_Blocks.reserve(m_Blocks.size() + 1);
    // Without this check the byte count below could wrap around and yield a block that is too
    // small.
    if (capacity > static_cast<size_t>(-1) / sizeof(wchar_t))
        throw std::bad_array_new_length();
    // Not zeroed: only what the views write is ever touched.
    std::unique_ptr<wchar_t[], ReleaseCharacters> characters(
        static_cast<wchar_t*>(detail::allocateArray(capacity * sizeof(wchar_t))),
        ReleaseCharacters{capacity});
    m_Blocks.push_back(Block{std::move(characters), capacity, 0, m_Entries.size()});
    m_BlockCharacters += capacity;
}

void StringVector::removeAll() {
    m_Entries.clear();
    m_Blocks.clear();
    m_BlockCharacters = 0;
    m_Held.clear();
}

void StringVector::reset() { removeAll(); }

// firstEntry never decreases from block to block, so the loop can stop at the first block kept.
// With blocks starting at entries 0 and 500, truncate(500) releases the second and truncate(501)
// keeps it. Owners in m_Held stay until removeAll.
void StringVector::truncate(int count) {
    if (count < 0)
        return;
    if (static_cast<size_t>(count) < m_Entries.size())
        m_Entries.erase(m_Entries.begin() + count, m_Entries.end());
    // A block that only the dropped entries view goes with them, and so does room reserved
    // after the last entry kept.
    while (!m_Blocks.empty() && m_Blocks.back().firstEntry >= static_cast<size_t>(count)) {
        m_BlockCharacters -= m_Blocks.back().capacity;
        m_Blocks.pop_back();
    }
}

void StringVector::reserve(int count) {
    if (count <= 0)
        return;
    const size_t before = m_Entries.capacity();
    m_Entries.reserve(static_cast<size_t>(count));
    // A large reservation is filled right after: its memory is backed now, in one call.
    const size_t bytes = m_Entries.capacity() * sizeof(String);
    // An unchanged capacity means no new memory was taken, so there is nothing to populate.
    if (m_Entries.capacity() > before && bytes >= base::kHugePageWorthy)
        base::populatePages(m_Entries.data(), bytes);
}

// Callers must count one more character per text for its terminator. The block gets exactly the
// size asked for, without the limits room applies.
void StringVector::reserveText(size_t characters) {
    if (m_Blocks.empty() || m_Blocks.back().capacity - m_Blocks.back().used < characters)
        addBlock(characters);
}

void VectorString::toVector(const wchar_t* text, StringVector& out) {
    if (text == nullptr)
        return;
    std::wstring piece;
    for (const wchar_t* c = text;; ++c) {
        if (*c == LIST_SEPARATOR || *c == L'\0') {
            // Empty pieces are dropped, so two separators in a row or one at the end add no entry.
            if (!piece.empty())
                out.addString(String(std::move(piece)));
            // The move left piece in an unspecified state; clearing makes it usable for the next
            // one.
            piece.clear();
            if (*c == L'\0')
                break;
        } else {
            piece.push_back(*c);
        }
    }
}

} // namespace PluginSDK
