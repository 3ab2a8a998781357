// A plugin runtime's life: start, activation, stop, budgets, its log,
// raw host calls, teardown, the host hooks and received messages.
#include "tests/plugins/PluginRuntimeFixture.h"
#include "tests/plugins/SpecialFiles.h"
#include "plugins/PluginRuntimeClock.h"

#include <QSignalSpy>
#include <QTime>

#include <chrono>
#include <thread>

using namespace vesk::plugins;

// Drives a plugin runtime from outside with short scripts and checks what a host can observe:
// return values, the last error, log lines, hook calls and change signals. A test typically hands
// a script to the fixture, starts the runtime, feeds it map events, received messages or raw host
// calls, and reads the log back. Event delivery runs the listeners before it returns, so checks
// can follow it directly, while timers and awaited dialogs need waitFor to keep the event loop
// turning. Budgets are shortened to 300 ms where a test has to see a script cut off. Spies are
// connected before the step whose signals they count.
TEST(PluginRuntime, StartsActivatesStopsAndKeepsItsLog)
{
    Plugin p(R"(
    export function activate(vesk) {
      console.log('activated', vesk.apiLevel, vesk.plugin.platform, vesk.plugin.permissions);
    }
    export function deactivate() { console.warn('bye'); }
  )",
             {PermissionCot, PermissionNetwork});
    QSignalSpy state(p.runtime.get(), &vesk::plugins::PluginRuntime::stateChanged);
    ASSERT_TRUE(p.runtime->start()) << p.runtime->lastError().toStdString();
    EXPECT_TRUE(p.runtime->isRunning());
    // The permissions come out in the runtime's own order: the fixture was given cot before
    // network, and the script sees network first.
    EXPECT_TRUE(p.logHas("INFO activated 5 linux [\"network\",\"cot\"]")) << p.log().join("\n").toStdString();
    // The "Started" line is written after activate() has run, so it follows the script's own
    // output and marks the end of a successful start.
    EXPECT_EQ(p.lastLog(), "INFO Started Test Plugin 1.2.3");
    EXPECT_TRUE(QDir(p.dir.filePath("data/com.example.test")).exists());
    EXPECT_EQ(state.count(), 1);
    EXPECT_TRUE(p.runtime->start()); // already running: nothing changes
    EXPECT_EQ(state.count(), 1);

    p.runtime->stop();
    EXPECT_FALSE(p.runtime->isRunning());
    // deactivate() still has a working console during stop(), and stop() adds no line of its own
    // after the script's last one.
    EXPECT_EQ(p.lastLog(), "WARN bye");
    EXPECT_TRUE(p.runtime->lastError().isEmpty());
    EXPECT_EQ(state.count(), 2);
    // A warning reaches the host's log without time or level; info lines do not.
    EXPECT_EQ(p.hostLog, QStringList{"Plugin Test Plugin: bye"});
    p.runtime->stop(); // a second stop does nothing
    EXPECT_EQ(state.count(), 2);

    // Every line is "HH:mm:ss LEVEL text".
    for (const QString &line : p.runtime->logLines())
        EXPECT_TRUE(QTime::fromString(line.left(8), "HH:mm:ss").isValid()) << line.toStdString();

    // A restart builds a new engine; the log keeps the earlier lines.
    const std::size_t before = p.runtime->logLines().size();
    ASSERT_TRUE(p.runtime->start());
    // One start writes two lines, the script's "activated" and the runtime's "Started". With three
    // lines from the first run (those two and "bye"), the log holds five now.
    EXPECT_EQ(p.runtime->logLines().size(), before + 2);
}

// Failures while loading and failures in activate() get different openings, and the cause follows.
// Each failing case has to leave the runtime stopped, with the same sentence in lastError() and in
// the log.
TEST(PluginRuntime, LoadAndActivateFailuresNameTheirCause)
{
    // A null errorStart means the start has to succeed. extraFile is relative to the fixture's
    // directory, not to the plugin folder, so "outside.js" lies beside the plugin and
    // "plugin/lib/a.js" inside it.
    struct Case {
        const char *main;
        const char *extraFile;
        const char *extraText;
        const char *errorStart;
    } cases[] = {
        {"export const = 1;", nullptr, nullptr, "The plugin did not load: SyntaxError"},
        {"import x from 'lib.js';", nullptr, nullptr,
         "The plugin did not load: ReferenceError: Plugins can import only their own files, with a path starting ./ or "
         "../ (not \"lib.js\")"},
        {"import x from '../outside.js';", "outside.js", "export default 1;",
         "The plugin did not load: ReferenceError: \"../outside.js\" is outside the plugin's folder"},
        {"import x from './gone.js';", nullptr, nullptr, "The plugin did not load: ReferenceError: Cannot find module \""},
        {"import { v } from './lib/a.js'; export function activate() { if (v !== 2) throw new Error('wrong'); }",
         "plugin/lib/a.js", "import { w } from '../b.js'; export const v = w + 1;", nullptr},
        {"throw new RangeError('at the top');", nullptr, nullptr, "The plugin did not load: RangeError: at the top"},
        {"await null; throw new Error('after await');", nullptr, nullptr, "The plugin did not load: Error: after await"},
        {"await new Promise(() => {});", nullptr, nullptr, nullptr},
        {"export function activate() { throw new TypeError('boom'); }", nullptr, nullptr, "activate() failed: TypeError: boom"},
        {"export async function activate() { await null; throw new Error('late'); }", nullptr, nullptr,
         "activate() failed: Error: late"},
        {"export function activate() { return new Promise(() => {}); }", nullptr, nullptr, nullptr},
        {"export function activate() { throw {toString() { throw 1; }}; }", nullptr, nullptr, "activate() failed: "},
    };
    for (const Case &c : cases) {
        Plugin p(c.main);
        // Written for every case, though only lib/a.js imports it: w is 1, so v becomes 2, and
        // activate() throws if the nested relative import gave anything else.
        writeFile(p.dir.filePath("plugin/b.js"), "export const w = 1;");
        if (c.extraFile)
            writeFile(p.dir.filePath(c.extraFile), c.extraText);
        const bool started = p.runtime->start();
        // Two of the succeeding cases wait on a promise that never settles, one at the top level
        // and one returned by activate(). start() must return true for them instead of waiting for
        // an end that never comes.
        if (!c.errorStart) {
            EXPECT_TRUE(started) << c.main << ": " << p.runtime->lastError().toStdString();
            continue;
        }
        EXPECT_FALSE(started) << c.main;
        EXPECT_FALSE(p.runtime->isRunning());
        // Only the beginning is compared, because the rest can hold parser wording or a path. For
        // the thrown object whose toString() throws as well, nothing past the prefix is expected.
        EXPECT_TRUE(p.runtime->lastError().startsWith(c.errorStart))
            << c.main << "\n gave: " << p.runtime->lastError().toStdString();
        EXPECT_EQ(p.lastLog(), "ERROR " + p.runtime->lastError());
        // A rejected load or activate() is already reported as the start failure. Logging it again
        // as an unhandled rejection would show one fault twice.
        EXPECT_FALSE(p.log().join("\n").contains("Unhandled promise rejection")) << c.main;
    }

    // The main file is named as the manifest writes it.
    Plugin missing("");
    // The fixture writes main.js from its argument, even an empty one, so the file has to be
    // deleted to get the missing case.
    QFile::remove(missing.dir.filePath("plugin/main.js"));
    EXPECT_FALSE(missing.runtime->start());
    EXPECT_EQ(missing.runtime->lastError(), "The plugin did not load: the main file main.js is missing");

    // A folder where the main file belongs is no file either: missing too.
    Plugin folder("");
    QFile::remove(folder.dir.filePath("plugin/main.js"));
    // The directory can take the name only after the file is gone, since mkpath cannot create a
    // folder where a regular file exists.
    ASSERT_TRUE(QDir().mkpath(folder.dir.filePath("plugin/main.js")));
    EXPECT_FALSE(folder.runtime->start());
    EXPECT_EQ(folder.runtime->lastError(), "The plugin did not load: the main file main.js is missing");
}

// start() runs on the test's own thread, so opening a FIFO without a writer would block the whole
// test. The error and the elapsed time together show that the kind of file is checked before it is
// read.
TEST(PluginRuntime, SpecialFilesInPlaceOfScriptsFailAtOnce)
{
    // A FIFO or a socket where the main file or an imported module belongs is
    // never opened for reading: the start fails at once with a sentence.
    enum class Kind { Fifo, Socket };
    struct Case {
        const char *main;
        const char *special; // below the plugin folder
        Kind kind;
        QString error; // %1: the plugin folder
    } cases[] = {
        {"", "main.js", Kind::Fifo, "The plugin did not load: the main file main.js is not a regular file"},
        {"", "main.js", Kind::Socket, "The plugin did not load: the main file main.js is not a regular file"},
        {"import x from './lib.js';", "lib.js", Kind::Fifo,
         "The plugin did not load: ReferenceError: Cannot find module \"%1/lib.js\""},
        {"import x from './sub/lib.js';", "sub/lib.js", Kind::Socket,
         "The plugin did not load: ReferenceError: Cannot find module \"%1/sub/lib.js\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.special);
        Plugin p(c.main);
        const QString special = QDir(p.root()).filePath(c.special);
        // Makes room for the special file: the fixture has already put a regular main.js there.
        // For the lib.js cases there is nothing to remove and the call has no effect.
        QFile::remove(special);
        // Needed for "sub/lib.js", whose folder does not exist yet; for the other cases the folder
        // is already there.
        QDir().mkpath(QFileInfo(special).absolutePath());
        // Stays -1 in the FIFO cases, so the close at the end of the loop is skipped for them. A
        // socket's descriptor is kept open across start().
        int socket = -1;
        if (c.kind == Kind::Fifo) {
            ASSERT_TRUE(vesk::test::makeFifo(special));
        } else {
            socket = vesk::test::makeSocket(special);
            ASSERT_GE(socket, 0);
        }
        // Has to exist before start() blocks this thread. Its three seconds lie above the 2000 ms
        // allowed below, so a start that came back only after them would still fail the time
        // check.
        const vesk::test::FifoUnblocker unblocker({special}, std::chrono::seconds(3));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(p.runtime->start());
        EXPECT_LT(clock.elapsed(), 2000);
        // The main file messages hold no %1, and QString::arg then returns the text unchanged, so
        // one expression serves all cases. The path is cleaned because the expected message names
        // the folder in its normalised form.
        EXPECT_EQ(p.runtime->lastError(), QString(c.error).arg(QDir::cleanPath(p.root())));
        EXPECT_FALSE(p.runtime->isRunning());
        if (socket >= 0)
            ::close(socket);
    }
}

// Covers the places a script can hang: loading, activate() before and after an await, a timer, a
// promise callback and a map listener. The last one wraps its loop in try/catch, so the cut-off
// must not be something a script can catch and survive.
TEST(PluginRuntime, EndlessScriptsStopOnlyThatPluginWithinTheBudget)
{
    // In milliseconds; the messages show it as seconds, so 300 becomes "0.3 seconds".
    constexpr int budget = 300;
    const QString callMessage =
        "Stopped: a call ran for more than 0.3 seconds without letting VESK Dididovevov draw. Use setTimeout, promises "
        "or async functions to split long work.";
    // startFails tells whether the loop is reached inside start() or only in a later callback,
    // after start() has returned true.
    struct Case {
        const char *main;
        QString message;
        bool startFails;
    } cases[] = {
        {"for (;;) {}", "Stopped: loading took more than 0.3 seconds.", true},
        {"export function activate() { for (;;) {} }", "Stopped: activate() ran for more than 0.3 seconds.", true},
        {"export async function activate() { await null; for (;;) {} }", "Stopped: activate() ran for more than 0.3 seconds.",
         true},
        {"export function activate() { setTimeout(() => { for (;;) {} }, 1); }", callMessage, false},
        {"export function activate() { setTimeout(() => Promise.resolve().then(() => { while (true) {} }), 1); }", callMessage,
         false},
        {"export function activate() { vesk.map.on('click', () => { for (;;) { try { for (;;) {} } catch (e) {} } }); }",
         callMessage, false},
    };
    for (const Case &c : cases) {
        Plugin p(c.main, {}, budget);
        // A bystander with the default budget. Its script takes no parameter, so it also relies on
        // vesk being reachable as a global.
        Plugin other("export function activate() { vesk.map.on('click', (at) => console.log('click', at.lat)); }");
        ASSERT_TRUE(other.runtime->start());
        QElapsedTimer t;
        t.start();
        const bool started = p.runtime->start();
        EXPECT_EQ(started, !c.startFails) << c.main;
        if (started) {
            // Only the map listener case needs this click. The timer cases have no listener for it
            // and begin to loop once waitFor lets their timers fire.
            p.runtime->deliverMapEvent("click", QJsonObject{{"lat", 1}, {"lon", 2}});
            waitFor([&] { return !p.runtime->isRunning(); });
        }
        // The budget plus room for starting the engine on a loaded machine: a
        // plugin left running would take the whole wait above.
        EXPECT_LT(t.elapsed(), budget + 1500 + (started ? 100 : 0)) << c.main;
        EXPECT_FALSE(p.runtime->isRunning()) << c.main;
        EXPECT_EQ(p.runtime->lastError(), c.message) << c.main;
        // A stopped plugin must leave no timer behind, or a callback could fire into an engine
        // that has been given up.
        EXPECT_EQ(p.runtime->timerCount(), 0);
        // The exception the cut-off leaves is never logged as such.
        EXPECT_EQ(p.log().filter("ERROR").size(), 1) << p.log().join("\n").toStdString();
        // Sent after the runaway has been cut off: the bystander answers within the delivery, so
        // its engine and listener were not touched by the stop.
        other.runtime->deliverMapEvent("click", QJsonObject{{"lat", 7}, {"lon", 8}});
        EXPECT_EQ(other.lastLog(), "INFO click 7") << c.main;
    }
}

// No budget is passed here, so this checks the default itself. The short budgets elsewhere would
// not notice if it changed.
TEST(PluginRuntime, TheRealBudgetIsFiveSeconds)
{
    Plugin p("export function activate() { for (;;) {} }");
    EXPECT_EQ(p.runtime->callBudgetMs(), 5000);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(p.runtime->start());
    // Bounded from both sides: a stop before 5000 ms would cut off legitimate work, and the 500 ms
    // above it have to cover engine start and the cut-off together.
    EXPECT_GE(t.elapsed(), 5000);
    EXPECT_LT(t.elapsed(), 5500);
    EXPECT_EQ(p.runtime->lastError(), "Stopped: activate() ran for more than 5 seconds.");
}

// The budget applies to a single call, not to the plugin's total: four runs of 200 ms make 800 ms
// of work under a 300 ms budget, and each run alone stays below it.
TEST(PluginRuntime, WorkSplitAcrossTimersNeverTripsTheWatchdog)
{
    Plugin p(R"(
    export function activate() {
      let runs = 0;
      const busy = () => { const end = Date.now() + 200; while (Date.now() < end) {} };
      const again = () => { busy(); runs += 1; if (runs < 4) setTimeout(again, 0); else console.log('done', runs); };
      setTimeout(again, 0);
    })",
             {}, 300);
    ASSERT_TRUE(p.runtime->start());
    // again() re-arms itself after runs 1, 2 and 3 and logs on the fourth, so this line appears
    // only if none of the calls was cut off.
    ASSERT_TRUE(waitFor([&] { return p.lastLog() == "INFO done 4"; }));
    EXPECT_TRUE(p.runtime->isRunning());
}

// The user answers a question after three budgets while other plugins keep
// the GUI thread busy in the question's event loop: the plugin that asked
// is not stopped for the user's time, a plugin that loops is still stopped
// (beside it, or inside the question's event loop as a timer of the plugin
// that asked).
TEST(PluginRuntime, TimeTheUserTakesToAnswerNeverCountsAgainstTheBudget)
{
    constexpr int budget = 300;
    const QString callMessage =
        "Stopped: a call ran for more than 0.3 seconds without letting VESK Dididovevov draw. Use setTimeout, promises "
        "or async functions to split long work.";
    // Asks inside a call (an address to open, without the network
    // permission), works a little after the answer, and asks once more
    // through a promise.
    Plugin asker(R"(
    export function activate() {
      vesk.map.on('click', async () => {
        const opened = vesk.ui.openUrl('https://example.com/');
        const end = Date.now() + 50;
        while (Date.now() < end) {}
        console.log('answered', opened);
        console.log('confirmed', await vesk.ui.confirm('Go on?', 'Really'));
      });
    })",
                 {}, budget);
    // Keeps the machine busy in slices under the budget, back to back.
    Plugin busy(R"(
    export function activate() {
      const slice = () => { const end = Date.now() + 80; while (Date.now() < end) {} setTimeout(slice, 0); };
      setTimeout(slice, 0);
    })",
                {}, budget);
    // Loops for ever once its timer fires in the question's event loop.
    Plugin looping("export function activate() { vesk.map.on('click', () => setTimeout(() => { for (;;) {} }, 20)); }", {},
                   budget);
    // Asks, and loops in a timer of its own that fires while it waits.
    Plugin selfLooping(R"(
    export function activate() {
      vesk.map.on('click', () => {
        setTimeout(() => { for (;;) {} }, 20);
        console.log('answered', vesk.ui.openUrl('https://example.com/'));
      });
    })",
                       {}, budget);
    // Shared by both asking plugins, so it has to be checked before selfLooping gets its click.
    int asked = 0;
    const auto slowUser = [&](const QString &title, const QString &) {
        ++asked;
        // The predicate never holds, so this turns the event loop for the full 900 ms, three
        // budgets. The other plugins' timers fire inside the question, as they would under a real
        // modal dialog.
        waitFor([] { return false; }, 3 * budget);
        // The question about an address carries the plugin's name in its title and gets false; the
        // script's own "Go on?" gets true. That is why the log must show "answered false" and
        // "confirmed true".
        return !title.startsWith("Test Plugin"); // the address is not opened
    };
    asker.hooks.confirm = slowUser;
    selfLooping.hooks.confirm = slowUser;
    for (Plugin *p : {&busy, &looping, &asker, &selfLooping})
        ASSERT_TRUE(p->runtime->start()) << p->lastLog().toStdString();

    // Clicked before the asker: this only arms a 20 ms timer. The loop itself starts later, inside
    // the event loop of the asker's question, which is the situation under test.
    looping.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
    // Does not return before the first question is answered, about 900 ms later. The 50 ms of work
    // after the answer must then be measured without that wait.
    asker.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
    // Also ends when the asker has stopped, so a wrongly stopped plugin shows up at once in the
    // checks below with its error instead of as a bare time-out.
    ASSERT_TRUE(waitFor([&] { return asker.logHas("INFO confirmed true") || !asker.runtime->isRunning(); }))
        << asker.log().join("\n").toStdString();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(asker.runtime->isRunning()) << asker.runtime->lastError().toStdString();
    EXPECT_TRUE(asker.logHas("INFO answered false")) << asker.log().join("\n").toStdString();
    EXPECT_TRUE(busy.runtime->isRunning()) << busy.runtime->lastError().toStdString();
    EXPECT_FALSE(looping.runtime->isRunning());
    EXPECT_EQ(looping.runtime->lastError(), callMessage);

    // Here the loop sits beneath a call of the same plugin that is waiting for the user. The open
    // wait excuses the asking call only; the timer callback has a budget of its own and must run
    // out of it.
    selfLooping.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
    ASSERT_TRUE(waitFor([&] { return !selfLooping.runtime->isRunning(); }, 10000));
    EXPECT_EQ(selfLooping.runtime->lastError(), callMessage);
    EXPECT_TRUE(busy.runtime->isRunning());
}

// A loop that starts while the plugin's own question is open is stopped and
// announced within the budget, while the question still waits for its
// answer, and only once: the question's return finishes the stop quietly.
TEST(PluginRuntime, ALoopStoppedBeneathAnOpenDialogIsAnnouncedAtOnce)
{
    constexpr int budget = 300;
    const QString callMessage =
        "Stopped: a call ran for more than 0.3 seconds without letting VESK Dididovevov draw. Use setTimeout, promises "
        "or async functions to split long work.";
    // The first case asks from a click, after a completed start. The second asks during
    // activate(), so its loop has to be stopped while start() is still on the stack.
    struct Case {
        const char *what;
        const char *main;
    } cases[] = {
        {"a timer during a question asked from an event", R"(
        export function activate() {
          vesk.map.on('click', () => {
            setTimeout(() => { for (;;) {} }, 20);
            console.log('answered', vesk.ui.openUrl('https://example.com/'));
          });
        })"},
        {"a timer during a question asked in activate()", R"(
        export function activate() {
          setTimeout(() => { for (;;) {} }, 20);
          vesk.ui.openUrl('https://example.com/');
        })"},
    };
    for (const Case &c : cases) {
        Plugin p(c.main, {}, budget);
        // These are filled in inside the hook, before the question returns, so the later checks
        // describe the state while the dialog was still open. stoppedAfterMs stays -1 until the
        // hook has got that far.
        bool stoppedInDialog = false;
        QString errorInDialog;
        QStringList hostLogInDialog;
        qint64 stoppedAfterMs = -1;
        p.hooks.confirm = [&](const QString &, const QString &) {
            QElapsedTimer t;
            t.start();
            // The user leaves the question open for a long time.
            stoppedInDialog = waitFor([&] { return !p.runtime->isRunning(); }, 15000);
            stoppedAfterMs = t.elapsed();
            errorInDialog = p.runtime->lastError();
            hostLogInDialog = p.hostLog;
            return false;
        };
        QSignalSpy changes(p.runtime.get(), &PluginRuntime::stateChanged);
        // The result is not checked, because the second case is already stopped during start().
        // Only the first case needs the click to open its question.
        const bool started = p.runtime->start();
        if (started)
            p.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
        ASSERT_TRUE(waitFor([&] { return stoppedAfterMs >= 0 && !p.runtime->isRunning(); })) << c.what;
        EXPECT_TRUE(stoppedInDialog) << c.what;
        // The timer is due after 20 ms and the loop may run for 300, so the stop is expected near
        // 320 ms. The limit of 1800 leaves room for a loaded machine and is still far below the 15
        // seconds the question would otherwise stay open.
        EXPECT_LT(stoppedAfterMs, budget + 1500) << c.what;
        EXPECT_EQ(errorInDialog, callMessage) << c.what;
        EXPECT_EQ(hostLogInDialog, QStringList{"Plugin Test Plugin: " + callMessage}) << c.what;
        // Said once, also after the question has returned.
        waitFor([] { return false; }, 100);
        // Repeated after the question has returned and the event loop has run another 100 ms, when
        // a late second report would have arrived or replaced the message.
        EXPECT_EQ(p.runtime->lastError(), callMessage) << c.what;
        EXPECT_EQ(p.log().filter("ERROR").size(), 1) << c.what << "\n" << p.log().join("\n").toStdString();
        EXPECT_EQ(p.hostLog.size(), 1) << c.what;
        EXPECT_EQ(p.runtime->timerCount(), 0) << c.what;
        EXPECT_GE(changes.size(), 1) << c.what;
    }
}

// Waits for the user opened inside one another count once for the calls
// beneath both, and the inner one alone for a call opened between them.
TEST(PluginRuntime, NestedUserWaitsCountOncePerCall)
{
    namespace clock = vesk::plugins::runtime_clock;
    // Blocks the thread without running an event loop; only the passing of time matters to the
    // clock.
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // Returns the level that the queries below take. Every enterCall needs its leaveCall, which
    // the final check of level 0 confirms.
    const int outerCall = clock::enterCall();
    const std::int64_t outerAtStart = clock::waitedMs(outerCall);
    std::int64_t innerCallWaited = 0;
    {
        // The wait lasts as long as this object: it starts here and ends at the closing brace,
        // after the inner one has ended.
        const vesk::plugins::PluginUserWait outer;
        pause(60);
        // Opened while the outer wait is already running. That wait began before this call and
        // must not be credited to it, or the call would gain time it never spent waiting.
        const int innerCall = clock::enterCall();
        const std::int64_t innerAtStart = clock::waitedMs(innerCall);
        {
            const vesk::plugins::PluginUserWait inner;
            EXPECT_TRUE(clock::waiting(innerCall));
            pause(60);
            // Open waits count while they last.
            EXPECT_GE(clock::waitedMs(outerCall) - outerAtStart, 110);
        }
        // The outer wait is still open at this point, yet only the outer call counts as waiting: a
        // call sees the waits opened above it, not those beneath.
        EXPECT_FALSE(clock::waiting(innerCall));
        EXPECT_TRUE(clock::waiting(outerCall));
        // Read before leaveCall(), while the level still belongs to this call. The expected value
        // is the middle pause alone, about 60 ms; counting the outer wait too would give more.
        innerCallWaited = clock::waitedMs(innerCall) - innerAtStart;
        clock::leaveCall();
        pause(60);
    }
    // Both waits have closed, so this is the total: 60 ms before the inner wait, 60 during it and
    // 60 after it, 180 in all. Adding the two waits separately would count the middle pause twice
    // and reach 240.
    const std::int64_t outerWaited = clock::waitedMs(outerCall) - outerAtStart;
    clock::leaveCall();
    EXPECT_GE(innerCallWaited, 55);
    EXPECT_LT(innerCallWaited, 110);
    EXPECT_GE(outerWaited, 175);
    EXPECT_LT(outerWaited, 240); // three pauses, not four
    EXPECT_EQ(clock::currentLevel(), 0);
}

TEST(PluginRuntime, RunawayMemoryStopsThatPluginAndTheOthersRunOn)
{
    // Three ways to grow: strings, buffers of 1 MiB each (1 << 20 bytes), which reach the limit
    // after about 256 turns, and small objects made in a timer, after the start has succeeded.
    const char *growers[] = {
        "export function activate() { const a = []; for (let i = 0;; i++) a.push('x'.repeat(4096) + i); }",
        "export function activate() { const a = []; for (;;) a.push(new Uint8Array(1 << 20)); }",
        "export function activate() { setTimeout(() => { const a = []; for (let i = 0;; i++) a.push({i}); }, 0); }",
    };
    Plugin other("export function activate() { vesk.map.on('click', () => console.log('alive')); }");
    ASSERT_TRUE(other.runtime->start());
    for (const char *grower : growers) {
        Plugin p(grower);
        // The result differs by case: the first two grow inside activate(), the third only once
        // the event loop runs, so success is judged by the state afterwards.
        p.runtime->start();
        waitFor([&] { return !p.runtime->isRunning(); }, 20000);
        EXPECT_FALSE(p.runtime->isRunning()) << grower;
        // The default time budget applies to these endless loops as well. The sentence shows that
        // the memory limit ended them and not the clock.
        EXPECT_EQ(p.runtime->lastError(), "Stopped: the plugin used more than 256 MiB of memory.") << grower;
        other.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
        EXPECT_EQ(other.lastLog(), "INFO alive") << grower;
    }
}

TEST(PluginRuntime, LogKeepsTheNewest300LinesAndForwardsWarnings)
{
    Plugin p("export function activate() { for (let i = 1; i <= 301; i++) console.log('line', i); }");
    ASSERT_TRUE(p.runtime->start());
    // 301 lines from the script plus "Started ...": the oldest two are gone.
    ASSERT_EQ(p.runtime->logLines().size(), 300u);
    // mid(9) drops the eight characters of the time and the space after them.
    EXPECT_EQ(p.runtime->logLines().front().mid(9), "INFO line 3");
    QSignalSpy logged(p.runtime.get(), &vesk::plugins::PluginRuntime::logged);
    // A script's own info lines stay out of the host's log, as the 301 above did, but this one is
    // forwarded: the spelling of the level makes the difference.
    p.runtime->appendLog("INFO", "upper case info goes to the host");
    // The level is written in capitals however it was passed, and a line break in the text stays
    // within one entry.
    p.runtime->appendLog("debug", "two\nlines");
    EXPECT_EQ(logged.count(), 2);
    EXPECT_EQ(p.lastLog(), "DEBUG two\nlines");
    EXPECT_EQ(p.hostLog, (QStringList{"Plugin Test Plugin: upper case info goes to the host", "Plugin Test Plugin: two\nlines"}));
}

TEST(PluginRuntime, RawHostCallsAnswerJsonText)
{
    Plugin p("export function activate() {}");
    ASSERT_TRUE(p.runtime->start());
    auto &rt = *p.runtime;
    EXPECT_EQ(rt.operations().size(), 84u);
    // Installing again must leave the table as it is, without doubled entries.
    rt.installOps();
    EXPECT_EQ(rt.operations().size(), 84u);
    // args is the raw JSON text as the bridge would send it. The answer is a two-element array:
    // true with the result, or false with the message the script gets.
    struct Case {
        QString op;
        QByteArray args;
        QString answer;
    } cases[] = {
        {"", "null", "[false,\" is not part of plugin API level 5\"]"},
        {"map.goTo", "{}", "[false,\"map.goTo is not part of plugin API level 5\"]"},
        {"log", "", "[true,null]"},
        {"log", "{\"level\":\"warn\",\"text\":\"w\"}", "[true,null]"},
        {"log", "{\"level\":\"warn\",\"text\":\"first\"},{\"text\":\"second\"}", "[true,null]"},
        {"log", "{not json", "[true,null]"},
        {"device.kinds", "null", "[true,[\"serial\",\"tcp\"]]"},
        {"plugin.info", "null",
         "[true,{\"id\":\"com.example.test\",\"name\":\"Test Plugin\",\"version\":\"1.2.3\",\"dir\":\"" + p.root() +
             "\",\"dataDir\":\"" + p.dir.filePath("data/com.example.test") +
             "\",\"apiLevel\":5,\"app\":\"VESKGIS\",\"platform\":\"linux\",\"appVersion\":\"1.1.17\","
             "\"permissions\":[]}]"},
        {"map.on", "{\"event\":\"Click\"}", "[false,\"map.on knows click, longpress and moveend, not Click\"]"},
        {"ui.openUrl", "{\"url\":\"ftp://x\"}", "[false,\"ui.openUrl opens http and https addresses only\"]"},
        {"ui.playVideo", "{\"url\":\"file:///etc/passwd\"}", "[false,\"ui.playVideo plays http, https and rtsp streams only\"]"},
    };
    // The log operation accepts empty, broken and doubled arguments alike and falls back to
    // defaults, while other operations refuse with a sentence. No input may do more than produce
    // an answer text.
    for (const Case &c : cases)
        EXPECT_EQ(rt.hostCall(c.op, c.args), c.answer) << c.op.toStdString() << " " << c.args.data();
    EXPECT_TRUE(p.logHas("WARN w"));
    EXPECT_TRUE(p.logHas("WARN first"));
    // Of two objects sent one after the other only the first is read, so "second" must not show
    // up.
    EXPECT_FALSE(p.logHas("INFO second"));

    // Arguments nested 1,000 deep or 10 MiB long are read safely.
    QByteArray deep = "{\"level\":\"warn\",\"text\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}";
    EXPECT_EQ(rt.hostCall("log", deep), "[true,null]");
    EXPECT_EQ(p.lastLog(), "INFO "); // unreadable arguments: the defaults
    QByteArray big = "{\"level\":\"warn\",\"text\":\"" + QByteArray(10 * 1024 * 1024, 'a') + "\"}";
    EXPECT_EQ(rt.hostCall("log", big), "[true,null]");
    // "WARN " takes five characters, so the whole 10 MiB text has been kept without being cut.
    EXPECT_EQ(p.lastLog().size(), 5 + 10 * 1024 * 1024);

    // The map listener's ids come from one counter; a refused call takes none.
    const QJsonArray first = reply(rt, "map.on", "{\"event\":\"click\",\"fn\":1}");
    reply(rt, "map.on", "{\"event\":\"nope\"}");
    // Follows the refused map.on and takes the very next number, also showing that timers and
    // listeners share the counter. The 100 seconds keep the timer from firing during the test.
    const QJsonArray second = reply(rt, "timer.start", "{\"fn\":0,\"ms\":100000}");
    EXPECT_EQ(second[1].toInt(), first[1].toInt() + 1);
    EXPECT_TRUE(rt.hasListener("click"));
    reply(rt, "map.off", QByteArray("{\"id\":") + QByteArray::number(first[1].toInt()) + "}");
    EXPECT_FALSE(rt.hasListener("click"));

    rt.stop();
    // The runtime object outlives its engine, so a late call has to be answered. Even log, which
    // took any arguments before, refuses now.
    EXPECT_EQ(rt.hostCall("log", "null"), "[false,\"the plugin has stopped\"]");
}

TEST(PluginRuntime, TimersListenersAndMenusGoAtTeardownAndIdsGoOn)
{
    Plugin p(R"(
    let ticks = 0;
    export function activate(vesk) {
      const first = setTimeout(() => console.log('once', ...[1, 2]), 5);
      const every = setInterval(() => { ticks += 1; if (ticks === 3) { clearInterval(every); console.log('ticks', ticks); } }, 0);
      vesk.map.on('click', (at) => console.log('click', at.lat, at.lon));
      vesk.map.on('moveend', () => console.log('moved'));
      const menu = vesk.ui.menu({ label: 'Mark here', onSelect: (at) => console.log('menu', at.lat) });
      vesk.ui.menu({ onSelect: () => { throw new Error('menu broke'); } });
      setTimeout(() => console.log('ids', first, every), 0);
    })");
    QSignalSpy menus(p.runtime.get(), &vesk::plugins::PluginRuntime::menusChanged);
    QSignalSpy listeners(p.runtime.get(), &vesk::plugins::PluginRuntime::listenersChanged);
    ASSERT_TRUE(p.runtime->start());
    EXPECT_TRUE(waitFor([&] { return p.logHas("INFO once 1 2") && p.logHas("INFO ticks 3"); }));
    // The timeout and the interval were the first two requests of a fresh runtime, so numbering
    // starts at 1.
    EXPECT_TRUE(p.logHas("INFO ids 1 2"));
    p.runtime->deliverMapEvent("click", QJsonObject{{"lat", 1.5}, {"lon", -2}});
    EXPECT_EQ(p.lastLog(), "INFO click 1.5 -2");
    EXPECT_TRUE(p.runtime->hasListener("moveend"));
    EXPECT_FALSE(p.runtime->hasListener("longpress"));
    const auto entries = p.runtime->menuEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, "Mark here");
    EXPECT_EQ(entries[1].label, ""); // the bridge always sends a label text
    p.runtime->menuSelected(entries[0].id, 10.25, 20);
    EXPECT_EQ(p.lastLog(), "INFO menu 10.25");
    p.runtime->menuSelected(entries[1].id, 0, 0);
    // A throwing menu callback is logged under the name of its origin and goes no further; the
    // plugin stays running.
    EXPECT_TRUE(p.lastLog().startsWith("ERROR menu onSelect: Error: menu broke")) << p.lastLog().toStdString();
    EXPECT_TRUE(p.runtime->isRunning());
    // One signal for each of the two menus added in activate(). The stop below then removes both
    // with a single further signal.
    EXPECT_EQ(menus.count(), 2);
    const int nextBefore = p.runtime->nextIdForTest();

    // A long timer still pending at the stop must go with it.
    p.runtime->hostCall("timer.start", "{\"fn\":0,\"ms\":60000}");
    // Exactly one: the two finished timeouts and the interval that cleared itself in its own
    // callback are no longer counted.
    EXPECT_EQ(p.runtime->timerCount(), 1);
    p.runtime->stop();
    EXPECT_EQ(p.runtime->timerCount(), 0);
    EXPECT_TRUE(p.runtime->menuEntries().empty());
    EXPECT_FALSE(p.runtime->hasListener("click"));
    EXPECT_EQ(menus.count(), 3);
    EXPECT_GE(listeners.count(), 3);

    // After a restart the ids go on.
    ASSERT_TRUE(p.runtime->start());
    EXPECT_TRUE(waitFor([&] { return p.log().filter("INFO ids").size() == 2; }));
    // The last match belongs to the second run. Split at spaces, "INFO ids 9 10" would give 9 as
    // field 2, the id of the first timeout.
    const QString ids = p.log().filter("INFO ids").last();
    const int firstAfter = ids.section(' ', 2, 2).toInt();
    // Strictly greater, because nextBefore was read before the 60 second timer took one more id.
    // An id kept from the first run can therefore not match a timer or listener of the second.
    EXPECT_GT(firstAfter, nextBefore);
}

TEST(PluginRuntime, UnhandledRejectionsAndThrowingCallbacksAreLogged)
{
    Plugin p(R"(
    export function activate(vesk) {
      Promise.reject(new Error('nobody listens'));
      vesk.map.on('click', () => { throw new TypeError('listener'); });
      vesk.map.on('click', async () => { throw new Error('async listener'); });
      vesk.map.on('click', () => console.log('third still runs'));
    })");
    ASSERT_TRUE(p.runtime->start());
    // Checked right after start(), without turning the event loop, so the rejection has been
    // reported by the time start() returns, and only once.
    EXPECT_EQ(p.log().filter("ERROR Unhandled promise rejection: Error: nobody listens").size(), 1)
        << p.log().join("\n").toStdString();
    p.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
    // The listeners fail in two ways: a direct throw is logged with "map.on click", a rejected
    // async listener with its error alone. Neither keeps the third listener from running, and all
    // of it is done when the delivery returns.
    EXPECT_EQ(p.log().filter("ERROR map.on click: TypeError: listener").size(), 1) << p.log().join("\n").toStdString();
    EXPECT_EQ(p.log().filter("ERROR Error: async listener").size(), 1) << p.log().join("\n").toStdString();
    EXPECT_TRUE(p.logHas("INFO third still runs"));
}

TEST(PluginRuntime, DialogsStatusAndNotificationsGoThroughTheHostHooks)
{
    Plugin p(R"(
    export async function activate(vesk) {
      vesk.ui.notify('saved');
      vesk.ui.alert('', 'done');
      const yes = await vesk.ui.confirm('Delete?', 'All of it');
      const name = await vesk.ui.prompt('Name', 'Your name', 'Ann');
      const none = await vesk.ui.prompt('Cancel me');
      console.log('answers', yes, name, none);
      console.log('open', vesk.ui.openUrl('https://example.com/?q=1'));
      try { vesk.ui.openUrl('javascript:alert(1)'); } catch (e) { console.log('refused', e.message); }
    })");
    QStringList calls;
    // The names cross over: the script's notify goes to the status hook, and its alert to the
    // notify hook. The hooks must be set before start(), since activate() uses them at once.
    p.hooks.setStatus = [&](const QString &t) { calls << "status " + t; };
    p.hooks.notify = [&](const QString &title, const QString &t) { calls << "notify " + title + "|" + t; };
    p.hooks.confirm = [&](const QString &title, const QString &t) {
        calls << "confirm " + title + "|" + t;
        return !title.startsWith("Test Plugin"); // the question about the address is answered no
    };
    // The added "!" shows that the script gets the user's text and not its own default, and
    // nullopt, a cancelled dialog, reaches the script as null.
    p.hooks.askText = [&](const QString &title, const QString &label, const QString &value) -> std::optional<QString> {
        calls << "ask " + title + "|" + label + "|" + value;
        if (title == "Cancel me")
            return std::nullopt;
        return value + "!";
    };
    ASSERT_TRUE(p.runtime->start());
    // activate() awaits its dialogs, so start() may return before the script is through. The
    // "refused" line is its last output and therefore the sign that every call has been made.
    ASSERT_TRUE(waitFor([&] { return p.log().filter("INFO refused").size() == 1; })) << p.log().join("\n").toStdString();
    EXPECT_TRUE(p.logHas("INFO answers true Ann! null"));
    // Without the network permission the user is asked before the browser
    // opens; here the answer is no.
    EXPECT_TRUE(p.logHas("INFO open false"));
    EXPECT_TRUE(p.logHas("INFO refused ui.openUrl opens http and https addresses only"));
    // The javascript: address adds no seventh entry: it is refused before the user is asked
    // anything.
    ASSERT_EQ(calls.size(), 6) << calls.join("\n").toStdString();
    EXPECT_EQ(calls[0], "status Test Plugin: saved");
    // An alert with an empty title gets the plugin's name, so the user can tell who is speaking.
    EXPECT_EQ(calls[1], "notify Test Plugin|done");
    EXPECT_EQ(calls[2], "confirm Delete?|All of it");
    EXPECT_EQ(calls[3], "ask Name|Your name|Ann");
    // The label and value the script left out arrive as empty texts.
    EXPECT_EQ(calls[4], "ask Cancel me||");
    EXPECT_TRUE(calls[5].startsWith("confirm Test Plugin|")) << calls[5].toStdString();
    EXPECT_TRUE(calls[5].contains("https://example.com/?q=1"));

    // A video needs the network permission, an admitted host and a player.
    Plugin video("export function activate() {}", {PermissionNetwork});
    // Replaces the fixture's runtime before it is started, because the test needs a manifest with
    // a hosts list. The pattern admits a.cams.example and leaves evil.example out.
    video.runtime.reset(new vesk::plugins::PluginRuntime(
        [] {
            vesk::plugins::PluginManifest m = manifestFor({PermissionNetwork});
            m.hosts = {"*.cams.example"};
            return m;
        }(),
        video.root(), video.dir.filePath("data"), &video.hooks, nullptr));
    QString played;
    ASSERT_TRUE(video.runtime->start());
    EXPECT_EQ(video.runtime->hostCall("ui.playVideo", "{\"url\":\"rtsp://a.cams.example/live\"}"),
              "[false,\"this app has no video player\"]");
    // The runtime was given the address of the hooks, so a hook set after the start is seen by the
    // next call.
    video.hooks.playVideo = [&](const QString &url, const QString &) {
        played = url;
        return true;
    };
    EXPECT_EQ(video.runtime->hostCall("ui.playVideo", "{\"url\":\"rtsp://a.cams.example/live\"}"), "[true,true]");
    EXPECT_EQ(played, "rtsp://a.cams.example/live");
    // A player is present by now, so the refusal comes from the hosts list alone.
    EXPECT_EQ(video.runtime->hostCall("ui.playVideo", "{\"url\":\"https://evil.example/v\"}"),
              "[false,\"ui.playVideo: evil.example is not in the plugin's \\\"hosts\\\" list\"]");
}

// A stop can arrive while the plugin's own script is still on the stack. The engine cannot be torn
// down beneath it, so the runtime counts as stopped at once and finishes the teardown when the
// click handler has returned.
TEST(PluginRuntime, StopFromANestedEventLoopWaitsForTheOutermostCall)
{
    Plugin p(R"(
    export function activate(vesk) {
      vesk.map.on('click', () => {
        vesk.ui.alert('t', 'x');
        try { vesk.log.info('after stop'); } catch (e) { console.log('host says', e.message); }
        globalThis.reached = true;
      });
    }
    export function deactivate() { console.log('deactivated'); })");
    QSignalSpy state(p.runtime.get(), &vesk::plugins::PluginRuntime::stateChanged);
    // Captured by reference in the hook, so the assignment below is what the hook sees. It is null
    // only until then, and the hook first runs on the click.
    vesk::plugins::PluginRuntime *rt = nullptr;
    // The host hook stands in for a modal dialog whose event loop stops the plugin.
    p.hooks.notify = [&](const QString &, const QString &) { rt->stop(); };
    rt = p.runtime.get();
    ASSERT_TRUE(rt->start());
    EXPECT_EQ(state.count(), 1);
    // The click calls alert, the hook calls stop(), deactivate() runs and the script goes on to
    // its next host call, which is refused. The teardown then follows before this delivery
    // returns.
    rt->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
    EXPECT_FALSE(rt->isRunning());
    EXPECT_TRUE(p.logHas("INFO deactivated"));
    // The host call after the stop was answered with the stopped message, which
    // the log operation could not record any more.
    EXPECT_FALSE(p.logHas("INFO after stop"));
    // The start gave one signal, the stop and the teardown one each. A stop from outside any call,
    // as in the first test, gives only one.
    EXPECT_EQ(state.count(), 3); // at the stop and when the teardown completed
    EXPECT_EQ(rt->timerCount(), 0);
    // The table of operations goes with the engine and is filled again by the next start.
    EXPECT_TRUE(rt->operations().empty());
    // It starts again with a fresh engine.
    ASSERT_TRUE(rt->start());
}

TEST(PluginRuntime, ReceivedCotReachesListenersAsMessages)
{
    // Builds a CoT event with a fixed uid and point, so cases differ only in the type, which
    // decides the message kind, and in the detail.
    auto event = [](const std::string &type, const std::string &detail) {
        return QByteArray::fromStdString(
            "<event version=\"2.0\" uid=\"ANDROID-1\" type=\"" + type +
            "\" how=\"h-e\" time=\"2024-05-01T12:34:56Z\" start=\"2024-05-01T12:34:56Z\" stale=\"2024-05-01T12:44:56Z\">"
            "<point lat=\"45.5\" lon=\"-122.25\" hae=\"3\"/><detail>" +
            detail + "</detail></event>");
    };
    // The handle of the second listener is kept in an object because the first listener,
    // registered earlier, needs to reach it at delivery time.
    Plugin p(R"(
    export function activate(vesk) {
      const keys = (m) => Object.keys(m).sort().join(',');
      const second = { h: null };
      vesk.cot.on((m) => { console.log('first', m.kind, keys(m), m.via); second.h.off(); });
      second.h = vesk.cot.on((m) => console.log('second', m.kind));
      vesk.cot.on((m) => { if (m.kind === 'item') console.log('item', m.uid, m.callsign, m.lat, m.lon, m.hae, m.type, m.how, m.stale);
                           if (m.kind === 'chat') console.log('chat', m.from, m.room, m.text); });
    })",
             {PermissionCot});
    QSignalSpy listeners(p.runtime.get(), &vesk::plugins::PluginRuntime::listenersChanged);
    ASSERT_TRUE(p.runtime->start()) << p.runtime->lastError().toStdString();
    // The team pane keeps received bytes only while a plugin listens: each
    // listener that comes or goes is told.
    EXPECT_TRUE(p.runtime->hasCotListeners());
    EXPECT_EQ(listeners.count(), 3);
    p.runtime->deliverCot(event("a-f-G-U-C", "<contact callsign=\"Alpha\"/>"), "server");
    EXPECT_TRUE(p.logHas("INFO first item callsign,hae,how,kind,lat,lon,remarks,stale,type,uid,via,xml server"))
        << p.log().join("\n").toStdString();
    // The second listener was turned off by the first during this delivery.
    EXPECT_FALSE(p.logHas("INFO second item"));
    EXPECT_TRUE(p.logHas("INFO item ANDROID-1 Alpha 45.5 -122.25 3 a-f-G-U-C h-e 2024-05-01T12:44:56Z"))
        << p.log().join("\n").toStdString();
    p.runtime->deliverCot(event("b-t-f", "<remarks>hi</remarks><contact callsign=\"Bravo\"/>"), "nearby");
    // The type b-t-f makes this a chat message. The event names no room, and the script is given
    // "All Chat Rooms"; the sender is taken from the contact's callsign.
    EXPECT_TRUE(p.logHas("INFO first chat from,kind,room,text,uid,via,xml nearby"));
    EXPECT_TRUE(p.logHas("INFO chat Bravo All Chat Rooms hi"));
    p.runtime->deliverCot("not cot at all", "radio");
    // Bytes that are not an event are not dropped. They arrive as kind "other" with nothing beyond
    // the raw text and the way they came.
    EXPECT_TRUE(p.logHas("INFO first other kind,via,xml radio"));
    // The first listener calls off() again on each of the three deliveries, but only the first
    // call removes something and is announced: three added, one removed.
    EXPECT_EQ(listeners.count(), 4); // the second listener's off
    p.runtime->stop();
    EXPECT_FALSE(p.runtime->hasCotListeners());

    // Without the cot permission nothing is delivered.
    Plugin denied("export function activate(vesk) {}");
    ASSERT_TRUE(denied.runtime->start());
    EXPECT_EQ(denied.runtime->hostCall("cot.on", "{\"fn\":1}"),
              "[false,\"cot.on needs the \\\"cot\\\" permission in plugin.json\"]");
}
