/*
 * Provides what the load tests share: a small tree on disk, a fixed list of requests about it,
 * answers in a form that compares between runs, and a thread that keeps changing one directory.
 * LoadTree builds the tree first, then derives the requests from its paths and from an inode read
 * off the disk. Evaluations pass through answerOf, which sorts the results of searches, so that a
 * plain comparison is enough. A Churner works from its construction until it is stopped or
 * destroyed, and must end before the tree it writes into.
 */
#include "LoadFixture.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hardening {

namespace {

const wchar_t kListSeparator = L'\u0091';

std::string narrowText(const std::wstring& text) { return support::narrow(text); }

} // namespace

// Names the searches whose results come in no fixed order. An expression that reads lines must
// stay out of this list, or sorting would hide lines that came back in the wrong order.
bool answersAsASet(const std::wstring& expression) {
    return expression == L"FindFilePath" || expression == L"FindFilePathEx" ||
           expression == L"ShortcutList" || expression == L"ShortcutTargetList";
}

// The evaluation is taken by value so that its entries can be moved out instead of copied.
Answer answerOf(const std::wstring& expression, support::Evaluation evaluation) {
    Answer answer;
    answer.code = evaluation.code;
    answer.scalar = evaluation.scalar.str();
    answer.entries = std::move(evaluation.entries);
    if (answersAsASet(expression))
        std::sort(answer.entries.begin(), answer.entries.end());
    return answer;
}

// Gives one line for failure messages, shaped like: ReadFile path=... -> 0 "text" [ ]. An answer
// without entries shows the empty brackets.
std::string describe(const Request& request, const Answer& answer) {
    std::ostringstream text;
    text << narrowText(request.expression);
    for (const auto& [name, value] : request.properties)
        text << ' ' << narrowText(name) << '=' << narrowText(value);
    text << " -> " << answer.code << " \"" << narrowText(answer.scalar) << "\" [";
    for (const auto& entry : answer.entries)
        text << ' ' << narrowText(entry);
    text << " ]";
    return text.str();
}

// The literal of utf8.txt is split after the byte order mark because a hex escape takes in every
// hex digit that follows: joined, \xbf would swallow the letters c, a and f. lines.txt mixes LF
// and CRLF endings on purpose of the line-reading requests.
LoadTree::LoadTree()
    : m_Tree({"stable/hosts=127.0.0.1 localhost\n", "stable/a.conf=alpha=1\n", "stable/sub/b.conf",
              "stable/sub/deep/c.conf=gamma\n",
              "stable/props.ini=VERSION_ID=\"12\"\nNAME=fss\nKEY = spaced value \n",
              "stable/lines.txt=one\ntwo\r\nthree\n",
              "stable/utf8.txt=\xef\xbb\xbf"
              "caf\xc3\xa9\n",
              "stable/links/to-hosts -> ../hosts", "stable/links/to-sub -> ../sub",
              "stable/links/dangling -> nowhere", "churn/"}) {
    const std::wstring root = support::wide(m_Tree.root());
    const auto stable = [&](const std::string& relative) {
        return support::wide(m_Tree.path("stable/" + relative));
    };
    struct stat hosts {};
    // The inode is known only once the tree exists; m_Tree is declared before m_Requests and is
    // complete by now. Without the number the inode request would be meaningless, so a failure
    // ends the construction.
    if (::stat(m_Tree.path("stable/hosts").c_str(), &hosts) != 0)
        throw std::runtime_error("cannot stat the tree's hosts file");
    const std::wstring hostsInode = std::to_wstring(hosts.st_ino);

    // PluginLoadTest.cpp checks the requests at positions 0, 4, 11 and 14 by index, so new ones
    // belong at the end. Values are tied to the tree above: a.conf holds "alpha=1" and a newline,
    // hence size 8.
    m_Requests = {
        {L"FindFilePath", {{L"name", L"*.conf"}, {L"rootPath", root}, {L"appendFileName", L"true"}}},
        {L"FindFilePath", {{L"name", L"hosts"}, {L"rootPath", root}}},
        {L"FindFilePath", {{L"name", L"hosts"}, {L"rootPath", stable("")}, {L"recursive", L"false"}}},
        {L"FindFilePath", {{L"name", L"x\" || [FILENAME]==\"*"}, {L"rootPath", root}}},
        {L"FindFilePath", {{L"rootPath", root}}},
        {L"FindFilePathEx",
         {{L"names", std::wstring(L"a.conf") + kListSeparator + L"hosts"},
          {L"includeDirectories", root},
          {L"appendFileName", L"true"}}},
        {L"FindFilePathEx",
         {{L"names", L"*.conf"},
          {L"includeDirectories", root},
          {L"filter", L"[SIZE] > 0"},
          {L"appendFileName", L"true"}}},
        {L"FindFilePathEx",
         {{L"names", L"*.conf"}, {L"includeDirectories", root}, {L"excludeDirectories", stable("sub")}}},
        {L"FileInfoMatch",
         {{L"name", L"a.conf"}, {L"rootPath", root}, {L"field", L"size"}, {L"values", L"8"}}},
        {L"FileInfoMatch",
         {{L"name", L"hosts"}, {L"rootPath", root}, {L"field", L"inode"}, {L"values", hostsInode}}},
        {L"FileInfoMatch",
         {{L"name", L"hosts"}, {L"rootPath", root}, {L"field", L"colour"}, {L"values", L"1"}}},
        {L"ReadFile", {{L"path", stable("hosts")}}},
        {L"ReadFile", {{L"path", stable("lines.txt")}, {L"fileType", L"utf8"}, {L"trim", L"false"}}},
        {L"ReadFile", {{L"path", stable("missing")}}},
        {L"ReadFileEx", {{L"path", stable("lines.txt")}}},
        {L"ReadFileEx", {{L"path", stable("utf8.txt")}, {L"fileType", L"utf8"}}},
        {L"PropertyValue", {{L"path", stable("props.ini")}, {L"propertyName", L"VERSION_ID"}}},
        {L"PropertyValue",
         {{L"path", stable("props.ini")}, {L"propertyName", L"KEY"}, {L"fileType", L"utf8"}}},
        {L"PropertyValue", {{L"path", stable("props.ini")}}},
        {L"ShortcutExist", {{L"absolutePath", stable("links/to-hosts")}}},
        {L"ShortcutExist", {{L"absolutePath", stable("hosts")}}},
        {L"ShortcutInfo", {{L"absolutePath", stable("links/to-sub")}, {L"field", L"target"}}},
        {L"ShortcutInfo", {{L"absolutePath", stable("links/dangling")}, {L"field", L"target"}}},
        {L"ShortcutList", {{L"rootPath", stable("")}}},
        {L"ShortcutList", {{L"rootPath", stable("")}, {L"recursive", L"false"}}},
        {L"ShortcutTargetList", {{L"rootPath", stable("links")}}},
    };
}

// The thread starts running inside this initialiser list. That works because m_Thread is the last
// member declared: the directory, the stop flag and the counter are ready before run() uses them.
Churner::Churner(std::string directory) : m_Directory(std::move(directory)), m_Thread([this] { run(); }) {}

// Destroying a std::thread that is still joinable ends the program, so the destructor joins when
// the owner has not.
Churner::~Churner() { stop(); }

// May be called again, as the destructor does: after the first join the thread is no longer
// joinable and the same count is returned. The count is read after the join, so it is final.
long Churner::stop() {
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    return m_Created;
}

void Churner::run() {
    // A window of live entries: each round creates one generation and removes the one made
    // kWindow rounds before, so the walker meets entries that are new, old and vanishing.
    constexpr long kWindow = 8;
    // The stop flag is looked at only between rounds, so a round that has begun is completed.
    for (long round = 0; !m_Stop; ++round) {
        const std::string file = m_Directory + "/f" + std::to_string(round) + ".tmp";
        const std::string link = m_Directory + "/l" + std::to_string(round);
        const std::string directory = m_Directory + "/d" + std::to_string(round);
        if (std::FILE* out = std::fopen(file.c_str(), "w"))
            std::fclose(out);
        // A failed symlink is ignored; the cast says that the result is dropped deliberately.
        static_cast<void>(::symlink(file.c_str(), link.c_str()));
        if (::mkdir(directory.c_str(), 0700) == 0)
            if (std::FILE* out = std::fopen((directory + "/inner.tmp").c_str(), "w"))
                std::fclose(out);
        m_Created += 4;
        // Round 8 removes generation 0, round 9 generation 1, and so on. The inner file goes
        // before its directory, since rmdir accepts only an empty one. The newest generations, up
        // to eight, are left behind at the stop.
        if (round >= kWindow) {
            const std::string old = std::to_string(round - kWindow);
            ::unlink((m_Directory + "/f" + old + ".tmp").c_str());
            ::unlink((m_Directory + "/l" + old).c_str());
            ::unlink((m_Directory + "/d" + old + "/inner.tmp").c_str());
            ::rmdir((m_Directory + "/d" + old).c_str());
        }
    }
}

// On Linux ru_maxrss is in KiB. It is a high-water mark that never falls, so it also covers
// whatever the process did earlier.
long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace hardening
