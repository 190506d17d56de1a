/*
 * Runs a content expression the way a host does and gathers what it leaves behind: the return
 * code, the scalar or vector result, and the trace records written meanwhile. evaluate works in
 * the calling process, and summary flattens its Outcome into one piece of text. evaluateInChild
 * sends that text through the pipe of runInChild, since a child process can't hand back an object.
 * Work that hangs or dies there reaches the parent as an empty optional.
 */
#include "ContentSupport.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace content {

// Keeps the order of writing; a record of a component other than 5 is dropped even when its level
// matches.
std::vector<std::wstring> Outcome::texts(int level) const {
    std::vector<std::wstring> result;
    for (const auto& record : records)
        if (record.component == 5 && record.level == level)
            result.push_back(record.text);
    return result;
}

Properties withPath(const std::string& path, const Properties& more) {
    Properties properties{{L"path", support::wide(path)}};
    properties.insert(properties.end(), more.begin(), more.end());
    return properties;
}

Outcome evaluate(support::PluginHost& host, const std::wstring& expression, const Properties& properties,
                 const std::vector<std::wstring>& presetEntries) {
    // Must exist before create is called, so that messages written while the object is made are
    // captured too.
    support::TraceCapture capture;
    PluginSDK::Expression* object = host.create(expression, properties);
    Outcome outcome;
    if (object->isVectorResult()) {
        PluginSDK::StringVector entries;
        for (const auto& entry : presetEntries)
            entries.addString(entry.c_str());
        outcome.code = object->getVectorResult(entries);
        outcome.entries = support::entriesOf(entries);
    } else {
        PluginSDK::String scalar(kUntouched.c_str());
        outcome.code = object->getScalarResult(scalar);
        outcome.scalar = scalar.str();
    }
    // The results are already in outcome, and the records are taken only after this call, so
    // messages written during destruction count as well.
    host.plugin().destroyExpression(object);
    outcome.records = capture.records();
    return outcome;
}

std::wstring summary(const Outcome& outcome) {
    std::wostringstream out;
    out << outcome.code << L"|" << outcome.scalar << L"|" << outcome.entries.size();
    for (const auto& text : outcome.texts(1))
        out << L"|" << text;
    return out.str();
}

std::optional<std::string> runInChild(const std::function<std::string()>& work, int seconds) {
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        // Whatever happens, the child must not return into the test runner: it would go on
        // running the parent's tests.
        std::string answer;
        try {
            answer = work();
        } catch (...) {
            ::_exit(1);
        }
        // write may take fewer bytes than offered, so the loop goes on from where the last call
        // stopped.
        size_t written = 0;
        while (written < answer.size()) {
            const ssize_t n = ::write(channel[1], answer.data() + written, answer.size() - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    // A fixed end point: an answer arriving in many pieces can't stretch the wait beyond the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string answer;
    bool finished = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd watched{channel[0], POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(channel[0], chunk, sizeof chunk);
        // read gives 0 once no write end is open any more, which is why the parent closed its own
        // copy before the loop.
        if (n <= 0) {
            finished = true;
            break;
        }
        answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    if (!finished)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The pipe also ends when work throws or the child crashes, so finished alone is not enough;
    // the exit status tells these apart from a real answer.
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

std::optional<std::wstring> evaluateInChild(const std::wstring& expression, const Properties& properties,
                                            int seconds) {
    const auto answer = runInChild(
        [&] {
            support::PluginHost host;
            return support::narrow(summary(evaluate(host, expression, properties)));
        },
        seconds);
    if (!answer)
        return std::nullopt;
    return support::wide(*answer);
}

} // namespace content
