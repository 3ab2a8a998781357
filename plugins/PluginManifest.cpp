/*
 * Turns the text of a plugin.json into a checked PluginManifest and answers questions about it
 * later. Parsing stops at once if the text is not a usable JSON object; after that, faults in
 * single members are collected so they can be reported together. The parser relies on the small
 * validators below for ids, paths and host patterns, and stores hosts in lower case because the
 * host check compares them exactly. Permissions pass through one table of names, which serves both
 * the manifest and the consent key.
 */
#include "plugins/PluginManifest.h"

#include "base/AsciiText.h"
#include "base/BoundedJson.h"
#include "base/JsonMembers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

namespace vesk::plugins {

namespace {

using json = nlohmann::json;
using vesk::base::jsonStringMember;

// The reader's own description of a syntax fault, without the library's
// "[json.exception...]" tag.
std::string describeParseError(const std::exception &e)
{
    std::string what = e.what();
    if (!what.empty() && what.front() == '[') {
        const std::size_t close = what.find("] ");
        if (close != std::string::npos)
            what.erase(0, close + 2);
    }
    return what;
}

// Takes the next run of digits from `text` (consumed up to its end); 0 when
// no digit is left or the run does not fit in 64 bits.
std::int64_t takeVersionNumber(std::string_view &text)
{
    std::size_t i = 0;
    while (i < text.size() && !base::isAsciiDigit(text[i]))
        ++i;
    if (i == text.size()) {
        // Emptying the view makes further calls return 0 as well, so a short version compares as
        // if padded with zeros.
        text = {};
        return 0;
    }
    std::size_t end = i;
    while (end < text.size() && base::isAsciiDigit(text[end]))
        ++end;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, value);
    if (ec != std::errc() || ptr != text.data() + end)
        value = 0;
    // Skips the whole run even when it overflowed and counted as 0, so the next call starts at the
    // next number. From "1.10.2" the first call returns 1 and leaves ".10.2", the second returns
    // 10.
    text.remove_prefix(end);
    return value;
}

} // namespace

PluginManifestResult parsePluginManifest(std::string_view text)
{
    PluginManifestResult result;
    if (text.size() > kMaxManifestBytes) {
        result.addError("plugin.json is not valid JSON: the file is larger than 1 MiB");
        return result;
    }
    // Tested on the raw text, so a document nested too deep is refused before the parser builds
    // anything from it.
    if (!base::jsonNestingWithin(text)) {
        result.addError("plugin.json is not valid JSON: it nests deeper than " + std::to_string(base::kMaxJsonNesting) +
                        " levels");
        return result;
    }
    json doc;
    try {
        // The last two arguments let the parser throw on a syntax fault and make comments in the
        // file count as such a fault.
        doc = json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const std::exception &e) {
        result.addError("plugin.json is not valid JSON: " + describeParseError(e));
        return result;
    }
    if (!doc.is_object()) {
        result.addError("plugin.json must be a JSON object");
        return result;
    }
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    PluginManifest m;
    // The text members; one that is absent or not a string reads as empty.
    using Text = std::string PluginManifest::*;
    static constexpr std::pair<const char *, Text> kTexts[] = {
        {"id", &PluginManifest::id},
        {"name", &PluginManifest::name},
        {"version", &PluginManifest::version},
        {"author", &PluginManifest::author},
        {"description", &PluginManifest::description},
        {"homepage", &PluginManifest::homepage},
        {"icon", &PluginManifest::icon},
        {"main", &PluginManifest::main},
    };
    // Fills each text member through its member pointer, so a new text member needs one more row
    // in the table and no further code. The checks below see an absent member and an empty one
    // alike.
    for (const auto &[key, member] : kTexts)
        m.*member = jsonStringMember(doc, key);
    // Set before the path check, so the default goes through the same test as a given name.
    if (m.main.empty())
        m.main = "main.js";

    if (!isValidPluginId(m.id))
        errors.push_back("\"id\" must be 2 to 64 characters of a-z, 0-9, '.', '-' or '_', starting with a letter or digit, "
                         "for example \"com.example.weather\"");
    if (m.name.empty())
        errors.push_back("\"name\" is required");
    if (m.version.empty()) {
        m.version = "0.0.0";
        warnings.push_back("\"version\" is missing; treated as 0.0.0");
    }
    if (!isSafeRelativePath(m.main))
        errors.push_back("\"main\" must be a file inside the plugin's folder");
    // An icon name of the app passes too, since a plain word without separators is a valid
    // relative path.
    if (!m.icon.empty() && !isSafeRelativePath(m.icon))
        errors.push_back("\"icon\" must be a file inside the plugin's folder, or one of the app's icon names");

    if (const auto it = doc.find("apiLevel"); it != doc.end()) {
        // Only integers written without fraction or exponent count; a value
        // beyond the 32-bit range is no level this app could compare.
        bool ok = false;
        if (it->is_number_integer()) {
            // is_number_integer() holds for signed and unsigned values alike. Unsigned ones are
            // read as such because they may exceed the signed 64-bit range. 2147483647 is
            // accepted; 2147483648, 0, -1 and 1.0 are refused.
            if (it->is_number_unsigned()) {
                const auto v = it->get<std::uint64_t>();
                if (v >= 1 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                    m.apiLevel = static_cast<int>(v);
                    ok = true;
                }
            } else {
                const auto v = it->get<std::int64_t>();
                if (v >= 1 && v <= std::numeric_limits<std::int32_t>::max()) {
                    m.apiLevel = static_cast<int>(v);
                    ok = true;
                }
            }
        }
        if (!ok)
            errors.push_back("\"apiLevel\" must be a whole number of 1 or more");
    }
    // Separate from the check above: a well-formed level can still be higher than this app offers,
    // and then the message tells the user to update.
    if (m.apiLevel > kPluginApiLevel)
        errors.push_back("This plugin needs plugin API level " + std::to_string(m.apiLevel) + "; this app has level " +
                         std::to_string(kPluginApiLevel) + ". Update the app to use it.");

    if (const auto it = doc.find("permissions"); it != doc.end()) {
        if (!it->is_array()) {
            errors.push_back("\"permissions\" must be a list");
        } else {
            for (const json &element : *it) {
                if (element.is_string()) {
                    const std::string &name = element.get_ref<const std::string &>();
                    // A name this app does not know is only a warning, while an entry that is not
                    // text is an error. The set takes a repeated name once.
                    if (const auto p = permissionFromName(name))
                        m.permissions.insert(*p);
                    else
                        warnings.push_back("unknown permission \"" + name + "\" ignored");
                } else {
                    errors.push_back("each permission must be a name in quotes");
                }
            }
        }
    }
    if (const auto it = doc.find("hosts"); it != doc.end()) {
        if (!it->is_array()) {
            errors.push_back("\"hosts\" must be a list of host names");
        } else {
            for (const json &element : *it) {
                // Stored in lower case because checkPluginHost lowers the host it is asked about
                // but not the patterns.
                if (element.is_string() && isValidHostPattern(element.get_ref<const std::string &>()))
                    m.hosts.push_back(base::lowerAscii(element.get_ref<const std::string &>()));
                else
                    errors.push_back("\"hosts\" entries must be host names such as \"api.example.com\" or \"*.example.com\"");
            }
            // Listing hosts implies the network permission, without which checkPluginHost would
            // refuse them all. It also puts the permission into consentKey.
            if (!m.hosts.empty())
                m.permissions.insert(PermissionNetwork);
        }
    }
    for (std::string &e : errors)
        result.addError(std::move(e));
    result.addWarnings(warnings);
    // The manifest is handed over even when errors were added above, so callers have to look at
    // the errors as well.
    result.setValue(std::move(m));
    return result;
}

// These words are both the spelling accepted in a manifest and part of consentKey, so changing one
// alters what manifests may say and the keys made from them. An unknown value gives the empty
// text.
std::string permissionName(int permission)
{
    switch (permission) {
    case PermissionNetwork: return "network";
    case PermissionCot: return "cot";
    case PermissionLocation: return "location";
    case PermissionFiles: return "files";
    case PermissionItems: return "items";
    case PermissionDevices: return "devices";
    default: return {};
    }
}

// Wording meant for the user, kept apart from permissionName so that it can change without
// affecting manifests or consent keys.
std::string permissionDescription(int permission)
{
    switch (permission) {
    case PermissionNetwork: return "Reach the internet and other computers";
    case PermissionCot: return "Send and read TAK (CoT) messages with ATAK, WinTAK, iTAK and your TAK server";
    case PermissionLocation: return "Read this device's position";
    case PermissionFiles: return "Open and save files you choose";
    case PermissionItems: return "Read, add, change and delete your map items (markers, lines and areas)";
    case PermissionDevices: return "Connect to radios and other devices over USB, the network or Bluetooth";
    default: return {};
    }
}

std::optional<PluginPermission> permissionFromName(std::string_view name)
{
    const std::string lower = base::lowerAscii(name);
    // Walks the values from PermissionNetwork to PermissionDevices. A permission added past that
    // end is not found until the bound moves, here and in consentKey, and it also needs a case in
    // permissionName.
    for (int p = PermissionNetwork; p <= PermissionDevices; ++p)
        if (permissionName(p) == lower)
            return static_cast<PluginPermission>(p);
    return std::nullopt;
}

// Accepts com.example.weather and a-1; refuses a single letter, capitals, .ab and a..b. With no
// separators and no double dot, an id cannot name a parent folder when used as a path part.
bool isValidPluginId(std::string_view id)
{
    if (id.size() < 2 || id.size() > 64)
        return false;
    const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || base::isAsciiDigit(c); };
    if (!plain(id.front()))
        return false;
    for (char c : id)
        if (!plain(c) && c != '.' && c != '-' && c != '_')
            return false;
    return id.find("..") == std::string_view::npos;
}

bool isValidHostPattern(std::string_view pattern)
{
    if (pattern.empty() || pattern.size() > 253)
        return false;
    // One leading wildcard is removed and the rest must be a plain name. So *.example.com passes,
    // while a lone *, *. and a.*.com fail. A colon is not allowed either, which rules out a port.
    if (pattern.substr(0, 2) == "*.")
        pattern.remove_prefix(2);
    if (pattern.empty() || pattern.front() == '.' || pattern.back() == '.')
        return false;
    for (char c : pattern)
        if (!base::isAsciiLetter(c) && !base::isAsciiDigit(c) && c != '-' && c != '.')
            return false;
    return true;
}

// Builds a text that changes when the id, the permissions or the hosts change, but not with the
// name or version. With network access and hosts b.example and a.example, id com.example.w gives
// "com.example.w|network,|a.example,b.example,".
std::string consentKey(const PluginManifest &manifest)
{
    std::string key = manifest.id + "|";
    for (int p = PermissionNetwork; p <= PermissionDevices; ++p)
        if (manifest.permissions.count(p))
            key += permissionName(p) + ",";
    key += "|";
    // Sorted on a copy, so listing the same hosts in another order gives the same key.
    std::vector<std::string> hosts = manifest.hosts;
    std::sort(hosts.begin(), hosts.end());
    for (const std::string &host : hosts)
        key += host + ",";
    return key;
}

// Compares up to four numbers from left to right and returns -1, 0 or 1. 1.10 is above 1.9 because
// 10 is compared with 9 as a number, and 1.2 equals 1.2.0. Text between numbers only separates
// them, so 1.0-beta equals 1.0, while 1.0-beta2 reads as 1, 0, 2 and is higher.
int comparePluginVersions(std::string_view a, std::string_view b)
{
    for (int step = 0; step < 4; ++step) {
        const std::int64_t x = takeVersionNumber(a);
        const std::int64_t y = takeVersionNumber(b);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool checkPluginHost(const PluginManifest &manifest, std::string_view host)
{
    if (!manifest.permissions.count(PermissionNetwork))
        return false;
    // The network permission without a host list means every host is allowed; a list narrows it.
    if (manifest.hosts.empty())
        return true;
    const std::string lower = vesk::base::lowerAscii(host);
    for (const std::string &pattern : manifest.hosts) {
        if (pattern.starts_with("*.")) {
            std::string_view rest(pattern);
            rest.remove_prefix(2);
            // The wildcard covers the bare domain too: *.example.com matches example.com.
            if (lower == rest)
                return true;
            // The character before the suffix must be a dot. For api.example.com that is index 15
            // - 11 - 1 = 3, a dot, so it matches; for badexample.com it is index 2, the letter d,
            // so it does not.
            if (lower.size() > rest.size() && lower.ends_with(rest) && lower[lower.size() - rest.size() - 1] == '.')
                return true;
        } else if (lower == pattern) {
            return true;
        }
    }
    return false;
}

// Judges the text alone, without looking at the disk. Both slash kinds count as separators on
// every platform, and refusing the colon rules out drive letters and URL schemes.
bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    if (path.find(':') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        const bool last = end == std::string_view::npos;
        std::string_view part = path.substr(start, last ? std::string_view::npos : end - start);
        // Refused wherever it stands, so a/../b fails although it stays inside the folder. Only a
        // whole part counts: a..b is an ordinary name.
        if (part == "..")
            return false;
        // A single trailing separator is accepted: for "a/" the second round starts at 2, equal to
        // the size, and finds an empty last part. In "a//b" the empty part is not the last and is
        // refused.
        if (part.empty() && !last)
            return false; // doubled separator
        if (last)
            break;
        start = end + 1;
    }
    return true;
}

} // namespace vesk::plugins
