// fss --batch on 64 threads, while the tree churns, answers every line as a one-thread run of
// the same batch on the unchanging tree did.
#include "LoadFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace hardening;
using nlohmann::json;

constexpr int kBatchLines = 2000;

// Quotes a word for the shell that popen starts. Inside single quotes only the quote itself is
// special, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// A property given as a list text becomes a JSON list of its entries.
json propertyValue(const std::wstring& value) {
    // Without a separator the value stays a plain JSON string, so a list of one entry is sent as
    // text. With one, a.conf, U+0091, hosts becomes ["a.conf","hosts"]; empty pieces are kept as
    // empty entries.
    if (value.find(L'\u0091') == std::wstring::npos)
        return support::narrow(value);
    json entries = json::array();
    size_t begin = 0;
    for (size_t end; (end = value.find(L'\u0091', begin)) != std::wstring::npos; begin = end + 1)
        entries.push_back(support::narrow(value.substr(begin, end - begin)));
    entries.push_back(support::narrow(value.substr(begin)));
    return entries;
}

// Runs fss to its end and answers its standard output, one element per line. If the pipe cannot be
// opened the answer is empty, which the caller's size checks catch.
std::vector<std::string> runBatch(const std::string& batchFile, int threads) {
    const std::string command = "LC_ALL=C.UTF-8 " + quoted(FSS_PATH) + " --plugin " +
                                quoted(support::pluginPath()) + " --set provider=provider_standard --batch " +
                                quoted(batchFile) + " --threads " + std::to_string(threads);
    std::vector<std::string> lines;
    std::FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr)
        return lines;
    std::string line;
    // The character is held in an int so that the byte 0xFF is not taken for EOF. Only a newline
    // stores a line, so text after the last newline is not returned.
    for (int c; (c = std::fgetc(output)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // pclose waits for fss and gives its exit status. ASSERT_EQ cannot be used here, because it
    // needs a function returning void.
    EXPECT_EQ(::pclose(output), 0) << command;
    return lines;
}

// The answer line with a search's entries in a fixed order.
json normalised(const std::string& line) {
    // A line that is not JSON makes parse throw, which fails the test. The expression's name is
    // taken from the answer itself; without one nothing is sorted.
    json answer = json::parse(line);
    if (answer.contains("result") && answer["result"].is_array() &&
        answersAsASet(support::wide(answer.value("expression", std::string()))))
        std::sort(answer["result"].begin(), answer["result"].end());
    return answer;
}

TEST(HostUnderLoad, BatchOnSixtyFourThreadsAnswersAsOnOneThread) {
    LoadTree fixture;
    const std::vector<Request>& requests = fixture.requests();
    const std::string batchFile = fixture.tree().path("batch.jsonl");
    {
        // The enclosing block closes the stream, so the whole batch is on disk before fss opens
        // it.
        std::ofstream batch(batchFile);
        for (int i = 0; i < kBatchLines; ++i) {
            const Request& request = requests[static_cast<size_t>(i) % requests.size()];
            json properties = json::object();
            for (const auto& [name, value] : request.properties)
                properties[support::narrow(name)] = propertyValue(value);
            batch << json{{"id", i},
                          {"expression", support::narrow(request.expression)},
                          {"properties", properties}}
                         .dump()
                  << '\n';
        }
    }

    const std::vector<std::string> expected = runBatch(batchFile, 1);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kBatchLines));
    std::vector<std::string> answers;
    long churned = 0;
    {
        Churner churner(fixture.tree().path("churn"));
        answers = runBatch(batchFile, 64);
        churned = churner.stop();
    }
    EXPECT_GT(churned, 0);
    ASSERT_EQ(answers.size(), expected.size());
    int differing = 0;
    // Lines are compared by position, so the answers must come out in the same order whatever
    // thread finishes first. Every difference is counted, but only the first five are printed.
    for (size_t i = 0; i < answers.size(); ++i)
        if (normalised(answers[i]) != normalised(expected[i]) && ++differing <= 5)
            ADD_FAILURE() << "line " << i + 1 << ": " << answers[i] << "\n  one thread: " << expected[i];
    EXPECT_EQ(differing, 0);
}

} // namespace
