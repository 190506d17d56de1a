#include "PluginSession.h"

// Only the plug-in's constexpr codes are used, so the host does not link the plug-in.
#include "FssPluginConstants.h"

#include "base/LosslessText.h"
#include "base/Trace.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <exception>
#include <new>

namespace host {

namespace {

const char* const kPluginFileName = "libFssPlugin.so";

std::string lastDlError() {
    // dlerror returns null when no error is pending and clears the error it returns, so each
    // failure can be read only once.
    const char* message = ::dlerror();
    return message != nullptr ? message : "no reason given";
}

// stat follows symbolic links, so a link to the library counts while a directory does not.
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// fss's own trace component, beside the plug-in's and the scan library's.
constexpr int kHostTraceComponent = 7;

// The code with which the expression answers a failure of its own: a content expression that
// could not read its file, a link that could not be read, else a search that failed.
long failureCodeOf(const std::wstring& expression) {
    if (expression == L"ReadFile" || expression == L"ReadFileEx" || expression == L"PropertyValue")
        return FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE;
    if (expression == L"ShortcutExist" || expression == L"ShortcutInfo")
        return FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET;
    return FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY;
}

// `cause` is null for memory that ran out. What the evaluation held of its result goes first,
// so that the message has room.
void answerFailure(const std::wstring& expression, const char* cause, Answer& answer) noexcept {
    answer.status = Answer::Status::Evaluated;
    Evaluation& evaluation = answer.evaluation;
    evaluation.entries.removeAll();
    evaluation.scalar = PluginSDK::String();
    evaluation.code = failureCodeOf(expression);
    try {
        Trace trace(Tracer::getInstance(kHostTraceComponent), L"fss::evaluate()");
        trace.setLevel(TRACE_ERROR).pos(__FILE__, __LINE__);
        if (cause == nullptr)
            trace << "Not enough memory to answer " << expression.c_str();
        else
            trace << expression.c_str() << " stopped by an error: " << cause;
        trace << Trace::Modifier(0);
    } catch (...) {
    }
}

} // namespace

std::unique_ptr<PluginSession> PluginSession::open(const std::string& path, std::string& error) {
    error.clear();
    ::dlerror();
    // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails in open
    // instead of at a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = "cannot open plug-in " + path + ": " + lastDlError();
        return nullptr;
    }
    // Discards older dlerror text first so that the message belongs to this lookup. Both symbols
    // are looked up, but only the first one missing is reported.
    auto entryPoint = [&](const char* symbol) -> void* {
        ::dlerror();
        void* address = ::dlsym(library, symbol);
        if (address == nullptr && error.empty())
            error = "plug-in " + path + " has no entry point " + symbol + ": " + lastDlError();
        return address;
    };
    auto create = reinterpret_cast<PluginCreateFunction>(entryPoint(PLUGIN_CREATE_SYMBOL));
    auto destroy = reinterpret_cast<PluginDestroyFunction>(entryPoint(PLUGIN_DESTROY_SYMBOL));
    if (create == nullptr || destroy == nullptr) {
        ::dlclose(library);
        return nullptr;
    }
    // The plug-in binds itself to its section when it is created; the section must exist by then.
    PluginSDK::Configuration::create(L"FSScanner");
    PluginSDK::Plugin* plugin = create();
    if (plugin == nullptr) {
        error = "plug-in " + path + ": " + PLUGIN_CREATE_SYMBOL + " returned no plug-in";
        ::dlclose(library);
        return nullptr;
    }
    return std::unique_ptr<PluginSession>(new PluginSession(library, path, plugin, destroy));
}

PluginSession::PluginSession(void* library, std::string path, PluginSDK::Plugin* plugin,
                             PluginDestroyFunction destroy)
    : m_Library(library), m_Path(std::move(path)), m_Plugin(plugin), m_Destroy(destroy) {}

PluginSession::~PluginSession() {
    // cleanupPlugin runs only if initializePlugin did. The library must close last, because the
    // code that m_Destroy points to lives in it.
    if (m_Initialized)
        m_Plugin->cleanupPlugin();
    m_Destroy(m_Plugin);
    ::dlclose(m_Library);
}

void PluginSession::setProperty(const std::wstring& name, const std::wstring& value) {
    m_Plugin->setProperty(name.c_str(), value.c_str());
}

bool PluginSession::initialize(std::string& error) {
    m_Plugin->initializePlugin();
    // Set before the outcome is judged, so a session whose initialisation registered nothing is
    // still cleaned up.
    m_Initialized = true;
    if (!m_Plugin->expressionNames().empty())
        return true;
    error = "plug-in " + m_Path + ": initialisation registered no expression (see --trace -)";
    return false;
}

std::wstring PluginSession::name() const {
    const wchar_t* text = m_Plugin->getName();
    return text != nullptr ? text : L"";
}

std::string PluginSession::versionText() const {
    const PluginSDK::Version version = m_Plugin->getVersion();
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.release) + "." + std::to_string(version.build);
}

std::vector<std::wstring> PluginSession::expressionNames() const { return m_Plugin->expressionNames(); }

Answer PluginSession::evaluate(const std::wstring& expression,
                               const std::vector<NamedValue>& properties) const {
    Answer answer;
    evaluate(expression, properties, answer);
    return answer;
}

void PluginSession::evaluate(const std::wstring& expression, const std::vector<NamedValue>& properties,
                             Answer& answer) const {
    PluginSDK::Expression* object = nullptr;
    // One request's boundary: what it throws (memory, most often, for the properties or the
    // answer) is the expression's own failure, and the next request is answered as usual.
    try {
        const long created = m_Plugin->createExpression(expression.c_str(), &object);
        if (created != 0) {
            answer.status = Answer::Status::FactoryFailed;
            answer.factoryCode = created;
            return;
        }
        if (object == nullptr) {
            answer.status = Answer::Status::UnknownExpression;
            return;
        }
        for (const auto& [name, value] : properties)
            object->setProperty(name.c_str(), value.c_str());
        Evaluation& evaluation = answer.evaluation;
        evaluation.vector = object->isVectorResult();
        if (evaluation.vector)
            evaluation.code = object->getVectorResult(evaluation.entries);
        else
            evaluation.code = object->getScalarResult(evaluation.scalar);
    } catch (const std::bad_alloc&) {
        answerFailure(expression, nullptr, answer);
    } catch (const std::exception& error) {
        answerFailure(expression, error.what(), answer);
    } catch (...) {
        answerFailure(expression, "an error of unknown kind", answer);
    }
    if (object != nullptr)
        m_Plugin->destroyExpression(object);
}

std::string defaultPluginPath(std::string& error) {
    char executable[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        error = "cannot locate fss itself to find its plug-in; use --plugin PATH";
        return {};
    }
    std::string directory(executable, static_cast<size_t>(length));
    // Keeps the last slash: "/opt/bin/fss" becomes "/opt/bin/", which makes the second candidate
    // "/opt/bin/../lib/libFssPlugin.so".
    directory.erase(directory.rfind('/') + 1);
    const std::string candidates[] = {
        directory + FSS_BIN_TO_PLUGIN + "/" + kPluginFileName,
        directory + "../lib/" + kPluginFileName,
    };
    for (const auto& candidate : candidates)
        if (isRegularFile(candidate))
            return candidate;
    error = "no plug-in beside fss (looked for " + candidates[0] + " and " + candidates[1] +
            "); use --plugin PATH";
    return {};
}

} // namespace host
