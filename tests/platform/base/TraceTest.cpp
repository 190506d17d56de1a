/*
 * Sends messages through Tracer to a sink in memory and checks what arrives. A Trace gathers the
 * streamed pieces and Modifier(0) closes one message, so one object can send several. The sinks
 * and the maximum level belong to the whole process: each test adds its own sink and removes it
 * before reading the records, and a lowered level must be put back for the tests that follow.
 */
#include "base/Trace.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Trace, MessagesCarryLevelScopePositionAndPieces) {
    auto sink = std::make_shared<MemoryTraceSink>();
    Tracer::addSink(sink);
    Tracer::setMaxLevel(3);
    {
        Trace trace(Tracer::getInstance(5), L"Owner::operation()");
        trace.setLevel(TRACE_ERROR).pos("file.cpp", 12)
            << "count " << 3L << L" of " << "x" << Trace::Modifier(0);
        // The same object again: none of the first text may remain in the second record.
        trace.setLevel(TRACE_PROGRESS).pos("file.cpp", 13) << "second" << Trace::Modifier(0);
    }
    Tracer::removeSink(sink);
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].component, 5);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[0].scope, L"Owner::operation()");
    EXPECT_EQ(records[0].file, "file.cpp");
    EXPECT_EQ(records[0].line, 12);
    EXPECT_EQ(records[0].text, L"count 3 of x");
    EXPECT_EQ(records[1].text, L"second");
}

TEST(Trace, MaximumLevelFiltersAndNoSinkCostsNothing) {
    auto sink = std::make_shared<MemoryTraceSink>();
    Tracer::addSink(sink);
    Tracer::setMaxLevel(1);
    Trace trace(Tracer::getInstance(5));
    trace.setLevel(TRACE_PROGRESS).pos("f", 1) << "dropped" << Trace::Modifier(0);
    trace.setLevel(TRACE_ERROR).pos("f", 2) << "kept" << Trace::Modifier(0);
    Tracer::setMaxLevel(3);
    Tracer::removeSink(sink);
    // Level 3 would let an error through, so the answer is false because no sink is left.
    EXPECT_FALSE(Tracer::getInstance(5)->enabled(TRACE_ERROR));
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"kept");
}

TEST(Trace, ConcurrentMessagesStayWhole) {
    auto sink = std::make_shared<MemoryTraceSink>();
    Tracer::addSink(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            Trace trace(Tracer::getInstance(5), "worker");
            for (int i = 0; i < 200; ++i)
                trace.setLevel(TRACE_PROGRESS).pos("f", i)
                    << "thread " << t << " message " << i << Trace::Modifier(0);
        });
    for (auto& thread : threads)
        thread.join();
    Tracer::removeSink(sink);
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 800u);
    // rfind limited to position 0 tests for a prefix, so a record that starts inside another
    // message fails.
    for (const auto& record : records)
        EXPECT_EQ(record.text.rfind(L"thread ", 0), 0u);
}
