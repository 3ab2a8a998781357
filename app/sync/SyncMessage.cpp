/*
 * Converts messages between envelope text and SyncMessage, and holds the lenient value readers
 * that the rest of the session code applies to message bodies. Decoding checks only the outer
 * shape, an object with a text "t"; the body is handed on as it came, and its fields are judged
 * later by the readers. Text and number conversion share numberOf and appendText, which is why an
 * array or object is read as a number through its text form.
 */
#include "app/sync/SyncMessage.h"
#include "app/sync/SyncSession.h"

#include "base/AsciiText.h"
#include "base/BoundedJson.h"
#include "base/JsNumber.h"

#include <cmath>

namespace vesk::app::sync {

namespace {

double numberOf(const JSON &value)
{
    // Unsigned goes first because is_number_integer is true for unsigned values as well, and one
    // above the signed 64-bit maximum would come out wrong through int64_t.
    if (value.is_number_unsigned())
        return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return static_cast<double>(value.get<std::int64_t>());
    return value.get<double>();
}

void appendText(const JSON &value, std::string &out)
{
    switch (value.type()) {
    case JSON::value_t::null:
    case JSON::value_t::discarded: return;
    case JSON::value_t::string: out += value.get_ref<const std::string &>(); return;
    case JSON::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
    case JSON::value_t::number_float: out += base::jsNumberToString(numberOf(value)); return;
    case JSON::value_t::array: {
        bool first = true;
        for (const JSON &element : value) {
            if (!first)
                out += ',';
            first = false;
            // Nested arrays flatten into the same comma list, and a null leaves an empty place:
            // [1, [2, null], 3] gives "1,2,,3".
            appendText(element, out);
        }
        return;
    }
    case JSON::value_t::object:
    case JSON::value_t::binary: out += "[object Object]"; return;
    }
}

// Takes the text out of the parsed tree, leaving the source string moved from. A sender or session
// that is not text becomes its compact JSON, so 7 reads as "7"; the replace handler keeps invalid
// UTF-8 from throwing in `dump`.
std::string senderText(JSON *value)
{
    if (!value || value->is_null())
        return {};
    if (value->is_string())
        return std::move(value->get_ref<std::string &>());
    return value->dump(-1, ' ', false, JSON::error_handler_t::replace);
}

} // namespace

std::string jsValueText(const JSON &value)
{
    std::string out;
    appendText(value, out);
    return out;
}

std::optional<double> jsValueNumber(const JSON &value)
{
    double number = 0;
    switch (value.type()) {
    case JSON::value_t::null: return 0.0;
    case JSON::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
    case JSON::value_t::number_float: number = numberOf(value); break;
    case JSON::value_t::string: number = base::jsStringToNumber(value.get_ref<const std::string &>()); break;
    // ["5"] reads as 5 through the text "5", while [1, 2] gives "1,2", which is no number and ends
    // as nullopt.
    default: number = base::jsStringToNumber(jsValueText(value)); break;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<std::string> readSyncText(const JSON &body, std::string_view key)
{
    if (!body.is_object())
        return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    const std::string &text = it->get_ref<const std::string &>();
    // A blank text counts as missing, so a name of spaces in a message does not overwrite the name
    // already known for a member.
    for (const char c : text)
        if (!base::isAsciiSpace(c))
            return text;
    return std::nullopt;
}

std::optional<double> readSyncNumber(const JSON &body, std::string_view key)
{
    if (!body.is_object())
        return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end())
        return std::nullopt;
    return jsValueNumber(*it);
}

std::string cutBytes(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    // text[end] is the first byte left out, and it exists because the text is longer than
    // maxBytes. For "aé" (61 C3 A9) cut at 2, that byte is A9, so `end` steps back to C3 at 1 and
    // "a" remains.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the lead byte of the character
    // the cut would split; that character is left out whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

bool isSyncId(std::string_view text) { return base::isItemIdText(text); }

// Checks the alphabet only; length and the place of the padding are not looked at.
bool isBase64Text(std::string_view text)
{
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                        c == '=' || base::isAsciiSpace(c);
        if (!ok)
            return false;
    }
    return true;
}

bool isAudioMime(std::string_view text)
{
    constexpr std::string_view prefix = "audio/";
    // The comparison is case-sensitive, and parameters are not allowed: "audio/webm;codecs=opus"
    // fails on the semicolon, and readChat then falls back to its default type.
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view rest = text.substr(prefix.size());
    if (rest.empty() || rest.size() > 32)
        return false;
    for (const char c : rest) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string SyncSession::encodeEnvelope(const SyncMessage &message)
{
    JSON envelope = JSON::object();
    envelope["t"] = message.type;
    // A null body is left out and decodes to null again. `dump` throws on text that is not valid
    // UTF-8, so the message's texts must be valid before they get here.
    if (!message.data.is_null())
        envelope["d"] = message.data;
    envelope["f"] = message.from;
    envelope["s"] = message.session;
    return envelope.dump();
}

std::optional<SyncMessage> SyncSession::decodeEnvelope(std::string_view text)
{
    std::optional<JSON> parsed = base::parseBoundedJson(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    JSON &object = *parsed;
    const auto type = object.find("t");
    if (type == object.end() || !type->is_string())
        return std::nullopt;
    SyncMessage message;
    message.type = std::move(type->get_ref<std::string &>());
    if (const auto data = object.find("d"); data != object.end())
        message.data = std::move(*data);
    const auto from = object.find("f");
    // A missing "f" or "s" becomes "" instead of failing here. SyncSession::accepts then refuses
    // the empty sender but lets the empty session pass.
    message.from = senderText(from == object.end() ? nullptr : &*from);
    const auto session = object.find("s");
    message.session = senderText(session == object.end() ? nullptr : &*session);
    return message;
}

} // namespace vesk::app::sync
