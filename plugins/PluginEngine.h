#pragma once

// The narrow adapter between the plugin runtime and the script engine.
//
// All engines of the process share one script context that lives on the
// thread that created the first engine (the GUI thread); every engine is one
// global object in a realm and zone of its own, so plugins never see each
// other's objects. Everything crosses this interface as UTF-8 text: scripts,
// module files, call arguments, host-call requests and replies, exception
// texts. No engine type appears here.
//
// Limits applied to every engine:
// - a time budget: a watchdog thread asks the engine to interrupt running
//   code every few milliseconds while a call is active, and the engine then
//   asks the owner's `shouldStop` callback whether to cut the script off;
// - a memory limit: the plugin's share of the garbage-collected heap plus the
//   heap growth since its outermost call began, checked at every interrupt
//   and every collection; passing it cuts the script off as well;
// - a native stack quota of 1 MiB for script recursion (too deep a recursion
//   raises an ordinary, catchable script error);
// - imports only of files inside the module root (below).
//
// Promise jobs are queued per engine and run only when the owner asks
// (`runNextJob`); unhandled promise rejections are reported to the owner's
// `unhandledRejection` callback after the entry that caused them has ended.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::plugins {

// One argument of a call into the script: a number, a boolean or a string.
using ScriptArg = std::variant<double, bool, std::string>;

// Why running script code ended.
enum class ScriptStatus {
    Ok,         // it returned normally
    Threw,      // it threw; `error` holds the exception text
    Stopped,    // it was cut off because `shouldStop` answered true
    OutOfMemory // it was cut off because it passed the memory limit
};

struct ScriptResult {
    ScriptStatus status = ScriptStatus::Ok;
    std::string error; // exception text when Threw
    bool ok() const { return status == ScriptStatus::Ok; }
};

enum class HeldPromise { None, Pending, Fulfilled, Rejected };

class PluginEngine {
public:
    // Default memory limit of one engine: 256 MiB.
    static constexpr std::size_t kDefaultMemoryLimit = 256u * 1024u * 1024u;
    // Native stack that script recursion may use: 1 MiB.
    static constexpr std::size_t kStackQuota = 1024u * 1024u;
    // Interval of the watchdog's interrupt requests while a call runs.
    static constexpr int kWatchdogIntervalMs = 10;

    struct Callbacks {
        // The host function handed to the bridge (`hostFunction`): operation
        // name and argument text in, reply text out. Runs on the engine thread
        // inside the script's call; it may call back into this or other engines.
        std::function<std::string(const std::string &op, const std::string &args)> host;
        // An unhandled promise rejection, with the exception text of its reason.
        std::function<void(const std::string &reasonText)> unhandledRejection;
        // Polled at every interrupt while script code of this engine runs;
        // answering true cuts the running code off (status Stopped).
        std::function<bool()> shouldStop;
    };

    // A new engine whose module imports are confined to `moduleRoot` (an
    // absolute folder). Returns null when the engine cannot be created (no
    // memory, or called from another thread than the first engine's).
    static std::unique_ptr<PluginEngine> create(std::string moduleRoot, Callbacks callbacks,
                                                std::size_t memoryLimit = kDefaultMemoryLimit);
    ~PluginEngine();
    PluginEngine(const PluginEngine &) = delete;
    PluginEngine &operator=(const PluginEngine &) = delete;

    // Evaluates a global script; `resultText` (optional) receives the string
    // conversion of its value (empty for undefined and null).
    ScriptResult evaluateScript(std::string_view source, const std::string &fileName, std::string *resultText = nullptr);

    // Evaluates `source` as a global script whose value must be a function of
    // two parameters, calls it with (host function, global object) and keeps
    // the global property `vesk` it leaves as the API object.
    ScriptResult runBridge(std::string_view source, const std::string &fileName);

    // Compiles, links and evaluates the module in the file `path` (absolute,
    // clean). The evaluation promise becomes the held promise; on success the
    // module's namespace is kept for `callExport`. A missing file throws a
    // ReferenceError "Cannot find module ...".
    ScriptResult loadModule(const std::string &path);

    // Calls the kept module's export `name` (when it is a function) with
    // `this` undefined and, when `passApi`, the API object as its argument. A
    // promise result becomes the held promise. `found` tells whether the
    // export was a function.
    ScriptResult callExport(const std::string &name, bool passApi, bool *found = nullptr);

    // Calls the global function `name` with the arguments; `found` tells
    // whether it was a function. `resultText` receives the result's text.
    ScriptResult callGlobal(const std::string &name, const std::vector<ScriptArg> &args, bool *found = nullptr,
                            std::string *resultText = nullptr);

    // The promise kept by the last loadModule or callExport: its state and,
    // when rejected, the exception text of its reason. `releaseHeldPromise`
    // forgets it; while it is held its rejection is not reported as unhandled.
    HeldPromise heldPromise(std::string *reasonText = nullptr);
    void releaseHeldPromise();

    // Promise jobs of this engine only.
    bool hasPendingJob() const;
    ScriptResult runNextJob();
    std::size_t pendingJobCount() const;

    // Garbage-collected heap bytes of this engine's zone.
    std::size_t heapBytes() const;
    std::size_t memoryLimit() const { return m_memoryLimit; }

    // Runs a full collection of the shared context (after engines were
    // dropped, so their memory comes back).
    static void collectGarbage();
    // Number of engines alive in this process.
    static int liveEngines();

    struct State;

private:
    PluginEngine() = default;
    std::unique_ptr<State> m_state;
    std::size_t m_memoryLimit = kDefaultMemoryLimit;
};

// Resolution of an import specifier against the importing module's path,
// confined to `root`: the answer is the module's path, or a ReferenceError
// message. Specifiers must start with "./" or "../"; the resolved path must
// lie inside the root both as written and with symbolic links resolved.
struct ModuleResolution {
    std::string path;  // set on success
    std::string error; // set on refusal
};
ModuleResolution resolvePluginImport(const std::string &root, const std::string &basePath, const std::string &specifier);

} // namespace vesk::plugins
