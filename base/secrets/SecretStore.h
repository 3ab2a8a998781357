#pragma once

// Small secrets (a server's device token) kept in the per-user settings,
// never in the clear. Each value is sealed with AES-256-GCM under a random
// per-user key held in a file readable by its owner only (0600) in the
// application's local data folder; the secret's name is bound to the
// sealed bytes as associated data, so a sealed value copied to another
// name does not open. The settings key is a hash of the name, so neither
// the name nor the value can be read from the settings.
//
// GUI thread only; every call opens its own QSettings.

#include <QByteArray>
#include <QString>

#include <optional>

namespace vesk::base::secrets {

// Seals and stores `value` (at most 64 KiB). True only when the sealed
// value reached the settings without error; false changes nothing.
bool storeSecret(const QString &name, const QByteArray &value);

// The opened value; nothing when none is stored, the stored text is empty
// or damaged, or it was sealed under another key or another name.
std::optional<QByteArray> loadSecret(const QString &name);

// Removes the stored value; nothing happens when there is none.
void removeSecret(const QString &name);

// "secrets/" followed by the SHA-256 of the name's UTF-8 bytes as 64
// lower-case hexadecimal digits.
QString secretKey(const QString &name);

// The key file's path: VESK_SECRET_KEY_FILE when set (tests), else
// "secret.key" in the application's local data folder.
QString secretKeyFilePath();

} // namespace vesk::base::secrets
