#include "Batch.h"

#include "JsonCodec.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace host {

namespace {

void writeLine(std::FILE* output, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), output);
    std::fputc('\n', output);
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

} // namespace

std::string answerLine(const PluginSession& session, const std::string& line, size_t lineNumber,
                       bool& badInput) {
    badInput = true;
    DecodedRequest decoded = decodeRequest(line);
    if (!decoded.request)
        return encodeBadInput(lineNumber, decoded.error);
    const Request& request = *decoded.request;
    const Answer answer = session.evaluate(request.expression, request.properties);
    switch (answer.status) {
    case Answer::Status::UnknownExpression:
        return encodeBadInput(lineNumber, L"unknown expression " + quoted(request.expression));
    case Answer::Status::FactoryFailed:
        return encodeBadInput(lineNumber, L"the plug-in refused to create " + quoted(request.expression) +
                                              L" (code " + std::to_wstring(answer.factoryCode) + L")");
    case Answer::Status::Evaluated:
        break;
    }
    badInput = false;
    return encodeEvaluation(request.id, request.expression, answer.evaluation);
}

bool runBatch(std::istream& input, std::FILE* output, const PluginSession& session, unsigned threads) {
    bool anyBadInput = false;
    std::string line;
    if (threads <= 1) {
        for (size_t lineNumber = 1; std::getline(input, line); ++lineNumber) {
            bool badInput = false;
            writeLine(output, answerLine(session, line, lineNumber, badInput));
            std::fflush(output);
            anyBadInput = anyBadInput || badInput;
        }
        return !anyBadInput;
    }

    std::vector<std::string> lines;
    while (std::getline(input, line))
        lines.push_back(std::move(line));

    struct Slot {
        std::optional<std::string> answer;
        bool badInput = false;
    };
    std::vector<Slot> slots(lines.size());
    std::mutex mutex;
    std::condition_variable answered;
    std::atomic<size_t> nextLine{0};

    auto work = [&] {
        for (size_t index = nextLine++; index < lines.size(); index = nextLine++) {
            bool badInput = false;
            std::string answer = answerLine(session, lines[index], index + 1, badInput);
            std::lock_guard<std::mutex> guard(mutex);
            slots[index].answer = std::move(answer);
            slots[index].badInput = badInput;
            answered.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const size_t workerCount = std::min<size_t>(threads, lines.size());
    for (size_t i = 0; i < workerCount; ++i)
        workers.emplace_back(work);

    for (size_t index = 0; index < slots.size(); ++index) {
        std::string answer;
        {
            std::unique_lock<std::mutex> lock(mutex);
            answered.wait(lock, [&] { return slots[index].answer.has_value(); });
            answer = std::move(*slots[index].answer);
            slots[index].answer = std::string();
            anyBadInput = anyBadInput || slots[index].badInput;
        }
        writeLine(output, answer);
    }
    for (auto& worker : workers)
        worker.join();
    std::fflush(output);
    return !anyBadInput;
}

} // namespace host
