/*
 * Runs plugin scripts in SpiderMonkey, one global object per engine on a context shared by all.
 * Nearly every call that runs script goes through enterAndRun, which refuses an engine already cut
 * off, turns the outcome into a ScriptResult and reports unhandled rejections at the end of the
 * outermost call. The usual order is create, runBridge to obtain the API object, loadModule to
 * obtain the namespace, then callExport; promise jobs advance only through runNextJob. A promise
 * from a module or an export is held for the owner to inspect, and is kept out of the unhandled
 * reports until released.
 */
#include "plugins/PluginEngine.h"
#include "plugins/PluginEngineHost.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/CharacterEncoding.h>
#include <js/Object.h>
#include <js/ValueArray.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace vesk::plugins {

using namespace engine_detail;

namespace {

// The native behind the bridge's host function: it converts operation and argument to text, passes
// them to the owner's callback and returns the reply as a string. A missing second argument is
// sent as "null", an explicit null or undefined as empty text.
bool hostNative(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PluginEngine::State *engine = currentEngine(cx);
    std::string op, text = "null";
    if (args.length() >= 1)
        op = valueText(cx, args[0]);
    if (args.length() >= 2) {
        text = args[1].isNullOrUndefined() ? std::string() : valueText(cx, args[1]);
    }
    std::string reply;
    if (engine && engine->callbacks.host)
        reply = engine->callbacks.host(op, text);
    // The engine may have been cut off while the callback ran. Returning false without a pending
    // exception ends the script in a way its own catch blocks cannot intercept.
    if (engine && engine->cutOff != ScriptStatus::Ok)
        return false;
    JSString *str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(reply.data(), reply.size()));
    if (!str)
        return false;
    args.rval().setString(str);
    return true;
}

// Runs `source` as a classic script named `fileName`; its completion value
// goes to `value`. False with the exception pending when it fails.
bool evaluateClassic(JSContext *cx, std::string_view source, const std::string &fileName, JS::MutableHandleValue value)
{
    JS::CompileOptions options(cx);
    options.setFileAndLine(fileName.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> src;
    // Borrowed means the engine does not take over the text, so `source` must stay valid
    // throughout the call.
    return src.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed) && JS::Evaluate(cx, options, src, value);
}

// Reports queued rejections one by one. The flag keeps a callback that re-enters the engine from
// starting a second pass, and a cut-off ends the loop with the rest still queued.
void flushRejections(JSContext *cx, PluginEngine::State *engine)
{
    if (engine->flushing || !engine->callbacks.unhandledRejection) {
        return;
    }
    engine->flushing = true;
    while (!engine->rejections.empty() && engine->cutOff == ScriptStatus::Ok) {
        // Taken off the queue before the callback runs, since the callback may change the queue.
        auto promise = std::move(engine->rejections.front());
        engine->rejections.pop_front();
        // The owner learns of the held promise's rejection through heldPromise, so its entry is
        // dropped unreported.
        if (engine->held && promise->get() == engine->held.get())
            continue;
        JSAutoRealm realm(cx, promise->get());
        JS::RootedValue reason(cx, JS::GetPromiseResult(*promise));
        std::string text = exceptionText(cx, reason);
        JS_ClearPendingException(cx);
        engine->callbacks.unhandledRejection(text);
    }
    engine->flushing = false;
}

// One call into the engine: nothing once the engine is cut off; otherwise
// `run` (which answers whether the script code succeeded) runs inside an
// entry, the outcome is settled, `after` sees it, and the outermost call
// reports the rejections nobody handled.
template <typename Run, typename After>
ScriptResult enterAndRun(PluginEngine::State *s, Run &&run, After &&after)
{
    if (s->cutOff != ScriptStatus::Ok)
        return {s->cutOff, {}};
    JSContext *cx = host()->cx;
    ScriptResult r;
    {
        Entry entry(s);
        const bool ok = run(cx);
        // The outcome is settled before `after` and the rejection reports run, so nothing they do
        // changes the status returned.
        r = finish(cx, s, ok);
        after(cx, ok);
        // The depth belongs to the shared host: a call made from inside another engine's call
        // leaves its rejections queued for a later outermost call of its own engine.
        if (host()->depth == 1)
            flushRejections(cx, s);
    }
    return r;
}

template <typename Run>
ScriptResult enterAndRun(PluginEngine::State *s, Run &&run)
{
    return enterAndRun(s, std::forward<Run>(run), [](JSContext *, bool) {});
}

} // namespace

std::unique_ptr<PluginEngine> PluginEngine::create(std::string moduleRoot, Callbacks callbacks, std::size_t memoryLimit)
{
    ContextHost *h = host();
    // The shared context may be used only on the thread it was created on.
    if (!h->cx || h->thread != std::this_thread::get_id())
        return nullptr;
    JSContext *cx = h->cx;
    std::unique_ptr<PluginEngine> engine(new PluginEngine);
    engine->m_memoryLimit = memoryLimit;
    engine->m_state = std::make_unique<State>(cx);
    State *s = engine->m_state.get();
    s->owner = engine.get();
    s->root = std::move(moduleRoot);
    s->callbacks = std::move(callbacks);

    JS::RealmOptions options;
    // A zone of its own is what lets heapBytes measure this engine alone.
    options.creationOptions().setNewCompartmentAndZone();
    s->global = JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
    if (!s->global) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    // Leads from the global back to its State. The global can outlive the State until the next
    // collection, so the slot is set to undefined wherever the State is about to go.
    JS::SetReservedSlot(s->global, kEngineSlot, JS::PrivateValue(s));
    JSAutoRealm realm(cx, s->global);
    if (!JS::InitRealmStandardClasses(cx)) {
        JS_ClearPendingException(cx);
        JS::SetReservedSlot(s->global, kEngineSlot, JS::UndefinedValue());
        return nullptr;
    }
    // Not defined as a property of the global: scripts reach it only as far as the bridge, which
    // gets it as an argument, passes it on.
    JSFunction *fn = JS_NewFunction(cx, hostNative, 2, 0, "__veskHost");
    if (!fn) {
        JS_ClearPendingException(cx);
        JS::SetReservedSlot(s->global, kEngineSlot, JS::UndefinedValue());
        return nullptr;
    }
    s->hostFunction = JS_GetFunctionObject(fn);
    ++h->engines;
    return engine;
}

PluginEngine::~PluginEngine()
{
    if (!m_state)
        return;
    ContextHost *h = host();
    // Cut any code of this engine that is still on the stack (a nested event
    // loop) off, and drop everything the engine kept alive.
    m_state->cutOff = ScriptStatus::Stopped;
    if (m_state->global)
        JS::SetReservedSlot(m_state->global, kEngineSlot, JS::UndefinedValue());
    // The host counts the jobs of all engines together, so this engine's share is subtracted while
    // the queue still knows its size: 5 in all with 2 here leaves 3.
    h->queuedJobs -= m_state->jobs.size();
    m_state->jobs.clear();
    m_state->rejections.clear();
    m_state->modules.clear();
    m_state->held = nullptr;
    m_state->moduleNamespace = nullptr;
    m_state->hostFunction = nullptr;
    m_state->api.setUndefined();
    m_state->global = nullptr;
    m_state.reset();
    --h->engines;
}

void PluginEngine::collectGarbage()
{
    ContextHost *h = host();
    if (!h->cx)
        return;
    JS_GC(h->cx);
}

int PluginEngine::liveEngines() { return host()->engines; }

std::size_t PluginEngine::heapBytes() const { return m_state->global ? js::GetGCHeapUsageForObjectZone(m_state->global) : 0; }

ScriptResult PluginEngine::evaluateScript(std::string_view source, const std::string &fileName, std::string *resultText)
{
    // Rooting needs the context, which only `run` receives, yet the value must survive until
    // `after` reads it; hence an optional out here that is filled inside. On failure resultText is
    // left untouched.
    std::optional<JS::RootedValue> value;
    return enterAndRun(
        m_state.get(),
        [&](JSContext *cx) {
            value.emplace(cx);
            return evaluateClassic(cx, source, fileName, &*value);
        },
        [&](JSContext *cx, bool ok) {
            if (ok && resultText)
                *resultText = valueText(cx, *value);
        });
}

ScriptResult PluginEngine::runBridge(std::string_view source, const std::string &fileName)
{
    State *s = m_state.get();
    return enterAndRun(s, [&](JSContext *cx) {
        JS::RootedValue fnValue(cx);
        if (!evaluateClassic(cx, source, fileName, &fnValue))
            return false;
        JS::RootedValueArray<2> argv(cx);
        argv[0].setObject(*s->hostFunction);
        argv[1].setObject(*s->global);
        JS::RootedValue rval(cx);
        if (!JS_CallFunctionValue(cx, nullptr, fnValue, argv, &rval))
            return false;
        JS::RootedValue api(cx);
        // Read once, after the bridge has returned. Later changes to the global's `vesk` property
        // do not alter the kept value, and a failing bridge leaves the earlier one in place.
        if (!JS_GetProperty(cx, s->global, "vesk", &api))
            return false;
        s->api = api;
        return true;
    });
}

ScriptResult PluginEngine::loadModule(const std::string &path)
{
    State *s = m_state.get();
    return enterAndRun(s, [&](JSContext *cx) {
        JS::RootedObject module(cx, compileModuleFile(cx, s, path));
        bool ok = module && JS::ModuleInstantiate(cx, module);
        JS::RootedValue rval(cx);
        // An exception thrown by the module's body rejects the evaluation promise instead of
        // failing this call, so the caller needs heldPromise to learn whether the body succeeded.
        if (ok)
            ok = JS::ModuleEvaluate(cx, module, &rval);
        if (ok && rval.isObject()) {
            JS::RootedObject p(cx, &rval.toObject());
            // Held before enterAndRun reports rejections; otherwise a module that fails at once
            // would be reported as unhandled as well.
            if (JS::IsPromiseObject(p))
                s->held = p;
        }
        if (ok) {
            JSObject *ns = JS::GetModuleNamespace(cx, module);
            ok = ns != nullptr;
            if (ok)
                s->moduleNamespace = ns;
        }
        return ok;
    });
}

ScriptResult PluginEngine::callExport(const std::string &name, bool passApi, bool *found)
{
    State *s = m_state.get();
    if (found)
        *found = false;
    // Without a loaded module the answer is Ok with `found` false. An engine that was cut off goes
    // on to enterAndRun instead, which returns the cut-off status.
    if (s->cutOff == ScriptStatus::Ok && !s->moduleNamespace)
        return {};
    return enterAndRun(s, [&](JSContext *cx) {
        JS::RootedValue fn(cx);
        bool ok = JS_GetProperty(cx, s->moduleNamespace, name.c_str(), &fn);
        if (ok && fn.isObject() && JS::IsCallable(&fn.toObject())) {
            if (found)
                *found = true;
            JS::RootedValueArray<1> argv(cx);
            argv[0].set(s->api);
            JS::RootedValue rval(cx);
            ok = passApi ? JS_CallFunctionValue(cx, nullptr, fn, argv, &rval)
                         : JS_CallFunctionValue(cx, nullptr, fn, JS::HandleValueArray::empty(), &rval);
            if (ok && rval.isObject()) {
                JS::RootedObject p(cx, &rval.toObject());
                // A result that is not a promise leaves an earlier held promise in place, so
                // release that one first if heldPromise is to describe this call.
                if (JS::IsPromiseObject(p))
                    s->held = p;
            }
        }
        return ok;
    });
}

ScriptResult PluginEngine::callGlobal(const std::string &name, const std::vector<ScriptArg> &args, bool *found,
                                      std::string *resultText)
{
    State *s = m_state.get();
    if (found)
        *found = false;
    return enterAndRun(s, [&](JSContext *cx) {
        JS::RootedValue fn(cx);
        // Finds functions declared with `function` or `var`; top-level `let` and `const` are not
        // properties of the global object. A promise result is not held, so its rejection counts
        // as unhandled.
        bool ok = JS_GetProperty(cx, s->global, name.c_str(), &fn);
        if (ok && fn.isObject() && JS::IsCallable(&fn.toObject())) {
            if (found)
                *found = true;
            JS::RootedValueVector argv(cx);
            for (const ScriptArg &a : args) {
                JS::RootedValue v(cx);
                if (auto *d = std::get_if<double>(&a)) {
                    v.setNumber(*d);
                } else if (auto *b = std::get_if<bool>(&a)) {
                    v.setBoolean(*b);
                } else {
                    const std::string &t = std::get<std::string>(a);
                    JSString *str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(t.data(), t.size()));
                    // Text that cannot become a script string, such as invalid UTF-8, fails the
                    // whole call before the function runs. `found` is true by then: it says that
                    // the function exists, not that it ran.
                    if (!str) {
                        ok = false;
                        break;
                    }
                    v.setString(str);
                }
                if (!argv.append(v)) {
                    ok = false;
                    break;
                }
            }
            JS::RootedValue rval(cx);
            if (ok)
                ok = JS_CallFunctionValue(cx, nullptr, fn, argv, &rval);
            if (ok && resultText)
                *resultText = valueText(cx, rval);
        }
        return ok;
    });
}

HeldPromise PluginEngine::heldPromise(std::string *reasonText)
{
    State *s = m_state.get();
    if (!s->held)
        return HeldPromise::None;
    JSContext *cx = host()->cx;
    switch (JS::GetPromiseState(s->held)) {
    case JS::PromiseState::Pending: return HeldPromise::Pending;
    case JS::PromiseState::Fulfilled: return HeldPromise::Fulfilled;
    case JS::PromiseState::Rejected: break;
    }
    // The engine is entered only when the reason's text is wanted; the state alone can be read
    // without it.
    if (reasonText) {
        Entry entry(s);
        JS::RootedValue reason(cx, JS::GetPromiseResult(s->held));
        *reasonText = exceptionText(cx, reason);
        JS_ClearPendingException(cx);
    }
    return HeldPromise::Rejected;
}

void PluginEngine::releaseHeldPromise()
{
    State *s = m_state.get();
    if (!s->held)
        return;
    JSContext *cx = host()->cx;
    // A rejection seen while it was held was the owner's to report.
    if (JS::GetPromiseState(s->held) == JS::PromiseState::Rejected) {
        // Only a settled promise may be marked as handled. One released while pending is treated
        // like any other, so if it is rejected later without a handler, that is reported.
        JSAutoRealm realm(cx, s->held);
        JS::SetSettledPromiseIsHandled(cx, s->held);
        JS_ClearPendingException(cx);
    }
    auto &list = s->rejections;
    // Removes a queued report of the same promise. This must come before `held` is cleared,
    // because the comparison reads it.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &p) { return p->get() == s->held.get(); }), list.end());
    s->held = nullptr;
}

// After a cut-off this is false even with jobs left, while pendingJobCount still counts them: with
// 3 queued the answers are false and 3. A loop that drains jobs should therefore test this one.
bool PluginEngine::hasPendingJob() const { return m_state->cutOff == ScriptStatus::Ok && !m_state->jobs.empty(); }

std::size_t PluginEngine::pendingJobCount() const { return m_state->jobs.size(); }

ScriptResult PluginEngine::runNextJob()
{
    State *s = m_state.get();
    if (s->cutOff != ScriptStatus::Ok)
        return {s->cutOff, {}};
    if (s->jobs.empty())
        return {};
    // Taken off the queue, and off the shared count, before it runs: the job may queue further
    // jobs or cause runNextJob to be called again, and must not be started twice.
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    --host()->queuedJobs;
    return enterAndRun(s, [&](JSContext *cx) {
        JS::RootedObject fn(cx, job->get());
        // The job runs in the realm its function belongs to.
        JSAutoRealm jobRealm(cx, fn);
        JS::RootedValue rval(cx);
        JS::RootedValue fnValue(cx, JS::ObjectValue(*fn));
        return JS_CallFunctionValue(cx, nullptr, fnValue, JS::HandleValueArray::empty(), &rval);
    });
}

} // namespace vesk::plugins
