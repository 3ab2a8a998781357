/*
 * Checks that a secret kept in the settings opens only under the name it was stored with and with
 * the key file that sealed it. The tests store through storeSecret, then change one of the two
 * places the state lives in, the settings entry found by secretKey or the file at
 * secretKeyFilePath, and load again. Whatever the cause, a value that cannot be opened comes back
 * as an empty optional. The tests touch the real settings and key file of the test environment, so
 * they clear the settings before each run.
 */
#include "base/secrets/SecretStore.h"
#include "tests/app/server/ServerTestSupport.h"

#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

using vesk::test::clearSettings;

namespace {

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { clearSettings(); }
};

TEST_F(SecretStoreTest, RoundTripIsBoundToTheName)
{
    const QByteArray value("tok-1-\x00\xff secret", 17);
    ASSERT_TRUE(vesk::base::secrets::storeSecret(QStringLiteral("server-token https://a:8446"), value));
    EXPECT_EQ(vesk::base::secrets::loadSecret(QStringLiteral("server-token https://a:8446")), value);

    // The sealed text copied to another name's key does not open there.
    QSettings s;
    // The copy is an intact sealed value, so the name it is filed under is the only thing that can
    // keep it from opening.
    const QString sealed = s.value(vesk::base::secrets::secretKey(QStringLiteral("server-token https://a:8446"))).toString();
    s.setValue(vesk::base::secrets::secretKey(QStringLiteral("other")), sealed);
    s.sync();
    EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("other")).has_value());
}

TEST_F(SecretStoreTest, KeyIsAHashAndNeitherNameNorValueIsStored)
{
    const QString name = QStringLiteral("server-token https://host.example:8446");
    ASSERT_TRUE(vesk::base::secrets::storeSecret(name, "plain-device-token"));
    const QString key = vesk::base::secrets::secretKey(name);
    // 8 characters for "secrets/" and 64 hex digits for a SHA-256 hash.
    ASSERT_EQ(key.size(), 8 + 64);
    EXPECT_TRUE(key.startsWith(QLatin1String("secrets/")));
    for (QChar c : key.mid(8))
        EXPECT_TRUE((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
    // sha256 of the name's UTF-8 bytes, as `sha256sum` gives it.
    EXPECT_EQ(vesk::base::secrets::secretKey(QStringLiteral("abc")),
              QStringLiteral("secrets/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The raw file is searched, so a leak anywhere in it would be found, not only under this key.
    const QByteArray file = vesk::test::settingsFileBytes();
    EXPECT_FALSE(file.contains("plain-device-token"));
    EXPECT_FALSE(file.contains("host.example"));
}

TEST_F(SecretStoreTest, KeyFileIsOwnerOnly)
{
    ASSERT_TRUE(vesk::base::secrets::storeSecret(QStringLiteral("n"), "v"));
    struct stat st {};
    ASSERT_EQ(::stat(vesk::base::secrets::secretKeyFilePath().toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // A key file others can read is not used: nothing opens.
    ASSERT_EQ(::chmod(vesk::base::secrets::secretKeyFilePath().toLocal8Bit().constData(), 0644), 0);
    EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("n")).has_value());
    // Storing is refused too, so nothing gets sealed with a key that others could have read.
    EXPECT_FALSE(vesk::base::secrets::storeSecret(QStringLiteral("n2"), "v"));
    ASSERT_EQ(::chmod(vesk::base::secrets::secretKeyFilePath().toLocal8Bit().constData(), 0600), 0);
    // With the mode restored the old value opens again, which shows that the refusal replaced
    // neither the key nor the value.
    EXPECT_EQ(vesk::base::secrets::loadSecret(QStringLiteral("n")), QByteArray("v"));
}

TEST_F(SecretStoreTest, DamagedOrAbsentValuesLoadAsNothing)
{
    QSettings s;
    struct Case {
        const char *stored;
    } cases[] = {{"not base64 !!"}, {""}, {"AAAA"}, {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}};
    // Every text is written to the same entry, replacing the one before.
    for (const Case &c : cases) {
        s.setValue(vesk::base::secrets::secretKey(QStringLiteral("x")), QString::fromLatin1(c.stored));
        s.sync();
        EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("x")).has_value()) << c.stored;
    }
    // A sealed value with one byte changed does not open.
    ASSERT_TRUE(vesk::base::secrets::storeSecret(QStringLiteral("y"), "value"));
    QByteArray sealed =
        QByteArray::fromBase64(s.value(vesk::base::secrets::secretKey(QStringLiteral("y"))).toString().toLatin1());
    // Flipping one bit keeps the length and, after encoding again, valid base64, so the failure
    // has to come from opening the value and not from decoding it.
    sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
    s.setValue(vesk::base::secrets::secretKey(QStringLiteral("y")), QString::fromLatin1(sealed.toBase64()));
    s.sync();
    EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("y")).has_value());
    EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("never stored")).has_value());
}

TEST_F(SecretStoreTest, EmptyValueIsStoredButReadsAsNothingAndRemoveIsQuiet)
{
    ASSERT_TRUE(vesk::base::secrets::storeSecret(QStringLiteral("e"), QByteArray()));
    // The entry exists although loading gives nothing, so a caller cannot tell an empty secret
    // from an absent one through loadSecret.
    EXPECT_TRUE(QSettings().contains(vesk::base::secrets::secretKey(QStringLiteral("e"))));
    EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("e")).has_value());
    // Removing a name that was never stored must pass without effect.
    vesk::base::secrets::removeSecret(QStringLiteral("never stored"));
    vesk::base::secrets::removeSecret(QStringLiteral("e"));
    EXPECT_FALSE(QSettings().contains(vesk::base::secrets::secretKey(QStringLiteral("e"))));
}

TEST_F(SecretStoreTest, AnotherKeyCannotOpen)
{
    ASSERT_TRUE(vesk::base::secrets::storeSecret(QStringLiteral("k"), "value"));
    const QString keyFile = vesk::base::secrets::secretKeyFilePath();
    QFile::remove(keyFile);
    // The sealed value is still in the settings; without its key file it cannot be opened.
    EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("k")).has_value());
    // A new key is made on the next store, and old values stay closed.
    ASSERT_TRUE(vesk::base::secrets::storeSecret(QStringLiteral("k2"), "v2"));
    EXPECT_FALSE(vesk::base::secrets::loadSecret(QStringLiteral("k")).has_value());
    // The new key works for what was stored after it was made.
    EXPECT_EQ(vesk::base::secrets::loadSecret(QStringLiteral("k2")), QByteArray("v2"));
}

} // namespace
