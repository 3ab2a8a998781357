// Internals the script engine's files share: the process's one context,
// an engine's own state and the helpers every engine call uses.
#pragma once

#include "plugins/PluginEngine.h"

#include <js/Class.h>
#include <js/RootingAPI.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace vesk::plugins {

JSObject *resolveImportHook(JSContext *cx, JS::HandleValue referencing, JS::HandleObject request);

namespace engine_detail {

// Reserved slot of every plugin global that points back at its engine.
constexpr uint32_t kEngineSlot = 0;

extern const JSClass kGlobalClass;

std::size_t mallocInUse();

class Watchdog;
class EngineJobQueue;

struct ContextHost {
    JSContext *cx = nullptr;
    std::thread::id thread;
    std::unique_ptr<Watchdog> watchdog;
    std::unique_ptr<EngineJobQueue> jobs;
    int engines = 0;
    std::size_t queuedJobs = 0;    // promise jobs waiting in all engines
    int depth = 0;                 // nested engine entries on the thread
    std::size_t mallocAtEntry = 0; // heap in use when the outermost entry began
};

ContextHost *host();

PluginEngine::State *engineOfGlobal(JSObject *global);
PluginEngine::State *currentEngine(JSContext *cx);

// RAII: one entry into an engine. Arms the watchdog, enters the realm and,
// when the outermost entry ends, reports the rejections left unhandled.
class Entry {
public:
    Entry(PluginEngine::State *engine);
    ~Entry();

private:
    PluginEngine::State *m_engine;
    ContextHost *m_h;
    JSAutoRealm m_realm;
};

std::string toUtf8(JSContext *cx, JS::HandleString str);
// The text of a value: null and undefined give the empty text; a conversion
// that throws gives the empty text and its exception is dropped.
std::string valueText(JSContext *cx, JS::HandleValue value);
// Text of an exception value: its string form, then its stack on a new
// line when it is an object with a non-empty "stack".
std::string exceptionText(JSContext *cx, JS::HandleValue value);
// Turns the outcome of an engine call into a result, taking any pending
// exception.
ScriptResult finish(JSContext *cx, PluginEngine::State *engine, bool ok);
void throwReferenceError(JSContext *cx, const std::string &message);
// The module compiled from `path`, compiled once per engine; null with the
// exception pending when it cannot be read or compiled.
JSObject *compileModuleFile(JSContext *cx, PluginEngine::State *engine, const std::string &path);

} // namespace engine_detail

struct PluginEngine::State {
    PluginEngine *owner = nullptr;
    std::string root;
    Callbacks callbacks;
    JS::PersistentRootedObject global;
    JS::PersistentRootedValue api;
    JS::PersistentRootedObject hostFunction;
    JS::PersistentRootedObject moduleNamespace;
    JS::PersistentRootedObject held; // held promise
    std::map<std::string, std::unique_ptr<JS::PersistentRootedObject>> modules;
    std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs;
    std::deque<std::unique_ptr<JS::PersistentRootedObject>> rejections;
    ScriptStatus cutOff = ScriptStatus::Ok; // Stopped or OutOfMemory once cut off
    bool flushing = false;

    explicit State(JSContext *cx) : global(cx), api(cx), hostFunction(cx), moduleNamespace(cx), held(cx) {}

    bool overMemory(std::size_t limit) const
    {
        std::size_t used = js::GetGCHeapUsageForObjectZone(global);
        std::size_t now = engine_detail::mallocInUse();
        engine_detail::ContextHost *h = engine_detail::host();
        if (h->depth > 0 && now > h->mallocAtEntry)
            used += now - h->mallocAtEntry;
        return used > limit;
    }
};

} // namespace vesk::plugins
