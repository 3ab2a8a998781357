/*
 * Exercises PluginEngine directly, without a runtime or a window: running scripts, loading
 * modules, draining promise jobs, and cutting off scripts that loop or allocate without end. Most
 * tests build a Harness, which creates an engine on a temporary folder and records what its
 * callbacks receive. Promise jobs run only when the owner asks, so tests call drainJobs() before
 * they look at asynchronous results. A time budget counts only after arm(), and an engine stopped
 * by it cannot be used again, so tests that stop one take a new Harness for each case.
 */
#include "plugins/PluginEngine.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace vesk::plugins;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Creates the missing parent folders and replaces any earlier content. The temporary stream closes
// at the end of its statement, so the text has been handed to the file system before an engine
// reads it.
void writeFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An engine whose host function records its calls and answers a fixed
// reply, and whose time budget starts at `arm()`.
struct Harness {
    std::string root;
    std::vector<std::pair<std::string, std::string>> hostCalls;
    std::string hostReply = "[true,null]";
    std::vector<std::string> rejections;
    // The farthest possible time means no limit, so setup scripts run freely until arm() moves the
    // deadline.
    Clock::time_point deadline = Clock::time_point::max();
    // Declared last and so destroyed first: callbacks that fire while the engine is being torn
    // down still find the vectors above alive.
    std::unique_ptr<PluginEngine> engine;

    // The callbacks capture this, so a Harness must stay at the address where it was built and
    // must not be moved.
    explicit Harness(std::string folder, std::size_t memoryLimit = PluginEngine::kDefaultMemoryLimit) : root(std::move(folder))
    {
        PluginEngine::Callbacks cb;
        cb.host = [this](const std::string &op, const std::string &args) {
            hostCalls.emplace_back(op, args);
            return hostReply;
        };
        cb.unhandledRejection = [this](const std::string &text) { rejections.push_back(text); };
        cb.shouldStop = [this] { return Clock::now() > deadline; };
        engine = PluginEngine::create(root, std::move(cb), memoryLimit);
    }
    void arm(std::chrono::milliseconds budget) { deadline = Clock::now() + budget; }
    // Runs jobs until none is left, including those queued by earlier jobs, and stops at the first
    // that does not end well. The result is that of the last job run, or a default one if there
    // was none.
    ScriptResult drainJobs()
    {
        ScriptResult last;
        while (engine->hasPendingJob()) {
            last = engine->runNextJob();
            if (!last.ok())
                break;
        }
        return last;
    }
    // For scripts that are expected to succeed. A failure is recorded against the test, but the
    // test goes on with whatever text was returned.
    std::string eval(const std::string &src)
    {
        std::string out;
        ScriptResult r = engine->evaluateScript(src, "test.js", &out);
        EXPECT_TRUE(r.ok()) << r.error;
        return out;
    }
};

// Bytes that malloc has handed out and not got back. Large blocks are mapped separately and are
// not part of uordblks, so hblkhd is added; otherwise big arrays would go unnoticed.
std::size_t heapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST(PluginEngine, EvaluatesScriptsAndCallsGlobalsWithTextArguments)
{
    QTemporaryDir dir;
    Harness h(dir.path().toStdString());
    ASSERT_TRUE(h.engine);
    EXPECT_EQ(h.eval("1 + 2"), "3");
    EXPECT_EQ(h.eval("undefined"), "");
    // Returning typeof along with each value shows that a number, a boolean and a string arrive as
    // such and not all as text.
    h.eval("globalThis.join = (a, b, c) => `${typeof a}:${a}|${typeof b}:${b}|${typeof c}:${c}`;");
    bool found = false;
    std::string out;
    ScriptResult r = h.engine->callGlobal("join", {3.5, true, std::string("Grüße \"x\"")}, &found, &out);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(found);
    EXPECT_EQ(out, "number:3.5|boolean:true|string:Grüße \"x\"");
    // A missing global is not an error: the call succeeds and only found tells that nothing ran.
    r = h.engine->callGlobal("missing", {}, &found);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(found);
    h.eval("globalThis.notAFunction = 4;");
    h.engine->callGlobal("notAFunction", {}, &found);
    EXPECT_FALSE(found);
}

TEST(PluginEngine, ExceptionTextsCarryMessageAndStackAndSurviveHostileValues)
{
    QTemporaryDir dir;
    Harness h(dir.path().toStdString());
    struct Case {
        const char *script;
        const char *startsWith; // empty: the text must be empty
        bool hasStack;
    } cases[] = {
        {"throw new TypeError('bad thing')", "TypeError: bad thing", true},
        {"throw 'plain text'", "plain text", false},
        {"throw 42", "42", false},
        {"throw null", "", false},
        {"throw {toString() { throw new Error('inner'); }}", "", false},
        {"throw {toString() { return 'custom'; }, stack: '  at here  '}", "custom", true},
    };
    for (const Case &c : cases) {
        ScriptResult r = h.engine->evaluateScript(c.script, "t.js");
        ASSERT_EQ(r.status, ScriptStatus::Threw) << c.script;
        // A search from position 0 backwards can match only at the start, so a result of 0 means
        // the text begins with the expected words.
        EXPECT_EQ(r.error.rfind(c.startsWith, 0), 0u) << c.script << " gave " << r.error;
        // Message and stack are joined by a line break, so its presence shows whether a stack was
        // added. A thrown string or number has none.
        EXPECT_EQ(r.error.find('\n') != std::string::npos, c.hasStack) << c.script << " gave " << r.error;
        if (std::string(c.script).find("at here") != std::string::npos) {
            EXPECT_EQ(r.error, "custom\nat here"); // the stack is trimmed
        }
    }
    // The engine still works after every one of them.
    EXPECT_EQ(h.eval("'alive'"), "alive");
}

TEST(PluginEngine, BridgeReceivesTheHostFunctionAndKeepsTheApiObject)
{
    QTemporaryDir dir;
    Harness h(dir.path().toStdString());
    h.hostReply = "[true,{\"a\":\"ü\"}]";
    const char *bridge = R"((function (host, g) {
    'use strict';
    g.vesk = Object.freeze({ reply: host('plugin.info', JSON.stringify({k: [1, 'two']})),
                             none: host(), one: host('log') });
  }))";
    ScriptResult r = h.engine->runBridge(bridge, "vesk-runtime.js");
    ASSERT_TRUE(r.ok()) << r.error;
    // The object literal is evaluated from top to bottom, so the calls are recorded in the order
    // reply, none, one.
    ASSERT_EQ(h.hostCalls.size(), 3u);
    EXPECT_EQ(h.hostCalls[0], (std::pair<std::string, std::string>{"plugin.info", "{\"k\":[1,\"two\"]}"}));
    // Arguments the script leaves out still reach the host as text: an empty operation name and
    // the JSON text null.
    EXPECT_EQ(h.hostCalls[1], (std::pair<std::string, std::string>{"", "null"}));
    EXPECT_EQ(h.hostCalls[2], (std::pair<std::string, std::string>{"log", "null"}));
    // The reply reaches the script as the unparsed JSON text. Had it been parsed, the array would
    // print as "true,[object Object]".
    EXPECT_EQ(h.eval("vesk.reply"), "[true,{\"a\":\"ü\"}]");

    // The module's activate export receives the same object.
    writeFile(fs::path(h.root) / "main.js", "export function activate(v) { globalThis.seen = (v === globalThis.vesk); }\n");
    ASSERT_TRUE(h.engine->loadModule(h.root + "/main.js").ok());
    bool found = false;
    // The second argument asks for the API object to be passed to the export. The script compares
    // it by identity, so an equal copy would give false.
    ASSERT_TRUE(h.engine->callExport("activate", true, &found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(h.eval("seen"), "true");
    // The module has no deactivate export, so found must go from true back to false.
    h.engine->callExport("deactivate", false, &found);
    EXPECT_FALSE(found);

    // A bridge that throws is reported as such.
    Harness broken(dir.path().toStdString());
    r = broken.engine->runBridge("(function () { throw new Error('no'); })", "vesk-runtime.js");
    EXPECT_EQ(r.status, ScriptStatus::Threw);
    EXPECT_EQ(r.error.rfind("Error: no", 0), 0u);
}

TEST(PluginEngine, ImportResolutionStaysInsideThePluginFolder)
{
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    const fs::path root = base / "a";
    writeFile(root / "main.js", "");
    writeFile(root / "lib.js", "");
    writeFile(root / "sub" / "deep.js", "");
    // The sibling folder's name starts with the plugin folder's own name. A bare text comparison
    // of the paths would take a-b for a part of a, so the check has to respect the folder
    // boundary.
    writeFile(base / "a-b" / "x.js", "");
    writeFile(base / "outside.js", "");
    // Both links lie inside the plugin folder but lead out of it, so a path can be judged only
    // after its links are followed.
    fs::create_symlink(base / "outside.js", root / "link.js");
    fs::create_directory_symlink(base / "a-b", root / "linkdir");
    const std::string main = (root / "main.js").string();
    const std::string deep = (root / "sub" / "deep.js").string();
    const std::string noPrefix = "Plugins can import only their own files, with a path starting ./ or ../ (not \"";
    struct Case {
        std::string base, specifier, path, error;
    } cases[] = {
        {main, "./lib.js", (root / "lib.js").string(), ""},
        {main, "./sub/deep.js", deep, ""},
        {deep, "../lib.js", (root / "lib.js").string(), ""},
        {deep, "./../sub/./deep.js", deep, ""},
        {main, "lib.js", "", noPrefix + "lib.js\")"},
        {main, "/etc/passwd", "", noPrefix + "/etc/passwd\")"},
        {main, ".\\lib.js", "", noPrefix + ".\\lib.js\")"},
        {main, "../outside.js", "", "\"../outside.js\" is outside the plugin's folder"},
        {main, "../a-b/x.js", "", "\"../a-b/x.js\" is outside the plugin's folder"},
        {main, "./link.js", "", "\"./link.js\" is outside the plugin's folder"},
        {main, "./linkdir/x.js", "", "\"./linkdir/x.js\" is outside the plugin's folder"},
        {main, "./nothing.js", "", "Cannot find module \"" + (root / "nothing.js").string() + "\""},
    };
    for (const Case &c : cases) {
        // Each case expects either a path or an error, with the other one empty.
        ModuleResolution r = resolvePluginImport(root.string(), c.base, c.specifier);
        EXPECT_EQ(r.path, c.path) << c.specifier;
        EXPECT_EQ(r.error, c.error) << c.specifier;
    }
}

TEST(PluginEngine, ModulesLoadImportsAndReportFailures)
{
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "p";
    writeFile(root / "lib" / "util.js", "export const twice = (x) => 2 * x;\n");
    writeFile(root / "main.js", "import { twice } from './lib/util.js';\nexport const answer = twice(21);\n"
                                "export function activate() { return answer; }\n");
    writeFile(root / "bare.js", "import x from 'lib';\n");
    writeFile(root / "escape.js", "import x from '../../etc.js';\n");
    writeFile(root / "missing.js", "import x from './gone.js';\n");
    writeFile(root / "syntax.js", "export const = ;\n");
    writeFile(root / "imports-syntax.js", "import './syntax.js';\n");
    writeFile(root / "throws.js", "throw new RangeError('top level');\n");
    // The await puts the throw into a later job, so this module's promise is rejected only once
    // the jobs are drained.
    writeFile(root / "tla-reject.js", "await Promise.resolve(); throw new Error('late');\n");
    // Its promise is never settled, so it stays pending even when no job is left.
    writeFile(root / "tla-pending.js", "await new Promise(() => {}); export const never = 1;\n");

    Harness ok(root.string());
    ASSERT_TRUE(ok.engine->loadModule((root / "main.js").string()).ok());
    ok.drainJobs();
    // Evaluation of a module ends in a promise that the engine holds for its owner. The jobs have
    // to run first, because only then is it sure to be settled.
    EXPECT_EQ(ok.engine->heldPromise(), HeldPromise::Fulfilled);

    struct Case {
        const char *file;
        const char *errorStart; // empty: loads; the held promise tells the rest
        HeldPromise held;
        const char *reasonStart;
    } cases[] = {
        {"bare.js", "ReferenceError: Plugins can import only their own files", HeldPromise::None, ""},
        {"escape.js", "ReferenceError: \"../../etc.js\" is outside the plugin's folder", HeldPromise::None, ""},
        {"missing.js", "ReferenceError: Cannot find module \"", HeldPromise::None, ""},
        {"syntax.js", "SyntaxError", HeldPromise::None, ""},
        {"imports-syntax.js", "SyntaxError", HeldPromise::None, ""},
        {"throws.js", "", HeldPromise::Rejected, "RangeError: top level"},
        {"tla-reject.js", "", HeldPromise::Rejected, "Error: late"},
        {"tla-pending.js", "", HeldPromise::Pending, ""},
    };
    for (const Case &c : cases) {
        Harness h(root.string());
        // Two kinds of failure are told apart here. Errors in finding or parsing a module, or one
        // it imports, come back from loadModule() itself. An error thrown while the module runs
        // leaves loadModule() ok and turns up in the held promise, as with throws.js.
        ScriptResult r = h.engine->loadModule((root / c.file).string());
        h.drainJobs();
        if (*c.errorStart) {
            ASSERT_EQ(r.status, ScriptStatus::Threw) << c.file;
            EXPECT_EQ(r.error.rfind(c.errorStart, 0), 0u) << c.file << ": " << r.error;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.file << ": " << r.error;
        std::string reason;
        // The state and the reason are read before the promise is released below, while the engine
        // still holds it.
        EXPECT_EQ(h.engine->heldPromise(&reason), c.held) << c.file;
        EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << c.file << ": " << reason;
        // The module's own failure is the owner's to report, not an unhandled rejection.
        h.engine->releaseHeldPromise();
        h.drainJobs();
        EXPECT_TRUE(h.rejections.empty()) << c.file;
    }
}

TEST(PluginEngine, PromiseJobsWaitForTheOwnerAndStayInTheirEngine)
{
    QTemporaryDir dir;
    Harness a(dir.path().toStdString());
    Harness b(dir.path().toStdString());
    a.eval("globalThis.order = []; Promise.resolve().then(() => order.push('a1')).then(() => order.push('a2'));"
           "order.push('sync');");
    b.eval("globalThis.order = []; Promise.resolve().then(() => order.push('b1'));");
    EXPECT_EQ(a.eval("order.join()"), "sync"); // nothing ran on its own
    // Two reactions are chained, yet the count is 1: the second is queued only when the first has
    // run and settled its promise.
    EXPECT_EQ(a.engine->pendingJobCount(), 1u);
    EXPECT_EQ(b.engine->pendingJobCount(), 1u);
    a.drainJobs();
    EXPECT_EQ(a.eval("order.join()"), "sync,a1,a2");
    // Draining one engine must not touch the other's queue, so b has still run nothing.
    EXPECT_EQ(b.eval("order.join()"), "");
    EXPECT_TRUE(b.engine->hasPendingJob());
    b.drainJobs();
    EXPECT_EQ(b.eval("order.join()"), "b1");

    // A reaction that throws rejects its promise (reported as unhandled) and
    // the next job still runs.
    a.eval("Promise.resolve().then(() => { throw new Error('job'); });"
           "Promise.resolve().then(() => order.push('after'));");
    // The job itself comes back ok, because the thrown error goes into the promise that then()
    // returned.
    ScriptResult first = a.engine->runNextJob();
    EXPECT_TRUE(first.ok());
    a.drainJobs();
    EXPECT_EQ(a.eval("order[order.length - 1]"), "after");
    ASSERT_EQ(a.rejections.size(), 1u);
    EXPECT_EQ(a.rejections[0].rfind("Error: job", 0), 0u) << a.rejections[0];
}

TEST(PluginEngine, RejectionTrackerReportsOnlyRejectionsLeftUnhandled)
{
    QTemporaryDir dir;
    Harness h(dir.path().toStdString());
    h.eval("Promise.reject(new Error('lost'));");
    // The handler is attached within the same script, right after the rejection, so this one must
    // not be reported.
    h.eval("Promise.reject('caught in time').catch(() => {});");
    // The reason cannot be turned into text because its toString throws. The rejection still
    // counts, with an empty text.
    h.eval("Promise.reject({toString() { throw 1; }});");
    // No jobs were drained yet, so plain rejections are reported without the owner running any.
    ASSERT_EQ(h.rejections.size(), 2u);
    EXPECT_EQ(h.rejections[0].rfind("Error: lost", 0), 0u);
    EXPECT_EQ(h.rejections[1], "");
    h.eval("async function f() { throw new TypeError('from async'); } f();");
    h.drainJobs();
    ASSERT_EQ(h.rejections.size(), 3u);
    EXPECT_EQ(h.rejections[2].rfind("TypeError: from async", 0), 0u);
}

TEST(PluginEngine, EndlessLoopsAreCutOffWithinTheBudget)
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    writeFile(root / "loop.js", "for (;;) {}\n");
    writeFile(root / "act.js", "export function activate() { for (;;) {} }\n");
    const auto budget = std::chrono::milliseconds(300);
    const auto slack = std::chrono::milliseconds(500);
    enum Where { TopLevel, Activate, Global, Job, CatchAll };
    // Each place from which a script can be entered gets its own engine, since the stop leaves it
    // unusable.
    for (Where where : {TopLevel, Activate, Global, Job, CatchAll}) {
        Harness h(root.string());
        // Preparation comes before arm(), so it does not use up the budget. The CatchAll script
        // wraps its loop in try and catch inside another loop, which shows that a script cannot
        // catch the stop and carry on.
        if (where == Global || where == CatchAll)
            h.eval(where == Global ? "globalThis.spin = () => { while (true) {} };"
                                   : "globalThis.spin = () => { for (;;) { try { while (true) {} } catch (e) {} } };");
        if (where == Job)
            h.eval("Promise.resolve().then(() => { for (;;) {} });");
        if (where == Activate)
            ASSERT_TRUE(h.engine->loadModule((root / "act.js").string()).ok());
        h.arm(budget);
        const auto start = Clock::now();
        ScriptResult r;
        switch (where) {
        case TopLevel: r = h.engine->loadModule((root / "loop.js").string()); break;
        case Activate: r = h.engine->callExport("activate", false); break;
        case Global:
        case CatchAll: r = h.engine->callGlobal("spin", {}); break;
        case Job: r = h.drainJobs(); break;
        }
        const auto took = Clock::now() - start;
        EXPECT_EQ(r.status, ScriptStatus::Stopped) << where;
        // The accepted span is from 300 ms up to 800 ms. An earlier end would mean that something
        // other than the deadline stopped the script.
        EXPECT_GE(took, budget) << where;
        EXPECT_LT(took, budget + slack) << where;
        // A stopped engine runs nothing more.
        EXPECT_EQ(h.engine->evaluateScript("1", "t.js").status, ScriptStatus::Stopped);
        EXPECT_FALSE(h.engine->hasPendingJob());
    }
    // Others are unaffected.
    Harness fresh(root.string());
    EXPECT_EQ(fresh.eval("'ok'"), "ok");
}

TEST(PluginEngine, DeepRecursionIsAnOrdinaryErrorAndTheEngineGoesOn)
{
    QTemporaryDir dir;
    Harness h(dir.path().toStdString());
    // The addition after the inner call keeps each frame in use, so the calls cannot be folded
    // into a loop and the stack really fills up.
    ScriptResult r = h.engine->evaluateScript("function f(n) { return f(n + 1) + 1; } f(0);", "t.js");
    EXPECT_EQ(r.status, ScriptStatus::Threw);
    EXPECT_FALSE(r.error.empty());
    // The script can catch the stack error itself, unlike the stop for a used-up time budget.
    EXPECT_EQ(h.eval("function g(n) { return g(n + 1); } let caught = 'no';"
                     "try { g(0); } catch (e) { caught = 'yes'; } caught"),
              "yes");
    // Deeply nested source text, and recursion through a getter and toString:
    // each is either handled or an ordinary error, never a crash.
    for (const char *src :
         {"eval('['.repeat(200000) + ']'.repeat(200000)); 1", "eval('('.repeat(200000) + '1' + ')'.repeat(200000)); 1",
          "const o = {get x() { return this.x; }}; o.x", "const t = {toString() { return String(this); }}; String(t)"}) {
        r = h.engine->evaluateScript(src, "t.js");
        // Either outcome will do, but running out of memory or being stopped counts as a failure.
        EXPECT_TRUE(r.status == ScriptStatus::Ok || r.status == ScriptStatus::Threw) << src;
    }
    EXPECT_EQ(h.eval("6 * 7"), "42");
}

TEST(PluginEngine, UnboundedAllocationStopsOnlyThatEngineAndMemoryComesBack)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    constexpr std::size_t limit = 64u * 1024u * 1024u;
    // Memory is used up in different ways: strings of 64 KiB characters, many small objects, byte
    // arrays of 1 MiB, number arrays of 32 KiB (4096 times 8 bytes), and one string that doubles
    // each round.
    const char *growers[] = {
        "const parts = []; for (let i = 0;; i++) parts.push('x'.repeat(65536) + i);",
        "const a = []; for (let i = 0;; i++) a.push({i, s: 'v' + i});",
        "const a = []; for (;;) a.push(new Uint8Array(1 << 20));",
        "const a = []; for (;;) a.push(new Float64Array(4096).fill(1.5));",
        "let s = 'x'; for (;;) s += s;",
    };
    Harness other(root);
    other.eval("globalThis.count = 0;");
    // Garbage is collected before measuring, with the other engine already built, so the baseline
    // holds only what is meant to stay.
    PluginEngine::collectGarbage();
    const std::size_t baseline = heapInUse();
    for (const char *grower : growers) {
        {
            // The engine lives only in this inner block. It has to be destroyed before the
            // collection below, or its memory would still be in use when measured.
            Harness h(root, limit);
            // The deadline is a backstop: a script that memory does not stop ends after 20 seconds
            // as Stopped, which fails the check on the status.
            h.arm(std::chrono::seconds(20));
            const auto start = Clock::now();
            ScriptResult r = h.engine->evaluateScript(grower, "grow.js");
            // Both endings are accepted, since a failed allocation may also reach the script as an
            // ordinary exception.
            EXPECT_TRUE(r.status == ScriptStatus::OutOfMemory || r.status == ScriptStatus::Threw)
                << grower << " ended " << int(r.status) << " " << r.error;
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << grower;
            // The other plugin still answers.
            EXPECT_EQ(other.eval("++count; 'still here'"), "still here") << grower;
        }
        PluginEngine::collectGarbage();
        // Half the limit, 32 MiB, is allowed as leeway. An engine that kept its full 64 MiB would
        // exceed it.
        EXPECT_LT(heapInUse(), baseline + limit / 2) << grower << ": memory did not come back";
    }
    // One increment for each of the five growers shows that the other engine kept its global state
    // throughout.
    EXPECT_EQ(other.eval("count"), "5");
}
