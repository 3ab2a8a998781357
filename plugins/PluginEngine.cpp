#include "plugins/PluginEngine.h"
#include "plugins/RegularFile.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/CharacterEncoding.h>
#include <js/Object.h>
#include <js/ValueArray.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace vesk::plugins {

JSObject* resolveImportHook(JSContext* cx, JS::HandleValue referencing, JS::HandleObject request);

namespace {

namespace fs = std::filesystem;

// Reserved slot of every plugin global that points back at its engine.
constexpr uint32_t kEngineSlot = 0;
// Largest module file read from a plugin folder.
constexpr std::uintmax_t kMaxModuleBytes = 16u * 1024u * 1024u;
// Collected heap of all engines together may not pass this: a backstop
// behind the per-engine guard.
constexpr uint32_t kContextHeapLimit = 1024u * 1024u * 1024u;

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1),
                              &JS::DefaultGlobalClassOps};

std::size_t mallocInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// ---------------------------------------------------------------------------
// The one context of the process, its watchdog thread and its job queue.

class Watchdog {
 public:
  explicit Watchdog(JSContext* cx) : m_cx(cx), m_thread([this] { run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  void enter() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_active;
    }
    m_wake.notify_all();
  }
  void leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_active;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
      if (m_active == 0) {
        m_wake.wait(lock, [this] { return m_quit || m_active > 0; });
        continue;
      }
      m_wake.wait_for(lock, std::chrono::milliseconds(PluginEngine::kWatchdogIntervalMs));
      if (!m_quit && m_active > 0) JS_RequestInterruptCallback(m_cx);
    }
  }

  JSContext* m_cx;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  int m_active = 0;
  bool m_quit = false;
  std::thread m_thread;
};

class EngineJobQueue;

struct ContextHost {
  JSContext* cx = nullptr;
  std::thread::id thread;
  std::unique_ptr<Watchdog> watchdog;
  std::unique_ptr<EngineJobQueue> jobs;
  int engines = 0;
  std::size_t queuedJobs = 0;    // promise jobs waiting in all engines
  int depth = 0;                 // nested engine entries on the thread
  std::size_t mallocAtEntry = 0; // heap in use when the outermost entry began
};

ContextHost* host();

PluginEngine::State* engineOfGlobal(JSObject* global);

}  // namespace

// ---------------------------------------------------------------------------

struct PluginEngine::State {
  PluginEngine* owner = nullptr;
  std::string root;
  Callbacks callbacks;
  JS::PersistentRootedObject global;
  JS::PersistentRootedValue api;
  JS::PersistentRootedObject hostFunction;
  JS::PersistentRootedObject moduleNamespace;
  JS::PersistentRootedObject held;  // held promise
  std::map<std::string, std::unique_ptr<JS::PersistentRootedObject>> modules;
  std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs;
  std::deque<std::unique_ptr<JS::PersistentRootedObject>> rejections;
  ScriptStatus cutOff = ScriptStatus::Ok;  // Stopped or OutOfMemory once cut off
  bool flushing = false;

  explicit State(JSContext* cx)
      : global(cx), api(cx), hostFunction(cx), moduleNamespace(cx), held(cx) {}

  bool overMemory(std::size_t limit) const {
    std::size_t used = js::GetGCHeapUsageForObjectZone(global);
    std::size_t now = mallocInUse();
    ContextHost* h = host();
    if (h->depth > 0 && now > h->mallocAtEntry) used += now - h->mallocAtEntry;
    return used > limit;
  }
};

namespace {

PluginEngine::State* engineOfGlobal(JSObject* global) {
  if (!global || JS::GetClass(global) != &kGlobalClass) return nullptr;
  JS::Value v = JS::GetReservedSlot(global, kEngineSlot);
  if (v.isUndefined()) return nullptr;
  return static_cast<PluginEngine::State*>(v.toPrivate());
}

PluginEngine::State* currentEngine(JSContext* cx) {
  return engineOfGlobal(JS::CurrentGlobalOrNull(cx));
}

class EngineJobQueue final : public JS::JobQueue {
 public:
  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job,
                         JS::HandleObject, JS::HandleObject incumbentGlobal) override {
    PluginEngine::State* engine = engineOfGlobal(JS::GetNonCCWObjectGlobal(job));
    if (!engine && incumbentGlobal) engine = engineOfGlobal(incumbentGlobal);
    if (!engine) engine = currentEngine(cx);
    if (!engine) return true;  // no plugin owns it: nobody would run it
    engine->jobs.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
    ++host()->queuedJobs;
    return true;
  }

  void runJobs(JSContext*) override {}
  bool empty() const override { return host()->queuedJobs == 0; }

 private:
  class Saved final : public SavedJobQueue {};
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override {
    return js::MakeUnique<Saved>();
  }
};

bool interruptCallback(JSContext* cx) {
  PluginEngine::State* engine = currentEngine(cx);
  if (!engine) return true;
  if (engine->cutOff != ScriptStatus::Ok) return false;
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

void gcCallback(JSContext* cx, JSGCStatus status, JS::GCReason, void*) {
  // A collection while a plugin runs means its heap grew: let the interrupt
  // look at the memory guard at once instead of on the next watchdog tick.
  if (status == JSGC_BEGIN && host()->depth > 0) JS_RequestInterruptCallback(cx);
}

void rejectionTracker(JSContext* cx, bool, JS::HandleObject promise,
                      JS::PromiseRejectionHandlingState state, void*) {
  PluginEngine::State* engine = engineOfGlobal(JS::GetNonCCWObjectGlobal(promise));
  if (!engine) return;
  if (state == JS::PromiseRejectionHandlingState::Unhandled) {
    engine->rejections.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
    return;
  }
  auto& list = engine->rejections;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& p) { return p->get() == promise.get(); }),
             list.end());
}

void shutdownHost();

ContextHost* host() {
  static ContextHost* h = [] {
    auto* made = new ContextHost;
    if (!JS_Init()) return made;
    made->cx = JS_NewContext(kContextHeapLimit);
    if (!made->cx) return made;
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
    JS::SetJobQueue(made->cx, made->jobs.get());
    JS::SetPromiseRejectionTrackerCallback(made->cx, rejectionTracker, nullptr);
    JS::SetModuleResolveHook(JS_GetRuntime(made->cx), [](JSContext* cx, JS::HandleValue referencing,
                                                         JS::HandleObject request) -> JSObject* {
      return resolveImportHook(cx, referencing, request);
    });
    made->watchdog = std::make_unique<Watchdog>(made->cx);
    std::atexit(shutdownHost);
    return made;
  }();
  return h;
}

void shutdownHost() {
  ContextHost* h = host();
  if (!h->cx) return;
  h->watchdog.reset();
  if (h->engines > 0) return;  // an engine outlives main: leave the context to the OS
  JS_DestroyContext(h->cx);
  h->cx = nullptr;
  JS_ShutDown();
}

// RAII: one entry into an engine. Arms the watchdog, enters the realm and,
// when the outermost entry ends, reports the rejections left unhandled.
class Entry {
 public:
  Entry(PluginEngine::State* engine) : m_engine(engine), m_h(host()), m_realm(m_h->cx, engine->global) {
    if (m_h->depth++ == 0) {
      m_h->mallocAtEntry = mallocInUse();
      m_h->watchdog->enter();
    }
  }
  ~Entry() {
    if (--m_h->depth == 0) m_h->watchdog->leave();
  }

 private:
  PluginEngine::State* m_engine;
  ContextHost* m_h;
  JSAutoRealm m_realm;
};

std::string toUtf8(JSContext* cx, JS::HandleString str) {
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, str);
  return chars ? std::string(chars.get()) : std::string();
}

// The text of a value: null and undefined give the empty text; a conversion
// that throws gives the empty text and its exception is dropped.
std::string valueText(JSContext* cx, JS::HandleValue value) {
  if (value.isNullOrUndefined()) return {};
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (!str) {
    JS_ClearPendingException(cx);
    return {};
  }
  return toUtf8(cx, str);
}

std::string trim(const std::string& s) {
  auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Text of an exception value: its string form, then its stack on a new
// line when it is an object with a non-empty "stack".
std::string exceptionText(JSContext* cx, JS::HandleValue value) {
  std::string text = valueText(cx, value);
  if (value.isObject()) {
    JS::RootedObject obj(cx, &value.toObject());
    JS::RootedValue stack(cx);
    if (JS_GetProperty(cx, obj, "stack", &stack)) {
      std::string s = trim(valueText(cx, stack));
      if (!s.empty()) text += "\n" + s;
    } else {
      JS_ClearPendingException(cx);
    }
  }
  return text;
}

// Turns the outcome of an engine call into a result, taking any pending
// exception.
ScriptResult finish(JSContext* cx, PluginEngine::State* engine, bool ok) {
  ScriptResult r;
  if (ok) return r;
  if (engine->cutOff != ScriptStatus::Ok) {
    r.status = engine->cutOff;
    JS_ClearPendingException(cx);
    return r;
  }
  JS::RootedValue exc(cx);
  if (JS_IsExceptionPending(cx) && JS_GetPendingException(cx, &exc)) {
    JS_ClearPendingException(cx);
    r.status = ScriptStatus::Threw;
    r.error = exceptionText(cx, exc);
    JS_ClearPendingException(cx);
    return r;
  }
  // Cut off without an exception: the engine ran out of memory.
  r.status = ScriptStatus::OutOfMemory;
  engine->cutOff = ScriptStatus::OutOfMemory;
  return r;
}

void throwReferenceError(JSContext* cx, const std::string& message) {
  JS::RootedString msg(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(message.data(), message.size())));
  if (!msg) return;
  JS::RootedString file(cx, JS_GetEmptyString(cx));
  JS::RootedValue err(cx);
  JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
  if (JS::CreateError(cx, JSEXN_REFERENCEERR, nullptr, file, 0, 0, nullptr, msg, cause, &err))
    JS_SetPendingException(cx, err);
}

JSObject* compileModuleFile(JSContext* cx, PluginEngine::State* engine, const std::string& path) {
  auto found = engine->modules.find(path);
  if (found != engine->modules.end()) return found->second->get();
  // Only a regular file is read: a FIFO would block this thread outside the
  // watchdog's reach. Too large a file is not compiled either.
  const RegularFileRead read = readRegularFile(path, std::int64_t(kMaxModuleBytes));
  if (read.status != RegularFileStatus::Ok) {
    throwReferenceError(cx, "Cannot find module \"" + path + "\"");
    return nullptr;
  }
  const std::string& text = read.bytes;
  JS::CompileOptions options(cx);
  options.setFileAndLine(path.c_str(), 1);
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return nullptr;
  JS::RootedObject module(cx, JS::CompileModule(cx, options, source));
  if (!module) return nullptr;
  JS::RootedString name(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(path.data(), path.size())));
  if (!name) return nullptr;
  JS::SetModulePrivate(module, JS::StringValue(name));
  engine->modules.emplace(path, std::make_unique<JS::PersistentRootedObject>(cx, module));
  return module;
}

}  // namespace

JSObject* resolveImportHook(JSContext* cx, JS::HandleValue referencing, JS::HandleObject request) {
  PluginEngine::State* engine = currentEngine(cx);
  if (!engine) return nullptr;
  JS::RootedString spec(cx, JS::GetModuleRequestSpecifier(cx, request));
  if (!spec) return nullptr;
  std::string specifier = toUtf8(cx, spec);
  std::string base;
  if (referencing.isString()) {
    JS::RootedString b(cx, referencing.toString());
    base = toUtf8(cx, b);
  } else {
    base = engine->root + "/";
  }
  ModuleResolution res = resolvePluginImport(engine->root, base, specifier);
  if (!res.error.empty()) {
    throwReferenceError(cx, res.error);
    return nullptr;
  }
  return compileModuleFile(cx, engine, res.path);
}

ModuleResolution resolvePluginImport(const std::string& root, const std::string& basePath,
                                     const std::string& specifier) {
  ModuleResolution out;
  if (specifier.rfind("./", 0) != 0 && specifier.rfind("../", 0) != 0) {
    out.error = "Plugins can import only their own files, with a path starting ./ or ../ (not \"" +
                specifier + "\")";
    return out;
  }
  fs::path baseFolder = fs::path(basePath).parent_path();
  std::string resolved = (baseFolder / specifier).lexically_normal().string();
  std::string rootText = fs::path(root).lexically_normal().string();
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
  rootText += "/";
  const std::string outside = "\"" + specifier + "\" is outside the plugin's folder";
  if (resolved.rfind(rootText, 0) != 0) {
    out.error = outside;
    return out;
  }
  std::error_code ec;
  if (!fs::exists(resolved, ec)) {
    out.error = "Cannot find module \"" + resolved + "\"";
    return out;
  }
  // Symbolic links must not lead out of the folder either.
  fs::path realFile = fs::canonical(resolved, ec);
  fs::path realRoot = ec ? fs::path() : fs::canonical(root, ec);
  if (ec) {
    out.error = "Cannot find module \"" + resolved + "\"";
    return out;
  }
  std::string realRootText = realRoot.string();
  if (realRootText.back() != '/') realRootText += "/";
  if (realFile.string().rfind(realRootText, 0) != 0) {
    out.error = outside;
    return out;
  }
  out.path = resolved;
  return out;
}

// ---------------------------------------------------------------------------

namespace {

bool hostNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  PluginEngine::State* engine = currentEngine(cx);
  std::string op, text = "null";
  if (args.length() >= 1) op = valueText(cx, args[0]);
  if (args.length() >= 2) {
    text = args[1].isNullOrUndefined() ? std::string() : valueText(cx, args[1]);
  }
  std::string reply;
  if (engine && engine->callbacks.host) reply = engine->callbacks.host(op, text);
  if (engine && engine->cutOff != ScriptStatus::Ok) return false;
  JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(reply.data(), reply.size()));
  if (!str) return false;
  args.rval().setString(str);
  return true;
}

// Runs `source` as a classic script named `fileName`; its completion value
// goes to `value`. False with the exception pending when it fails.
bool evaluateClassic(JSContext* cx, std::string_view source, const std::string& fileName,
                     JS::MutableHandleValue value) {
  JS::CompileOptions options(cx);
  options.setFileAndLine(fileName.c_str(), 1);
  JS::SourceText<mozilla::Utf8Unit> src;
  return src.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed) &&
         JS::Evaluate(cx, options, src, value);
}

void flushRejections(JSContext* cx, PluginEngine::State* engine) {
  if (engine->flushing || !engine->callbacks.unhandledRejection) {
    return;
  }
  engine->flushing = true;
  while (!engine->rejections.empty() && engine->cutOff == ScriptStatus::Ok) {
    auto promise = std::move(engine->rejections.front());
    engine->rejections.pop_front();
    if (engine->held && promise->get() == engine->held.get()) continue;
    JSAutoRealm realm(cx, promise->get());
    JS::RootedValue reason(cx, JS::GetPromiseResult(*promise));
    std::string text = exceptionText(cx, reason);
    JS_ClearPendingException(cx);
    engine->callbacks.unhandledRejection(text);
  }
  engine->flushing = false;
}

}  // namespace

std::unique_ptr<PluginEngine> PluginEngine::create(std::string moduleRoot, Callbacks callbacks,
                                                   std::size_t memoryLimit) {
  ContextHost* h = host();
  if (!h->cx || h->thread != std::this_thread::get_id()) return nullptr;
  JSContext* cx = h->cx;
  std::unique_ptr<PluginEngine> engine(new PluginEngine);
  engine->m_memoryLimit = memoryLimit;
  engine->m_state = std::make_unique<State>(cx);
  State* s = engine->m_state.get();
  s->owner = engine.get();
  s->root = std::move(moduleRoot);
  s->callbacks = std::move(callbacks);

  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentAndZone();
  s->global = JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
  if (!s->global) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::SetReservedSlot(s->global, kEngineSlot, JS::PrivateValue(s));
  JSAutoRealm realm(cx, s->global);
  if (!JS::InitRealmStandardClasses(cx)) {
    JS_ClearPendingException(cx);
    JS::SetReservedSlot(s->global, kEngineSlot, JS::UndefinedValue());
    return nullptr;
  }
  JSFunction* fn = JS_NewFunction(cx, hostNative, 2, 0, "__veskHost");
  if (!fn) {
    JS_ClearPendingException(cx);
    JS::SetReservedSlot(s->global, kEngineSlot, JS::UndefinedValue());
    return nullptr;
  }
  s->hostFunction = JS_GetFunctionObject(fn);
  ++h->engines;
  return engine;
}

PluginEngine::~PluginEngine() {
  if (!m_state) return;
  ContextHost* h = host();
  // Cut any code of this engine that is still on the stack (a nested event
  // loop) off, and drop everything the engine kept alive.
  m_state->cutOff = ScriptStatus::Stopped;
  if (m_state->global) JS::SetReservedSlot(m_state->global, kEngineSlot, JS::UndefinedValue());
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

void PluginEngine::collectGarbage() {
  ContextHost* h = host();
  if (!h->cx) return;
  JS_GC(h->cx);
}

int PluginEngine::liveEngines() { return host()->engines; }

std::size_t PluginEngine::heapBytes() const {
  return m_state->global ? js::GetGCHeapUsageForObjectZone(m_state->global) : 0;
}

ScriptResult PluginEngine::evaluateScript(std::string_view source, const std::string& fileName,
                                          std::string* resultText) {
  JSContext* cx = host()->cx;
  State* s = m_state.get();
  if (s->cutOff != ScriptStatus::Ok) return {s->cutOff, {}};
  ScriptResult r;
  {
    Entry entry(s);
    JS::RootedValue value(cx);
    bool ok = evaluateClassic(cx, source, fileName, &value);
    r = finish(cx, s, ok);
    if (ok && resultText) *resultText = valueText(cx, value);
    if (host()->depth == 1) flushRejections(cx, s);
  }
  return r;
}

ScriptResult PluginEngine::runBridge(std::string_view source, const std::string& fileName) {
  JSContext* cx = host()->cx;
  State* s = m_state.get();
  if (s->cutOff != ScriptStatus::Ok) return {s->cutOff, {}};
  ScriptResult r;
  {
    Entry entry(s);
    JS::RootedValue fnValue(cx);
    bool ok = evaluateClassic(cx, source, fileName, &fnValue);
    if (ok) {
      JS::RootedValueArray<2> argv(cx);
      argv[0].setObject(*s->hostFunction);
      argv[1].setObject(*s->global);
      JS::RootedValue rval(cx);
      ok = JS_CallFunctionValue(cx, nullptr, fnValue, argv, &rval);
      if (ok) {
        JS::RootedValue api(cx);
        ok = JS_GetProperty(cx, s->global, "vesk", &api);
        if (ok) s->api = api;
      }
    }
    r = finish(cx, s, ok);
    if (host()->depth == 1) flushRejections(cx, s);
  }
  return r;
}

ScriptResult PluginEngine::loadModule(const std::string& path) {
  JSContext* cx = host()->cx;
  State* s = m_state.get();
  if (s->cutOff != ScriptStatus::Ok) return {s->cutOff, {}};
  ScriptResult r;
  {
    Entry entry(s);
    JS::RootedObject module(cx, compileModuleFile(cx, s, path));
    bool ok = module && JS::ModuleInstantiate(cx, module);
    JS::RootedValue rval(cx);
    if (ok) ok = JS::ModuleEvaluate(cx, module, &rval);
    if (ok && rval.isObject()) {
      JS::RootedObject p(cx, &rval.toObject());
      if (JS::IsPromiseObject(p)) s->held = p;
    }
    if (ok) {
      JSObject* ns = JS::GetModuleNamespace(cx, module);
      ok = ns != nullptr;
      if (ok) s->moduleNamespace = ns;
    }
    r = finish(cx, s, ok);
    if (host()->depth == 1) flushRejections(cx, s);
  }
  return r;
}

ScriptResult PluginEngine::callExport(const std::string& name, bool passApi, bool* found) {
  JSContext* cx = host()->cx;
  State* s = m_state.get();
  if (found) *found = false;
  if (s->cutOff != ScriptStatus::Ok) return {s->cutOff, {}};
  if (!s->moduleNamespace) return {};
  ScriptResult r;
  {
    Entry entry(s);
    JS::RootedValue fn(cx);
    bool ok = JS_GetProperty(cx, s->moduleNamespace, name.c_str(), &fn);
    if (ok && fn.isObject() && JS::IsCallable(&fn.toObject())) {
      if (found) *found = true;
      JS::RootedValueArray<1> argv(cx);
      argv[0].set(s->api);
      JS::RootedValue rval(cx);
      ok = passApi ? JS_CallFunctionValue(cx, nullptr, fn, argv, &rval)
                   : JS_CallFunctionValue(cx, nullptr, fn, JS::HandleValueArray::empty(), &rval);
      if (ok && rval.isObject()) {
        JS::RootedObject p(cx, &rval.toObject());
        if (JS::IsPromiseObject(p)) s->held = p;
      }
    }
    r = finish(cx, s, ok);
    if (host()->depth == 1) flushRejections(cx, s);
  }
  return r;
}

ScriptResult PluginEngine::callGlobal(const std::string& name, const std::vector<ScriptArg>& args,
                                      bool* found, std::string* resultText) {
  JSContext* cx = host()->cx;
  State* s = m_state.get();
  if (found) *found = false;
  if (s->cutOff != ScriptStatus::Ok) return {s->cutOff, {}};
  ScriptResult r;
  {
    Entry entry(s);
    JS::RootedValue fn(cx);
    bool ok = JS_GetProperty(cx, s->global, name.c_str(), &fn);
    if (ok && fn.isObject() && JS::IsCallable(&fn.toObject())) {
      if (found) *found = true;
      JS::RootedValueVector argv(cx);
      for (const ScriptArg& a : args) {
        JS::RootedValue v(cx);
        if (auto* d = std::get_if<double>(&a)) {
          v.setNumber(*d);
        } else if (auto* b = std::get_if<bool>(&a)) {
          v.setBoolean(*b);
        } else {
          const std::string& t = std::get<std::string>(a);
          JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(t.data(), t.size()));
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
      if (ok) ok = JS_CallFunctionValue(cx, nullptr, fn, argv, &rval);
      if (ok && resultText) *resultText = valueText(cx, rval);
    }
    r = finish(cx, s, ok);
    if (host()->depth == 1) flushRejections(cx, s);
  }
  return r;
}

HeldPromise PluginEngine::heldPromise(std::string* reasonText) {
  State* s = m_state.get();
  if (!s->held) return HeldPromise::None;
  JSContext* cx = host()->cx;
  switch (JS::GetPromiseState(s->held)) {
    case JS::PromiseState::Pending:
      return HeldPromise::Pending;
    case JS::PromiseState::Fulfilled:
      return HeldPromise::Fulfilled;
    case JS::PromiseState::Rejected:
      break;
  }
  if (reasonText) {
    Entry entry(s);
    JS::RootedValue reason(cx, JS::GetPromiseResult(s->held));
    *reasonText = exceptionText(cx, reason);
    JS_ClearPendingException(cx);
  }
  return HeldPromise::Rejected;
}

void PluginEngine::releaseHeldPromise() {
  State* s = m_state.get();
  if (!s->held) return;
  JSContext* cx = host()->cx;
  // A rejection seen while it was held was the owner's to report.
  if (JS::GetPromiseState(s->held) == JS::PromiseState::Rejected) {
    JSAutoRealm realm(cx, s->held);
    JS::SetSettledPromiseIsHandled(cx, s->held);
    JS_ClearPendingException(cx);
  }
  auto& list = s->rejections;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& p) { return p->get() == s->held.get(); }),
             list.end());
  s->held = nullptr;
}

bool PluginEngine::hasPendingJob() const {
  return m_state->cutOff == ScriptStatus::Ok && !m_state->jobs.empty();
}

std::size_t PluginEngine::pendingJobCount() const { return m_state->jobs.size(); }

ScriptResult PluginEngine::runNextJob() {
  JSContext* cx = host()->cx;
  State* s = m_state.get();
  if (s->cutOff != ScriptStatus::Ok) return {s->cutOff, {}};
  if (s->jobs.empty()) return {};
  auto job = std::move(s->jobs.front());
  s->jobs.pop_front();
  --host()->queuedJobs;
  ScriptResult r;
  {
    Entry entry(s);
    JS::RootedObject fn(cx, job->get());
    JSAutoRealm jobRealm(cx, fn);
    JS::RootedValue rval(cx);
    JS::RootedValue fnValue(cx, JS::ObjectValue(*fn));
    bool ok = JS_CallFunctionValue(cx, nullptr, fnValue, JS::HandleValueArray::empty(), &rval);
    r = finish(cx, s, ok);
    if (host()->depth == 1) flushRejections(cx, s);
  }
  return r;
}

}  // namespace vesk::plugins
