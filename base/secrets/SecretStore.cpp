/*
 * Seals small values with a key from a file and keeps them as Base64 text in QSettings. Storing
 * gets or creates the key, seals the value and writes the text; loading looks up the text, decodes
 * it, reads the key and opens it. Only storing may create a key, since a new one could open
 * nothing sealed before. The name serves twice, hashed as the settings key and in plain form as
 * associated data, so both paths must pass the same name.
 */
#include "base/secrets/SecretStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace vesk::base::secrets {
namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr char kFormat = '\x01'; // first byte of every sealed value
// Also keeps the int length casts in seal() within range.
constexpr qsizetype kMaxSecret = 64 * 1024;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// A key that wipes itself.
struct Key {
    QByteArray bytes;
    ~Key()
    {
        // data() detaches a shared QByteArray, so with a second copy alive this would wipe a fresh
        // duplicate and leave the key in memory. Pass Key by reference and don't copy its bytes.
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

bool readKey(Key &key)
{
    QFile file(secretKeyFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A key file that others may read is not trusted with secrets.
    const auto perms = file.permissions();
    if (perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
        return false;
    // Asks for one byte more than a key, so a file that is too long gives 33 bytes and fails the
    // size check instead of being cut to fit.
    key.bytes = file.read(kKeySize + 1);
    return key.bytes.size() == kKeySize;
}

// The existing key, or a new random one written with owner-only access.
bool ensureKey(Key &key)
{
    const QString path = secretKeyFilePath();
    // An existing file that can't be used is an error, not a reason to write a new key: replacing
    // it would make every value sealed under the old one unreadable.
    if (QFileInfo::exists(path))
        return readKey(key);
    key.bytes.resize(kKeySize);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.bytes.data()), kKeySize) != 1)
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Access is narrowed before the key bytes are written, and commit() moves the file into place
    // only when complete, so no partial key appears at the path.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (file.write(key.bytes) != kKeySize || !file.commit())
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::optional<QByteArray> seal(const QByteArray &key, const QByteArray &value, const QByteArray &aad)
{
    // Layout: format byte, nonce, ciphertext, tag. GCM adds no padding, so a 5-byte value takes 1
    // + 12 + 5 + 16 = 34 bytes.
    QByteArray out(1 + kNonceSize + value.size() + kTagSize, Qt::Uninitialized);
    out[0] = kFormat;
    auto *nonce = reinterpret_cast<unsigned char *>(out.data() + 1);
    // Each call needs a fresh nonce, because repeating one under the same key breaks GCM.
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return std::nullopt;
    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto *cipherText = reinterpret_cast<unsigned char *>(out.data() + 1 + kNonceSize);
    // The order is fixed: cipher, nonce length, key and nonce, associated data (null output),
    // text, final, and only then the tag.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aad.constData()), int(aad.size())) !=
            1 ||
        EVP_EncryptUpdate(ctx.get(), cipherText, &len, reinterpret_cast<const unsigned char *>(value.constData()),
                          int(value.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipherText + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + value.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> open(const QByteArray &key, const QByteArray &sealed, const QByteArray &aad)
{
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kFormat)
        return std::nullopt;
    // Not negative after the check above; 29 sealed bytes give 0, an empty value.
    const int textSize = int(sealed.size()) - 1 - kNonceSize - kTagSize;
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData() + 1);
    const auto *cipherText = nonce + kNonceSize;
    QByteArray tag = sealed.right(kTagSize);
    QByteArray out(textSize, Qt::Uninitialized);
    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aad.constData()), int(aad.size())) ==
            1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len, cipherText, textSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &len) == 1;
    // DecryptUpdate writes plaintext before DecryptFinal has checked the tag, so on failure the
    // unverified bytes are wiped and not returned.
    if (!ok) {
        if (!out.isEmpty())
            OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    return out;
}

} // namespace

QString secretKeyFilePath()
{
    const QByteArray env = qgetenv("VESK_SECRET_KEY_FILE");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/secret.key");
}

QString secretKey(const QString &name)
{
    // Hex digits contain no slash, so a name with slashes can't create nested settings groups.
    return QStringLiteral("secrets/") +
           QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool storeSecret(const QString &name, const QByteArray &value)
{
    if (value.size() > kMaxSecret)
        return false;
    Key key;
    if (!ensureKey(key))
        return false;
    const auto sealed = seal(key.bytes, value, name.toUtf8());
    if (!sealed)
        return false;
    QSettings settings;
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return false;
    settings.setValue(secretKey(name), QString::fromLatin1(sealed->toBase64()));
    // setValue() only changes memory; sync() writes it out, so that status() can report a write
    // error.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

std::optional<QByteArray> loadSecret(const QString &name)
{
    QSettings settings;
    const QByteArray text = settings.value(secretKey(name)).toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // A missing entry reads as empty text, which decodes without error to no bytes, hence the
    // second test.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    Key key;
    if (!readKey(key))
        return std::nullopt;
    auto value = open(key.bytes, decoded.decoded, name.toUtf8());
    // A stored empty value thus reads the same as none.
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

void removeSecret(const QString &name)
{
    QSettings settings;
    // The key file stays, as other secrets may be sealed under it.
    settings.remove(secretKey(name));
    settings.sync();
}

} // namespace vesk::base::secrets
