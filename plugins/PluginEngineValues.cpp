// Texts of script values and exceptions, and the result of an engine call
// made from its outcome.
#include "plugins/PluginEngineHost.h"
#include "base/AsciiText.h"

#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/String.h>
#include <js/CharacterEncoding.h>

namespace vesk::plugins::engine_detail {

std::string toUtf8(JSContext *cx, JS::HandleString str)
{
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, str);
    return chars ? std::string(chars.get()) : std::string();
}

// The text of a value: null and undefined give the empty text; a conversion
// that throws gives the empty text and its exception is dropped.
std::string valueText(JSContext *cx, JS::HandleValue value)
{
    if (value.isNullOrUndefined())
        return {};
    JS::RootedString str(cx, JS::ToString(cx, value));
    if (!str) {
        JS_ClearPendingException(cx);
        return {};
    }
    return toUtf8(cx, str);
}

// Text of an exception value: its string form, then its stack on a new
// line when it is an object with a non-empty "stack".
std::string exceptionText(JSContext *cx, JS::HandleValue value)
{
    std::string text = valueText(cx, value);
    if (value.isObject()) {
        JS::RootedObject obj(cx, &value.toObject());
        JS::RootedValue stack(cx);
        if (JS_GetProperty(cx, obj, "stack", &stack)) {
            std::string s(vesk::base::trimAscii(valueText(cx, stack)));
            if (!s.empty())
                text += "\n" + s;
        } else {
            JS_ClearPendingException(cx);
        }
    }
    return text;
}

// Turns the outcome of an engine call into a result, taking any pending
// exception.
ScriptResult finish(JSContext *cx, PluginEngine::State *engine, bool ok)
{
    ScriptResult r;
    if (ok)
        return r;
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

void throwReferenceError(JSContext *cx, const std::string &message)
{
    JS::RootedString msg(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(message.data(), message.size())));
    if (!msg)
        return;
    JS::RootedString file(cx, JS_GetEmptyString(cx));
    JS::RootedValue err(cx);
    JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
    if (JS::CreateError(cx, JSEXN_REFERENCEERR, nullptr, file, 0, 0, nullptr, msg, cause, &err))
        JS_SetPendingException(cx, err);
}

} // namespace vesk::plugins::engine_detail
