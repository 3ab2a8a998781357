#pragma once

// Answers a plugin's prompts were last given, kept sealed in the secret
// store so that the settings never hold their text. An answer's name is
// "pluginPrompts/<plugin id>/<digest>", the digest being the SHA-1 of the
// UTF-8 title, a line feed and the UTF-8 text as 40 lower-case hexadecimal
// digits; the secret store hashes that name again for its settings key.
// Each plugin also keeps a sealed list of its digests, so that removing
// the plugin can forget every answer it left behind.
//
// GUI thread only (the secret store opens its own QSettings per call).
// Limits: an answer is at most 64 KiB of UTF-8 (longer ones are not
// remembered); a plugin remembers at most 1,000 prompts, the oldest
// forgotten first.

#include <QString>

#include <optional>

namespace vesk::plugins {

// "pluginPrompts/%1/%2" with the plugin id and the prompt's digest.
QString promptAnswerName(const QString &pluginId, const QString &title, const QString &text);

// The remembered answer for the prompt; nothing when none is remembered
// or the sealed value does not open (damaged, or sealed under another key).
std::optional<QString> rememberedPromptAnswer(const QString &pluginId, const QString &title, const QString &text);

// Seals and keeps `answer` for the prompt. False, with nothing changed
// for this prompt, when it could not be stored.
bool rememberPromptAnswer(const QString &pluginId, const QString &title, const QString &text, const QString &answer);

// Forgets every remembered answer of the plugin (used when it is removed).
void forgetRememberedPrompts(const QString &pluginId);

} // namespace vesk::plugins
