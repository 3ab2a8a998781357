// The one script context of the process: its creation and shutdown, the
// watchdog thread, the promise job queue and the context's callbacks.
#include "plugins/PluginEngineHost.h"

#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Modules.h>
#include <js/Object.h>
#include <js/Promise.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace vesk::plugins::engine_detail {

namespace {

// Collected heap of all engines together may not pass this: a backstop
// behind the per-engine guard.
constexpr uint32_t kContextHeapLimit = 1024u * 1024u * 1024u;

} // namespace

// engineOfGlobal recognises a plugin global by the address of this object, so a global made with
// any other JSClass belongs to no engine. The single reserved slot is the one kEngineSlot indexes.
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1), &JS::DefaultGlobalClassOps};

// Adds the bytes handed out from the malloc arenas to those in separately mapped blocks, since
// large allocations are counted only in the second figure. The sum covers the whole process, so
// callers use the growth since a baseline and not the number itself.
std::size_t mallocInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// ---------------------------------------------------------------------------
// The one context of the process, its watchdog thread and its job queue.

class Watchdog {
public:
    explicit Watchdog(JSContext *cx) : m_cx(cx), m_thread([this] { run(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        // The flag is set under the mutex, so the thread cannot test it and then fall asleep past
        // this wake-up. After the join nothing uses m_cx from another thread.
        m_wake.notify_all();
        m_thread.join();
    }
    void enter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_active;
        }
        m_wake.notify_all();
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_active;
    }

private:
    // Sleeps without a timeout while no engine runs, and otherwise wakes once per interval to
    // request an interrupt. leave() sends no notification, so the thread sees the count drop at
    // its next wake and then goes back to the long sleep.
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            if (m_active == 0) {
                m_wake.wait(lock, [this] { return m_quit || m_active > 0; });
                continue;
            }
            // There is no predicate here: an early or spurious wake just requests an interrupt
            // sooner, which costs one more check. The mutex is released while waiting, so enter()
            // and leave() do not block for the interval.
            m_wake.wait_for(lock, std::chrono::milliseconds(PluginEngine::kWatchdogIntervalMs));
            if (!m_quit && m_active > 0)
                JS_RequestInterruptCallback(m_cx);
        }
    }

    JSContext *m_cx;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_active = 0;
    bool m_quit = false;
    // Must stay the last member. Members are initialised in declaration order and the thread
    // enters run() at once, which already needs the mutex, the condition and both state fields.
    std::thread m_thread;
};

PluginEngine::State *engineOfGlobal(JSObject *global)
{
    if (!global || JS::GetClass(global) != &kGlobalClass)
        return nullptr;
    // A reserved slot is undefined until a pointer is stored, so a global still being set up
    // yields null here instead of a bad pointer.
    JS::Value v = JS::GetReservedSlot(global, kEngineSlot);
    if (v.isUndefined())
        return nullptr;
    return static_cast<PluginEngine::State *>(v.toPrivate());
}

PluginEngine::State *currentEngine(JSContext *cx) { return engineOfGlobal(JS::CurrentGlobalOrNull(cx)); }

class EngineJobQueue final : public JS::JobQueue {
public:
    JSObject *getIncumbentGlobal(JSContext *cx) override { return JS::CurrentGlobalOrNull(cx); }

    // Files the job under the engine that will have to run it: first the owner of the job's own
    // global, then the incumbent global, then the realm now entered. The persistent root keeps the
    // job alive and its pointer current across collections while it waits.
    bool enqueuePromiseJob(JSContext *cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject incumbentGlobal) override
    {
        PluginEngine::State *engine = engineOfGlobal(JS::GetNonCCWObjectGlobal(job));
        if (!engine && incumbentGlobal)
            engine = engineOfGlobal(incumbentGlobal);
        if (!engine)
            engine = currentEngine(cx);
        if (!engine)
            return true; // no plugin owns it: nobody would run it
        engine->jobs.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
        // Counts the jobs of all engines together, and empty() reads nothing else. Whatever takes
        // or drops a job from an engine's deque must lower this by one.
        ++host()->queuedJobs;
        return true;
    }

    // Does nothing on purpose of the queue's design: jobs stay in their engine's own deque when
    // SpiderMonkey asks for a run, and are not drained from here.
    void runJobs(JSContext *) override {}
    bool empty() const override { return host()->queuedJobs == 0; }

private:
    class Saved final : public SavedJobQueue {};
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext *) override { return js::MakeUnique<Saved>(); }
};

namespace {

// Runs on the script's thread after a request from the watchdog or gcCallback. Returning false
// ends the script with no exception to catch; the reason stays in cutOff, where finish() turns it
// into the result's status.
bool interruptCallback(JSContext *cx)
{
    PluginEngine::State *engine = currentEngine(cx);
    if (!engine)
        return true;
    // A cut-off engine stays cut off: each later interrupt fails here before the memory guard or
    // shouldStop is asked again.
    if (engine->cutOff != ScriptStatus::Ok)
        return false;
    // Counts the plugin's collected heap plus malloc growth since the outermost entry. With 40 MiB
    // collected, 30 MiB of growth and a 64 MiB limit, 70 exceeds 64 and the script ends.
    if (engine->overMemory(engine->owner->memoryLimit())) {
        engine->cutOff = ScriptStatus::OutOfMemory;
        return false;
    }
    if (engine->callbacks.shouldStop && engine->callbacks.shouldStop()) {
        engine->cutOff = ScriptStatus::Stopped;
        return false;
    }
    return true;
}

void gcCallback(JSContext *cx, JSGCStatus status, JS::GCReason, void *)
{
    // A collection while a plugin runs means its heap grew: let the interrupt
    // look at the memory guard at once instead of on the next watchdog tick.
    if (status == JSGC_BEGIN && host()->depth > 0)
        JS_RequestInterruptCallback(cx);
}

// A promise rejected without a handler is listed, and taken off again if a handler is attached
// later. What remains in the list is therefore the rejections still unhandled.
void rejectionTracker(JSContext *cx, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state, void *)
{
    PluginEngine::State *engine = engineOfGlobal(JS::GetNonCCWObjectGlobal(promise));
    if (!engine)
        return;
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
        engine->rejections.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
        return;
    }
    auto &list = engine->rejections;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &p) { return p->get() == promise.get(); }), list.end());
}

void shutdownHost();

} // namespace

ContextHost *host()
{
    // The lambda runs once, on the first call. If a setup step fails, the host is still returned
    // but with a null cx, so callers must test cx before using it. The object is never deleted,
    // which keeps it valid for the exit handler.
    static ContextHost *h = [] {
        auto *made = new ContextHost;
        if (!JS_Init())
            return made;
        made->cx = JS_NewContext(kContextHeapLimit);
        if (!made->cx)
            return made;
        if (!JS::InitSelfHostedCode(made->cx)) {
            JS_DestroyContext(made->cx);
            made->cx = nullptr;
            return made;
        }
        made->thread = std::this_thread::get_id();
        JS_SetGCParameter(made->cx, JSGC_MAX_BYTES, kContextHeapLimit);
        JS_SetNativeStackQuota(made->cx, PluginEngine::kStackQuota);
        JS_AddInterruptCallback(made->cx, interruptCallback);
        JS_SetGCCallback(made->cx, gcCallback, nullptr);
        made->jobs = std::make_unique<EngineJobQueue>();
        // The context keeps a plain pointer to the queue; made->jobs owns it and has to outlive
        // the context.
        JS::SetJobQueue(made->cx, made->jobs.get());
        JS::SetPromiseRejectionTrackerCallback(made->cx, rejectionTracker, nullptr);
        JS::SetModuleResolveHook(JS_GetRuntime(made->cx),
                                 [](JSContext *cx, JS::HandleValue referencing, JS::HandleObject request) -> JSObject * {
                                     return resolveImportHook(cx, referencing, request);
                                 });
        // Started after the callbacks are installed, so an interrupt request finds the context
        // fully set up.
        made->watchdog = std::make_unique<Watchdog>(made->cx);
        std::atexit(shutdownHost);
        return made;
    }();
    return h;
}

namespace {

void shutdownHost()
{
    ContextHost *h = host();
    if (!h->cx)
        return;
    // The watchdog is joined first because its thread calls into the context that is destroyed
    // below.
    h->watchdog.reset();
    if (h->engines > 0)
        return; // an engine outlives main: leave the context to the OS
    JS_DestroyContext(h->cx);
    h->cx = nullptr;
    JS_ShutDown();
}

} // namespace

// Entries nest when a plugin's call leads back into an engine. Only the step from depth 0 to 1
// takes the malloc baseline and arms the watchdog, so growth inside nested entries still counts
// from the outermost start. The realm is built from m_h, so m_h must be declared before it.
Entry::Entry(PluginEngine::State *engine) : m_engine(engine), m_h(host()), m_realm(m_h->cx, engine->global)
{
    if (m_h->depth++ == 0) {
        m_h->mallocAtEntry = mallocInUse();
        m_h->watchdog->enter();
    }
}

// Only the outermost exit disarms the watchdog. The realm is left after this body, when the
// members are destroyed.
Entry::~Entry()
{
    if (--m_h->depth == 0)
        m_h->watchdog->leave();
}

} // namespace vesk::plugins::engine_detail
