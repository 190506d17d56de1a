// A small fixed tree for the load tests, the mixed requests that are asked of it, and a thread
// that churns a part of the tree that every search walks but no request's answer depends on.
#pragma once

#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hardening {

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

struct Request {
    std::wstring expression;
    Properties properties;
};

// An evaluation in a form that compares across runs: a search's entries are a set, so they are
// sorted; the entries of a file's lines keep their order.
struct Answer {
    long code = 0;
    std::wstring scalar;
    std::vector<std::wstring> entries;
    bool operator==(const Answer& other) const {
        return code == other.code && scalar == other.scalar && entries == other.entries;
    }
};

bool answersAsASet(const std::wstring& expression);
Answer answerOf(const std::wstring& expression, support::Evaluation evaluation);
std::string describe(const Request& request, const Answer& answer);

// stable/: what the requests ask about (files, texts, a property file, links to a file, to a
// directory and dangling). churn/: only ever changed by the Churner, and walked by the searches
// that start at the root.
class LoadTree {
public:
    LoadTree();
    const support::TempTree& tree() const { return m_Tree; }
    // Every request kind, with both good and failing properties, for all ten expressions.
    const std::vector<Request>& requests() const { return m_Requests; }

private:
    support::TempTree m_Tree;
    std::vector<Request> m_Requests;
};

// Creates and deletes files, links and directories in `directory` until stopped; its names
// ("*.tmp", "l*", "d*") match no request.
class Churner {
public:
    explicit Churner(std::string directory);
    Churner(const Churner&) = delete;
    Churner& operator=(const Churner&) = delete;
    ~Churner();
    // Stops and joins; answers how many entries were created.
    long stop();

private:
    void run();

    std::string m_Directory;
    std::atomic<bool> m_Stop{false};
    std::atomic<long> m_Created{0};
    std::thread m_Thread;
};

// Peak resident set size of this process so far, in KiB.
long peakResidentKiB();

} // namespace hardening
