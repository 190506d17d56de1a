/*
 * Answers requests read one per line, writing one answer for each line that is not blank, in input
 * order. With one thread a plain loop reads, answers and writes in turn; with more, a reading
 * thread queues lines, workers answer them, and the calling thread writes the results. On both
 * paths answerLine turns a line into a LineAnswer and writeAnswer puts it out. A bad line is
 * reported in its own answer and the batch goes on, while a failed write ends it.
 */
#include "Batch.h"

#include "ErrorNames.h"
#include "JsonCodec.h"
#include "Notices.h"
#include "Output.h"
#include "PropertyTable.h"
#include "RequestReport.h"
#include "TextEncoding.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace host {

namespace {

// How many lines each thread may have in hand ahead of the oldest unwritten answer.
constexpr size_t kReadAheadPerThread = 4;

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Carriage return counts as blank, so an empty line with a CRLF ending is skipped too.
bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// 0, or the errno of the failed write or flush.
int writeLine(std::FILE* output, const std::string& line) {
    // Cleared so that an old errno is not taken for the cause of this failure. The results of
    // fwrite and fputc are not looked at, since a failure sets the stream's error flag, which
    // ferror reads below.
    errno = 0;
    std::fwrite(line.data(), 1, line.size(), output);
    std::fputc('\n', output);
    if (std::fflush(output) != 0 || std::ferror(output))
        return errno != 0 ? errno : EIO;
    return 0;
}

// Lines go from the reading thread to the workers, answers from the workers to the writing
// thread, which writes them in input order. At most `window` lines are read and not yet written.
class StreamingBatch {
public:
    StreamingBatch(std::istream& input, std::FILE* output, const PluginSession& session, unsigned threads)
        : m_Input(input), m_Output(output), m_Session(session), m_Threads(threads),
          m_Window(threads * kReadAheadPerThread) {}

    // The calling thread is the writer, so a run uses the given number of workers plus two
    // threads. writeAnswers returns either when everything is written or after setting m_Stopped,
    // and both let the other threads finish and be joined.
    BatchOutcome run() {
        std::thread reader([this] { readLines(); });
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < m_Threads; ++i)
            workers.emplace_back([this] { work(); });
        writeAnswers();
        reader.join();
        for (auto& worker : workers)
            worker.join();
        return m_Outcome;
    }

private:
    struct Pending {
        size_t slot;
        size_t lineNumber;
        std::string line;
    };

    void readLines() {
        std::string line;
        // getline runs without the lock, so workers and writer carry on while the input has
        // nothing to offer.
        for (size_t lineNumber = 1; std::getline(m_Input, line); ++lineNumber) {
            if (isBlank(line))
                continue;
            std::unique_lock<std::mutex> lock(m_Mutex);
            // The difference is the number of slots in m_Slots; a full window holds the reader
            // until the writer takes an answer.
            m_Changed.wait(lock, [&] { return m_Stopped || m_Read - m_Written < m_Window; });
            if (m_Stopped)
                break;
            // The empty slot fixes the answer's place at reading time. It must be added under the
            // same lock as the pending line, or a worker could finish a line that has no slot.
            m_Slots.emplace_back();
            m_Pending.push_back(Pending{m_Read++, lineNumber, std::move(line)});
            m_Changed.notify_all();
        }
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_InputEnded = true;
        m_Changed.notify_all();
    }

    void work() {
        while (true) {
            Pending pending;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Changed.wait(lock, [&] { return m_Stopped || !m_Pending.empty() || m_InputEnded; });
                // Past the wait, an empty queue without a stop means the input has ended, so the
                // lines still queued at that point are all answered first.
                if (m_Stopped || m_Pending.empty())
                    return;
                pending = std::move(m_Pending.front());
                m_Pending.pop_front();
            }
            // Evaluated without the lock so that lines run side by side; the session is therefore
            // used by several threads at once.
            LineAnswer answered = answerLine(m_Session, pending.line, pending.lineNumber);
            std::lock_guard<std::mutex> guard(m_Mutex);
            // m_Written may have grown during the evaluation, so the position is worked out only
            // now, under the lock: slot 7 with m_Written at 5 is m_Slots[2]. It cannot have passed
            // this slot, because the writer waits for the front one to be filled.
            m_Slots[pending.slot - m_Written] = std::move(answered);
            // Reader, workers and writer share one condition variable, so waking a single thread
            // might wake one that cannot proceed.
            m_Changed.notify_all();
        }
    }

    void writeAnswers() {
        while (true) {
            LineAnswer answered;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                // Later answers may be ready already, but only the front one counts, which keeps
                // the output in input order.
                m_Changed.wait(lock, [&] {
                    return (!m_Slots.empty() && m_Slots.front().has_value()) ||
                           (m_InputEnded && m_Slots.empty());
                });
                if (m_Slots.empty())
                    return;
                answered = std::move(*m_Slots.front());
                m_Slots.pop_front();
                // Must change together with the pop, or the positions the workers compute would be
                // off by one. The reader gets its room before the write itself begins.
                ++m_Written;
                m_Changed.notify_all();
            }
            m_Outcome.anyBadInput = m_Outcome.anyBadInput || answered.badInput;
            m_Outcome.writeError = writeAnswer(m_Output, answered);
            if (m_Outcome.writeError != 0) {
                // Wakes a reader waiting for room and workers waiting for lines, which would
                // otherwise never be joined.
                std::lock_guard<std::mutex> guard(m_Mutex);
                m_Stopped = true;
                m_Changed.notify_all();
                return;
            }
        }
    }

    std::istream& m_Input;
    std::FILE* m_Output;
    const PluginSession& m_Session;
    const unsigned m_Threads;
    // With 4 threads this is 16 lines.
    const size_t m_Window;

    // Guards the two queues, the two counters and the two flags below.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Pending> m_Pending;
    std::deque<std::optional<LineAnswer>> m_Slots; // m_Slots[0] is line number m_Written's answer
    size_t m_Read = 0;
    size_t m_Written = 0;
    bool m_InputEnded = false;
    bool m_Stopped = false; // a write failed: read, evaluate and write no more

    BatchOutcome m_Outcome; // the writing thread's
};

// Reports a line that does not decode, an unknown expression or a refused creation through text
// alone and returns early; only an evaluated line clears badInput and sets evaluated.
LineAnswer answerRequest(const PluginSession& session, const std::string& line, size_t lineNumber) {
    LineAnswer answered;
    const DecodedRequest decoded = decodeRequest(line, lineNumber);
    if (!decoded.request) {
        answered.text = encodeBadInput(decoded.id, lineNumber, decoded.error);
        return answered;
    }
    const Request& request = *decoded.request;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    std::vector<std::string> warnings = propertyWarnings(request.expression, request.properties);
    for (const auto& warning : warnings)
        notice(where + warning);
    // Has to exist before evaluate runs, as its notes are read afterwards to work out the
    // problems.
    NoteCapture capture;
    // On the heap because the evaluation outlives this function: ownership passes to the
    // LineAnswer, which may wait in a slot before it is written.
    auto answer = std::make_unique<Answer>();
    session.evaluate(request.expression, request.properties, *answer);
    switch (answer->status) {
    case Answer::Status::UnknownExpression: {
        const std::wstring near = closestName(session.expressionNames(), request.expression);
        answered.text = encodeBadInput(decoded.id, lineNumber,
                                       L"unknown expression " + quoted(request.expression) +
                                           (near.empty() ? L"" : L"; did you mean " + quoted(near) + L"?"));
        return answered;
    }
    case Answer::Status::FactoryFailed:
        answered.text = encodeBadInput(decoded.id, lineNumber,
                                       L"the plug-in refused to create " + quoted(request.expression) +
                                           L" (code " + std::to_wstring(answer->factoryCode) + L")");
        return answered;
    case Answer::Status::Evaluated:
        break;
    }
    answered.badInput = false;
    std::vector<std::wstring> explained;
    const std::vector<Problem> problems =
        requestProblems(request.expression, request.properties, answer->evaluation.code, !warnings.empty(),
                        capture.notes(), explained);
    // Comes after requestProblems, which is given the explained list to fill.
    capture.show(explained);
    for (const auto& problem : problems) {
        notice(where + problem.summary);
        for (const auto& detail : problem.detail)
            notice(where + detail);
        // The summary goes into the answer as well, after the property warnings; the details are
        // only shown as notices.
        warnings.push_back(problem.summary);
    }
    answered.id = request.id;
    answered.expression = request.expression;
    answered.warnings = std::move(warnings);
    answered.evaluated = std::move(answer);
    return answered;
}

} // namespace

// On a worker thread, an exception that escaped would end the process, so it becomes an answer
// here. It carries no id, because the decoded request is gone by then.
LineAnswer answerLine(const PluginSession& session, const std::string& line, size_t lineNumber) {
    // The evaluation answers its own failures; this is for the line itself, too large to read.
    try {
        return answerRequest(session, line, lineNumber);
    } catch (const std::exception&) {
        LineAnswer answered;
        answered.text = encodeBadInput(std::nullopt, lineNumber, L"not enough memory to read the line");
        return answered;
    }
}

// Returns 0 or the error of the first write that failed. A set evaluated pointer marks an
// evaluation; otherwise text is the whole answer.
int writeAnswer(std::FILE* output, const LineAnswer& answer) {
    if (!answer.evaluated)
        return writeLine(output, answer.text);
    int failedWrite = 0;
    // Takes the pieces appendEvaluation hands over on the way. Only the first error is kept, so a
    // later piece that succeeds cannot hide it.
    const auto flush = [output, &failedWrite](std::string& piece) {
        const int error = writeBytes(output, piece);
        if (failedWrite == 0)
            failedWrite = error;
    };
    std::string bytes;
    appendEvaluation(bytes, answer.id, answer.expression, answer.evaluated->evaluation, flush,
                     answer.warnings);
    // What is left in bytes ends the line, and is not written if a piece before it failed.
    return failedWrite != 0 ? failedWrite : writeLine(output, bytes);
}

BatchOutcome runBatch(std::istream& input, std::FILE* output, const PluginSession& session,
                      unsigned threads) {
    // Both 0 and 1 take the loop below, which starts no thread.
    if (threads > 1)
        return StreamingBatch(input, output, session, threads).run();
    BatchOutcome outcome;
    std::string line;
    for (size_t lineNumber = 1; std::getline(input, line); ++lineNumber) {
        if (isBlank(line))
            continue;
        const LineAnswer answer = answerLine(session, line, lineNumber);
        outcome.anyBadInput = outcome.anyBadInput || answer.badInput;
        outcome.writeError = writeAnswer(output, answer);
        if (outcome.writeError != 0)
            break;
    }
    return outcome;
}

} // namespace host
