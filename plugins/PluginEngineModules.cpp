// Plugin modules: reading and compiling a plugin's module files and
// resolving its imports inside its own folder.
#include "plugins/PluginEngineHost.h"
#include "plugins/RegularFile.h"

#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Modules.h>
#include <js/SourceText.h>
#include <js/String.h>

#include <filesystem>

namespace vesk::plugins {

namespace fs = std::filesystem;

namespace engine_detail {

namespace {

// Largest module file read from a plugin folder.
constexpr std::uintmax_t kMaxModuleBytes = 16u * 1024u * 1024u;

} // namespace

// Returns the cached module if this path was compiled before, so two importers share one module
// object and a later change of the file is not picked up. The module is only compiled here, not
// linked or evaluated.
JSObject *compileModuleFile(JSContext *cx, PluginEngine::State *engine, const std::string &path)
{
    auto found = engine->modules.find(path);
    if (found != engine->modules.end())
        return found->second->get();
    // Only a regular file is read: a FIFO would block this thread outside the
    // watchdog's reach. Too large a file is not compiled either.
    const RegularFileRead read = readRegularFile(path, std::int64_t(kMaxModuleBytes));
    // Each failed read gives the same message, whatever the status was.
    if (read.status != RegularFileStatus::Ok) {
        throwReferenceError(cx, "Cannot find module \"" + path + "\"");
        return nullptr;
    }
    const std::string &text = read.bytes;
    JS::CompileOptions options(cx);
    options.setFileAndLine(path.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    // Borrowed means the source points into read.bytes without a copy, so read must live until
    // compilation is done.
    if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed))
        return nullptr;
    JS::RootedObject module(cx, JS::CompileModule(cx, options, source));
    if (!module)
        return nullptr;
    JS::RootedString name(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(path.data(), path.size())));
    if (!name)
        return nullptr;
    // The path travels with the module and comes back as the referencing value in
    // resolveImportHook. That is how an import in /p/lib/a.js of ./b.js finds /p/lib/b.js.
    JS::SetModulePrivate(module, JS::StringValue(name));
    // Cached only after every step succeeded, so a failed compile is tried again on the next
    // import.
    engine->modules.emplace(path, std::make_unique<JS::PersistentRootedObject>(cx, module));
    return module;
}

} // namespace engine_detail

using namespace engine_detail;

// Called by SpiderMonkey for each import to be resolved. It turns the specifier into a path,
// reports a refusal as a pending ReferenceError, and leaves loading to compileModuleFile.
JSObject *resolveImportHook(JSContext *cx, JS::HandleValue referencing, JS::HandleObject request)
{
    PluginEngine::State *engine = currentEngine(cx);
    if (!engine)
        return nullptr;
    JS::RootedString spec(cx, JS::GetModuleRequestSpecifier(cx, request));
    if (!spec)
        return nullptr;
    std::string specifier = toUtf8(cx, spec);
    std::string base;
    if (referencing.isString()) {
        JS::RootedString b(cx, referencing.toString());
        base = toUtf8(cx, b);
    } else {
        // Code without a path of its own imports from the plugin's root. The slash matters because
        // the resolver takes the parent folder: /p/ gives /p, while /p would give /.
        base = engine->root + "/";
    }
    ModuleResolution res = resolvePluginImport(engine->root, base, specifier);
    if (!res.error.empty()) {
        throwReferenceError(cx, res.error);
        return nullptr;
    }
    return compileModuleFile(cx, engine, res.path);
}

// Checks the import twice, first on the path's text and then on the real files behind it. Exactly
// one of error and path is filled in the result.
ModuleResolution resolvePluginImport(const std::string &root, const std::string &basePath, const std::string &specifier)
{
    ModuleResolution out;
    if (!specifier.starts_with("./") && !specifier.starts_with("../")) {
        out.error = "Plugins can import only their own files, with a path starting ./ or ../ (not \"" + specifier + "\")";
        return out;
    }
    fs::path baseFolder = fs::path(basePath).parent_path();
    // Folds the dots without touching the disk. From /p/lib, ../x.js becomes /p/x.js and passes,
    // while ../../q/x.js becomes /q/x.js and is refused below.
    std::string resolved = (baseFolder / specifier).lexically_normal().string();
    std::string rootText = fs::path(root).lexically_normal().string();
    while (rootText.size() > 1 && rootText.back() == '/')
        rootText.pop_back();
    // The closing slash makes the prefix test stop at a folder name; without it, root /plug would
    // also accept /plugin2/a.js.
    rootText += "/";
    const std::string outside = "\"" + specifier + "\" is outside the plugin's folder";
    if (!resolved.starts_with(rootText)) {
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
    // Skipped when the first call failed, because a successful second call would clear ec and hide
    // that failure.
    fs::path realRoot = ec ? fs::path() : fs::canonical(root, ec);
    if (ec) {
        out.error = "Cannot find module \"" + resolved + "\"";
        return out;
    }
    std::string realRootText = realRoot.string();
    if (realRootText.back() != '/')
        realRootText += "/";
    if (!realFile.string().starts_with(realRootText)) {
        out.error = outside;
        return out;
    }
    // The path before link resolution is returned. It is the cache key, so two links to one file
    // become two modules, and further relative imports start from the link's folder.
    out.path = resolved;
    return out;
}

} // namespace vesk::plugins
