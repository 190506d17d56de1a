#include "result/PathJoiner.h"

#include "base/LosslessText.h"
#include "base/TextHash.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fsscan {

namespace {

// Records [begin, end) of `store`, numbered from `first` in `paths`, their texts from
// `characters` on. A name's wide text is never longer than its bytes (each character takes at
// least one byte), so the run fits in the characters that RecordStore::joinedBytesBefore counts.
void joinPaths(const fsscan::RecordStore& store, size_t begin, size_t end, size_t first, size_t characters,
               const JoinRule& rule, PreparedPaths& paths) {
    wchar_t* const to = paths.characters.get();
    std::wstring directory;
    std::wstring name;
    uint64_t directoryHash = base::kTextHashStart;
    uint32_t current = 0;
    size_t at = characters;
    for (size_t i = begin; i < end; ++i) {
        const fsscan::RecordStore::Record& record = store.record(i);
        if (i == begin || record.directory != current) {
            current = record.directory;
            directory.clear();
            base::appendBytesAsWide(store.directory(current), directory);
            directoryHash = base::extendTextHash(base::kTextHashStart, directory.data(), directory.size());
        }
        const size_t number = first + (i - begin);
        paths.starts[number] = at;
        std::memcpy(to + at, directory.data(), directory.size() * sizeof(wchar_t));
        at += directory.size();
        uint64_t hash = directoryHash;
        if (rule.withNames) {
            // An ASCII name, which most are, decodes to its bytes: it is widened in place and
            // hashed on the way. Any other goes through the conversion.
            const std::string_view bytes = store.name(record);
            size_t widened = 0;
            for (; widened < bytes.size() && static_cast<unsigned char>(bytes[widened]) < 0x80; ++widened) {
                const auto c = static_cast<unsigned char>(bytes[widened]);
                to[at + widened] = static_cast<wchar_t>(c);
                hash = base::extendTextHash(hash, c);
            }
            if (widened == bytes.size()) {
                at += widened;
            } else {
                name.clear();
                base::appendBytesAsWide(bytes, name);
                std::memcpy(to + at, name.data(), name.size() * sizeof(wchar_t));
                at += name.size();
                hash = base::extendTextHash(directoryHash, name.data(), name.size());
            }
        }
        paths.ends[number] = at;
        to[at++] = L'\0';
        paths.hashes[number] = hash;
        if (rule.markRepeats)
            paths.seen[number] = linkSelectionTakes(rule.links, (record.attr & FS_ATTRIBUTE_LINK) != 0)
                                     ? kFirstSeen
                                     : kNotSelected;
    }
}

} // namespace

PathJoiner::PathJoiner(std::shared_ptr<const AnswerParts> parts, std::shared_ptr<PreparedPaths> paths,
                       unsigned threads, const JoinRule& rule)
    : m_Parts(std::move(parts)), m_Paths(std::move(paths)), m_Rule(rule) {
    PreparedPaths& prepared = *m_Paths;
    size_t joined = 0;
    std::vector<size_t> lengths; // of each run's texts
    for (size_t part = 0; part < m_Parts->size(); ++part) {
        const fsscan::RecordStore& store = (*m_Parts)[part];
        prepared.firstRecord.push_back(m_Records);
        for (size_t begin = 0; begin < store.size(); begin += kJoinedRun) {
            const size_t end = std::min(store.size(), begin + kJoinedRun);
            m_Work.push_back(Work{part, begin, m_Records + begin, 0});
            lengths.push_back(store.joinedBytesBefore(end) - store.joinedBytesBefore(begin));
        }
        m_Records += store.size();
        joined += store.joinedBytesBefore(store.size());
    }
    // The texts of run k lie in lane k % lanes, which the threads, taking the runs in turn,
    // fill each in a lane of its own. On small pages each lane begins a huge page's span of
    // its own, which one table of the system's maps under one lock: threads filling one span
    // would wait on each other to fault its pages in. What is left of a lane's last span is
    // never touched.
    const bool smallPages = LargeArray<wchar_t>::onSmallPages(joined);
    const size_t lanes = smallPages ? std::clamp<size_t>(m_Work.size(), 1, size_t{threads} + 1) : 1;
    const size_t laneSpan = lanes > 1 ? base::kHugePageBytes / sizeof(wchar_t) : 1;
    std::vector<size_t> laneAt(lanes, 0);
    for (size_t run = 0; run < m_Work.size(); ++run)
        laneAt[run % lanes] += lengths[run];
    size_t characters = 0;
    for (size_t& at : laneAt) {
        const size_t length = at;
        at = characters;
        characters += (length + laneSpan - 1) / laneSpan * laneSpan;
    }
    for (size_t run = 0; run < m_Work.size(); ++run) {
        m_Work[run].characters = laneAt[run % lanes];
        laneAt[run % lanes] += lengths[run];
    }
    prepared.characters = LargeArray<wchar_t>(characters, smallPages);
    prepared.starts = LargeArray<size_t>(m_Records);
    prepared.ends = LargeArray<size_t>(m_Records);
    prepared.hashes = LargeArray<uint64_t>(m_Records);
    if (m_Rule.markRepeats) {
        prepared.seen = LargeArray<uint8_t>(m_Records);
        m_Shares =
            std::clamp<size_t>(m_Records / kRecordsPerShare, 1, kSharesPerThread * std::max(1u, threads));
        m_TableSlots = 64;
        while (m_TableSlots * 3 < m_Records / m_Shares * 4)
            m_TableSlots *= 2;
        m_Tables = LargeArray<Seen>(m_TableSlots * m_Shares);
        m_ByShare = LargeArray<uint32_t>(m_Records);
        m_ShareStarts = LargeArray<uint32_t>(m_Work.size() * (m_Shares + 1));
    }
    // finish() works too: one run needs no helper, whose start and end would cost more.
    const size_t helpers = m_Work.size() > 1 ? std::min<size_t>(threads, m_Work.size() - 1) : 0;
    for (size_t i = 0; i < helpers; ++i)
        if (!m_Helpers.start([this] { work(); }))
            break; // finish() does the rest
}

void PathJoiner::finish() {
    work();
    wait();
    if (m_Failure)
        std::rethrow_exception(m_Failure);
}

void PathJoiner::work() {
    join();
    if (!m_Rule.markRepeats)
        return;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_AllJoined.wait(lock, [this] { return m_Joined == m_Work.size(); });
    }
    for (size_t share = m_NextShare.fetch_add(1); share < m_Shares; share = m_NextShare.fetch_add(1)) {
        try {
            markRepeats(share);
        } catch (...) {
            fail();
        }
    }
}

void PathJoiner::join() {
    for (size_t i = m_Next.fetch_add(1); i < m_Work.size(); i = m_Next.fetch_add(1)) {
        const Work work = m_Work[i];
        const fsscan::RecordStore& store = (*m_Parts)[work.part];
        const size_t count = std::min(store.size(), work.begin + kJoinedRun) - work.begin;
        try {
            joinPaths(store, work.begin, work.begin + count, work.first, work.characters, m_Rule, *m_Paths);
            if (m_Rule.markRepeats)
                sortByShare(i, count);
        } catch (...) {
            if (m_Rule.markRepeats)
                std::fill_n(&m_ShareStarts[i * (m_Shares + 1)], m_Shares + 1, 0u);
            fail();
        }
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (++m_Joined == m_Work.size())
            m_AllJoined.notify_all();
    }
}

void PathJoiner::place(Seen* slots, size_t count, Seen seen) {
    const size_t mask = count - 1;
    size_t at = seen.hash & mask;
    while (slots[at].record != 0)
        at = (at + 1) & mask;
    slots[at] = seen;
}

void PathJoiner::sortByShare(size_t work, size_t count) {
    const PreparedPaths& paths = *m_Paths;
    const size_t first = m_Work[work].first;
    uint32_t* const starts = &m_ShareStarts[work * (m_Shares + 1)];
    std::fill_n(starts, m_Shares + 1, 0u);
    uint32_t selectedCount = 0;
    for (size_t number = first; number < first + count; ++number)
        if (paths.seen[number] != kNotSelected) {
            ++starts[shareOf(paths.hashes[number])];
            ++selectedCount;
        }
    // Ends of the shares, then filled from the back, which leaves their starts.
    for (size_t share = 1; share < m_Shares; ++share)
        starts[share] += starts[share - 1];
    for (size_t number = first + count; number-- > first;)
        if (paths.seen[number] != kNotSelected)
            m_ByShare[first + --starts[shareOf(paths.hashes[number])]] = static_cast<uint32_t>(number);
    starts[m_Shares] = selectedCount;
}

void PathJoiner::markRepeats(size_t share) {
    PreparedPaths& paths = *m_Paths;
    // The share's slots of the tables allocated ahead, until they would be too full.
    Seen* slots = m_Tables.get() + share * m_TableSlots;
    size_t size = m_TableSlots;
    std::fill(slots, slots + size, Seen{0, 0});
    std::vector<Seen> larger;
    size_t count = 0;
    for (size_t work = 0; work < m_Work.size(); ++work) {
        const uint32_t* const starts = &m_ShareStarts[work * (m_Shares + 1)];
        const uint32_t* const numbers = &m_ByShare[m_Work[work].first];
        for (uint32_t k = starts[share]; k < starts[share + 1]; ++k) {
            const uint32_t number = numbers[k];
            const auto key = static_cast<uint32_t>(paths.hashes[number]);
            const std::wstring_view text = paths.text(number);
            const size_t mask = size - 1;
            size_t at = key & mask;
            for (; slots[at].record != 0; at = (at + 1) & mask)
                if (slots[at].hash == key && paths.text(slots[at].record - 1) == text)
                    break;
            if (slots[at].record != 0) {
                // A record's mark is written by the thread of its share alone.
                paths.seen[number] = kRepeated;
                continue;
            }
            slots[at] = Seen{key, number + 1};
            if (++count * 4 > size * 3) {
                std::vector<Seen> grown(size * 2);
                for (size_t i = 0; i < size; ++i)
                    if (slots[i].record != 0)
                        place(grown.data(), grown.size(), slots[i]);
                larger.swap(grown);
                slots = larger.data();
                size = larger.size();
            }
        }
    }
}

void PathJoiner::fail() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_Failure)
        m_Failure = std::current_exception();
}

} // namespace fsscan
