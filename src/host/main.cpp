// fss: evaluates expressions of the file-system scanner plug-in from the command line.
//
// Map: Options (command line) -> HostConfig (settings from --config) -> PluginSession (dlopen,
// lifecycle, one evaluation) -> Output (plain) or JsonCodec (--json, --batch; JsonReader reads
// the requests); Batch runs the JSON lines, on several threads if asked; PropertyTable describes
// the expressions and settings (fss help, the man page) and warns about doubtful properties;
// FilterLanguage describes the filter and finds where one stops parsing; RequestReport tells what
// named path could not be searched; Notices puts the trace's errors and warnings on standard
// error and keeps the plug-in's notes about a request for RequestReport; ErrorNames names the codes;
// TerminalProgress draws the scanner's progress on a terminal. Exit statuses are decided here only.
#include "Batch.h"
#include "ErrorNames.h"
#include "FilterLanguage.h"
#include "HostConfig.h"
#include "JsonCodec.h"
#include "Notices.h"
#include "Options.h"
#include "Output.h"
#include "PluginSession.h"
#include "PropertyTable.h"
#include "RequestReport.h"
#include "TerminalProgress.h"
#include "TextEncoding.h"

#include "base/Trace.h"
#include "fs/FsConfig.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsage = 2 };

int complain(const std::string& message) {
    std::fprintf(stderr, "fss: %s\n", message.c_str());
    return kUsage;
}

void writeJsonLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Attaches the sink of --trace, and the short notices on standard error unless --quiet or the
// whole trace goes there already. Warnings are traced in any case: fss reads the plug-in's notes
// about a request to tell its own exit status. False when the trace file cannot be opened.
bool startTrace(const host::Options& options) {
    host::setNoticesEnabled(!options.quiet);
    int maxLevel = TRACE_WARNING;
    bool traceOnStderr = false;
    if (options.traceTarget) {
        std::FILE* stream = stderr;
        traceOnStderr = *options.traceTarget == "-";
        if (!traceOnStderr) {
            stream = std::fopen(options.traceTarget->c_str(), "w");
            if (stream == nullptr) {
                complain("cannot open trace file " + *options.traceTarget + ": " + std::strerror(errno));
                return false;
            }
        }
        Tracer::addSink(std::make_shared<host::LevelFilterSink>(
            std::make_shared<StreamTraceSink>(stream, !traceOnStderr), options.traceLevel));
        maxLevel = std::max(maxLevel, options.traceLevel);
    }
    host::setTraceNoticesShown(!options.quiet && !traceOnStderr);
    Tracer::addSink(std::make_shared<host::NoticeSink>());
    Tracer::setMaxLevel(maxLevel);
    return true;
}

// The settings of --config files (each doubtful one warned about with its FILE:LINE) and of
// --set, which must be taken as given: a mistake typed on the command line stops the run.
bool collectSettings(const host::Options& options, std::vector<host::NamedValue>& settings) {
    for (const auto& file : options.configFiles) {
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        if (!host::readHostConfig(file, settings, errors, warnings)) {
            for (const auto& error : errors)
                complain(error);
            return false;
        }
        for (const auto& warning : warnings)
            host::notice(warning);
    }
    for (const auto& [key, value] : options.settings) {
        const std::string problem = host::settingProblem(key, value);
        if (!problem.empty()) {
            complain("--set " + problem);
            return false;
        }
    }
    settings.insert(settings.end(), options.settings.begin(), options.settings.end());
    return true;
}

// Hands the settings to the plug-in. Its notes on the ones it refuses are left out: fss has
// said why already, with what it would take.
void applySettings(host::PluginSession& session, const std::vector<host::NamedValue>& settings) {
    host::NoteCapture capture;
    for (const auto& [key, value] : settings)
        session.setProperty(key, value);
    std::vector<std::wstring> explained;
    for (const auto& [key, value] : settings)
        if (!host::settingProblem(key, value).empty())
            explained.push_back(L"Unexpected plugin property, skipping. plugin=[FSScanner] name=[" + key +
                                L"] value=[" + value + L"]");
    capture.show(explained);
}

int runInfo(const host::Options& options, const host::PluginSession& session, bool initialized) {
    const auto names = session.expressionNames();
    if (options.json)
        writeJsonLine(host::encodeInfo(session.name(), session.versionText(), names));
    else
        host::writeInfo(stdout, session.name(), session.versionText(), names);
    return initialized ? kSuccess : kUsage;
}

bool g_WriteErrorReported = false;

int writeError(int error) {
    if (!g_WriteErrorReported)
        std::fprintf(stderr, "fss: write error: %s\n", std::strerror(error));
    g_WriteErrorReported = true;
    return kFailure;
}

int runBatch(const host::Options& options, const host::PluginSession& session) {
    host::BatchOutcome outcome;
    if (options.batchSource == "-") {
        outcome = host::runBatch(std::cin, stdout, session, options.threads);
    } else {
        std::error_code ignored;
        if (std::filesystem::is_directory(options.batchSource, ignored))
            return complain("cannot read batch file " + options.batchSource + ": " + std::strerror(EISDIR));
        std::ifstream input(options.batchSource, std::ios::binary);
        if (!input)
            return complain("cannot read batch file " + options.batchSource + ": " + std::strerror(errno));
        outcome = host::runBatch(input, stdout, session, options.threads);
    }
    if (outcome.writeError != 0)
        return writeError(outcome.writeError);
    return outcome.anyBadInput ? kFailure : kSuccess;
}

// The table describes the expressions of this plug-in only; it needs no plug-in loaded.
int describeExpression(const std::wstring& expression) {
    if (expression == L"filter") {
        host::writeFilterHelp(stdout);
        return kSuccess;
    }
    if (expression == L"settings") {
        host::writeSettingsHelp(stdout);
        return kSuccess;
    }
    const host::ExpressionInfo* info = host::findExpressionInfo(expression);
    if (info == nullptr) {
        std::vector<std::wstring> topics = {L"filter", L"settings"};
        for (const auto& described : host::expressionTable())
            topics.push_back(described.name);
        const std::wstring near = host::closestName(topics, expression);
        return complain("no description of '" + host::toOutputBytes(expression) + "'" +
                        (near.empty() ? "" : "; did you mean '" + host::toOutputBytes(near) + "'?") +
                        " (fss help lists the expressions)");
    }
    host::writeExpressionHelp(stdout, *info);
    return kSuccess;
}

std::string unknownExpression(const host::PluginSession& session, const std::wstring& given) {
    const std::wstring near = host::closestName(session.expressionNames(), given);
    return "unknown expression '" + host::toOutputBytes(given) + "'" +
           (near.empty() ? "" : "; did you mean '" + host::toOutputBytes(near) + "'?") +
           " (fss --info lists the expressions)";
}

int runEvaluation(const host::Options& options, const host::PluginSession& session) {
    const std::string expression = host::toOutputBytes(options.expression);
    std::vector<std::string> warnings = host::propertyWarnings(options.expression, options.properties);
    for (const auto& warning : warnings)
        host::notice(warning);
    host::NoteCapture capture;
    const host::Answer answer = session.evaluate(options.expression, options.properties);
    switch (answer.status) {
    case host::Answer::Status::UnknownExpression:
        return complain(unknownExpression(session, options.expression));
    case host::Answer::Status::FactoryFailed:
        return complain("the plug-in refused to create '" + expression + "' (code " +
                        std::to_string(answer.factoryCode) + ")");
    case host::Answer::Status::Evaluated:
        break;
    }
    const host::Evaluation& evaluation = answer.evaluation;
    std::vector<std::wstring> explained;
    const std::vector<host::Problem> problems =
        host::requestProblems(options.expression, options.properties, evaluation.code, !warnings.empty(),
                              capture.notes(), explained);
    capture.show(explained);
    for (const auto& problem : problems)
        warnings.push_back(problem.summary);
    // The errno of the first failed write, reported here: the stream keeps only its error flag.
    int failedWrite = 0;
    if (options.json) {
        std::string bytes;
        const auto flush = [&failedWrite](std::string& piece) {
            const int error = host::writeBytes(stdout, piece);
            if (failedWrite == 0)
                failedWrite = error;
        };
        host::appendEvaluation(bytes, "null", options.expression, evaluation, flush, warnings);
        bytes.push_back('\n');
        flush(bytes);
    } else if (evaluation.code == 0) {
        failedWrite = host::writePlainResult(stdout, evaluation, options.nulSeparated);
    }
    const int written = failedWrite != 0 ? writeError(failedWrite) : kSuccess;
    if (evaluation.code == 0 && problems.empty())
        return written;
    std::fflush(stdout);
    for (const auto& problem : problems) {
        host::report(problem.summary);
        for (const auto& line : problem.detail)
            host::report(line);
    }
    if (evaluation.code != 0)
        std::fprintf(stderr, "fss: %s: %ld %s\n", expression.c_str(), evaluation.code,
                     host::errorName(evaluation.code));
    return kFailure;
}

int run(const host::Options& options) {
    switch (options.mode) {
    case host::Mode::Help:
        std::fputs(host::usageText(), stdout);
        std::fputc('\n', stdout);
        host::writeExpressionList(stdout);
        return kSuccess;
    case host::Mode::Version:
        std::printf("fss %s\n", FSS_VERSION);
        return kSuccess;
    default:
        break;
    }
    if (options.mode == host::Mode::Info && !options.expression.empty())
        return describeExpression(options.expression);
    if (!startTrace(options))
        return kUsage;
    std::vector<host::NamedValue> settings;
    if (!collectSettings(options, settings))
        return kUsage;
    if (!options.scannerConfigFile.empty()) {
        std::string errors;
        if (!FsConfig_ORV::setConfigurationFile(options.scannerConfigFile, errors)) {
            std::istringstream lines(errors);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty())
                    complain(line);
            return kUsage;
        }
    }
    std::string error;
    const std::string pluginPath =
        options.pluginPath.empty() ? host::defaultPluginPath(error) : options.pluginPath;
    if (pluginPath.empty())
        return complain(error);
    auto session = host::PluginSession::open(pluginPath, error);
    if (!session)
        return complain(error);
    applySettings(*session, settings);
    const bool initialized = session->initialize(error);
    if (options.mode == host::Mode::Info) {
        const int status = runInfo(options, *session, initialized);
        if (!initialized)
            complain(error);
        return status;
    }
    if (!initialized)
        return complain(error);
    return options.mode == host::Mode::Batch ? runBatch(options, *session) : runEvaluation(options, *session);
}

// Only the character type is the environment's: names and texts are converted by it, and
// nothing of fss reads the other categories, whose loading costs a short query a tenth of its
// time where there is no locale archive. Under C or POSIX (cron, systemd units, LC_ALL=C)
// every non-ASCII name would be bytes that do not decode; the UTF-8 form of C keeps C's other
// rules. Where the machine lacks it, C stays.
void chooseLocale() {
    std::setlocale(LC_CTYPE, "");
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Output still buffered can fail as late as here (a full disk, a closed pipe).
int finishOutput(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int failure = writeError(errno != 0 ? errno : EIO);
        return status == kSuccess ? failure : status;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    chooseLocale();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const host::ParsedCommandLine parsed = host::parseCommandLine(arguments);
    if (!parsed.options) {
        complain(parsed.error);
        std::fputs("Try 'fss --help'.\n", stderr);
        return kUsage;
    }
    host::startTerminalProgress();
    const int status = run(*parsed.options);
    host::stopTerminalProgress();
    return finishOutput(status);
}
