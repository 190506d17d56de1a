// One plug-in, loaded once, under a host's load: 64 threads evaluating all ten expressions while
// another thread churns a directory that the searches walk. Every answer must be the one that a
// single thread got from the same tree before the churn began.
#include "LoadFixture.h"

#include "support/OpenDescriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace hardening;
using support::openDescriptorCount;

constexpr int kThreads = 64;

TEST(HostUnderLoad, SixtyFourThreadsAnswerAsOneThreadDidWhileTheTreeChurns) {
    LoadTree fixture;
    const std::vector<Request>& requests = fixture.requests();
    support::PluginHost host;
    host.set(L"provider", L"provider_standard");
    host.initialize();

    // Filled by this thread alone, with expected[i] answering requests[i]. The load threads only
    // read it, so it needs no lock.
    std::vector<Answer> expected;
    for (const Request& request : requests)
        expected.push_back(
            answerOf(request.expression, host.evaluate(request.expression, request.properties)));
    // The baseline itself must be right, or agreeing with it proves nothing.
    ASSERT_EQ(expected[0].entries.size(), 3u) << describe(requests[0], expected[0]);
    // Request 4 is a FindFilePath without a name, so a failing answer is part of the baseline too.
    ASSERT_EQ(expected[4].code, -12000) << describe(requests[4], expected[4]);
    // The file ends in a newline that is absent here, because trimming is on unless the request
    // turns it off.
    ASSERT_EQ(expected[11].scalar, L"127.0.0.1 localhost") << describe(requests[11], expected[11]);
    ASSERT_EQ(expected[14].entries, (std::vector<std::wstring>{L"one", L"two", L"three"}))
        << describe(requests[14], expected[14]);

    // Counted after the baseline, so descriptors that the first evaluations open and keep are in
    // both counts.
    const int descriptorsBefore = openDescriptorCount();
    std::mutex mismatchesLock;
    std::vector<std::string> mismatches;
    std::atomic<long> next{0};
    const auto started = std::chrono::steady_clock::now();
    long churned = 0;
    {
        Churner churner(fixture.tree().path("churn"));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                // The shared counter gives each number to exactly one thread, and a thread ends
                // when it draws one past the limit. With the fixture's 26 requests, evaluation 37
                // asks request 11.
                for (long i; (i = next++) < FSS_LOAD_EVALUATIONS;) {
                    const size_t which = static_cast<size_t>(i) % requests.size();
                    const Request& request = requests[which];
                    const Answer answer =
                        answerOf(request.expression, host.evaluate(request.expression, request.properties));
                    // The lock is taken only for a mismatch, so matching answers do not make the
                    // threads wait for each other.
                    if (!(answer == expected[which])) {
                        const std::lock_guard<std::mutex> hold(mismatchesLock);
                        mismatches.push_back(describe(request, answer) + "  expected " +
                                             describe(request, expected[which]));
                    }
                }
            });
        // Joining before the churner stops keeps the tree changing until the last evaluation is
        // done.
        for (auto& thread : threads)
            thread.join();
        churned = churner.stop();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The churner opens files as well, so the second count has to wait until its thread has been
    // joined.
    const int descriptorsAfter = openDescriptorCount();

    EXPECT_GT(churned, 0) << "the tree never changed during the load";
    EXPECT_EQ(descriptorsAfter, descriptorsBefore);
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE(mismatches.empty()) << mismatches.size()
                                    << " answers differ, the first: " << mismatches.front();
    std::cout << "load: " << kThreads << " threads, " << FSS_LOAD_EVALUATIONS << " evaluations in " << seconds
              << " s; churn created " << churned << " entries; descriptors " << descriptorsBefore << " -> "
              << descriptorsAfter << "; peak RSS " << peakResidentKiB() / 1024 << " MiB\n";
}

} // namespace
