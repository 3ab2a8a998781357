// Catalogue documents: entries, skipped elements, digests, licences, the
// revocation list and the origin record.

#include "plugins/catalog/PluginCatalog.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace vesk::plugins::catalog;

namespace {

const QString kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";  // sha256("test")

}  // namespace

TEST(PluginCatalog, ReadsEntriesAndSkipsIncompleteOnes) {
  const QByteArray doc = R"({
    "plugins": [
      {"id": "com.a", "name": "A", "file": "a.veskplugin", "version": "1.2", "author": "Ann",
       "permissions": ["network", 5, "cot"], "hosts": ["x.com", null], "community": true,
       "license": {"kind": "open", "name": "MIT", "source": "https://src.example/a"},
       "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"id": "com.nofile", "name": "No file"},
      {"id": "", "name": "Empty id", "file": "x"},
      {"id": 5, "name": "Numeric id", "file": "x"},
      "not an object",
      {"id": "com.b", "name": "B", "file": "https://other.example/b.veskplugin", "community": "yes",
       "license": {"kind": "Open", "source": "http://insecure"}, "sha256": "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"},
      {"id": "com.c", "name": "C", "file": "sub/c.veskplugin", "license": "MIT", "sha256": "abc"}
    ],
    "revoked": ["com.x"]
  })";
  const vesk::plugins::catalog::Catalog c = vesk::plugins::catalog::parseCatalog(doc, QUrl("https://plugins.example/v1/catalog.json"));
  ASSERT_EQ(c.entries.size(), 3);
  EXPECT_FALSE(c.revoked.has_value());

  const vesk::plugins::catalog::Entry& a = c.entries[0];
  EXPECT_EQ(a.id, "com.a");
  EXPECT_EQ(a.url, QUrl("https://plugins.example/v1/a.veskplugin"));
  EXPECT_EQ(a.permissions, (QStringList{"network", "cot"}));
  EXPECT_EQ(a.hosts, QStringList{"x.com"});
  EXPECT_TRUE(a.community);
  EXPECT_EQ(a.licenseKind, "open");
  EXPECT_EQ(a.licenseSource, "https://src.example/a");
  EXPECT_EQ(a.sha256, kDigest);
  EXPECT_EQ(vesk::plugins::catalog::licenseText(a), "Open source (MIT)");
  EXPECT_EQ(vesk::plugins::catalog::needsText(a), QString::fromUtf8("network · cot · x.com"));

  const vesk::plugins::catalog::Entry& b = c.entries[1];
  EXPECT_EQ(b.url, QUrl("https://other.example/b.veskplugin"));
  EXPECT_FALSE(b.community);
  EXPECT_EQ(b.licenseKind, "proprietary");
  EXPECT_EQ(vesk::plugins::catalog::licenseText(b), "Proprietary");
  EXPECT_EQ(b.licenseSource, "");
  EXPECT_EQ(b.sha256, "");  // upper case is no digest
  EXPECT_FALSE(b.matches("test"));

  const vesk::plugins::catalog::Entry& cc = c.entries[2];
  EXPECT_EQ(cc.url, QUrl("https://plugins.example/v1/sub/c.veskplugin"));
  EXPECT_EQ(cc.licenseKind, "");
  EXPECT_EQ(vesk::plugins::catalog::licenseText(cc), "");
  EXPECT_EQ(vesk::plugins::catalog::needsText(cc), "");
}

TEST(PluginCatalog, DigestsAndOrigin) {
  vesk::plugins::catalog::Entry e;
  e.sha256 = kDigest;
  EXPECT_EQ(vesk::plugins::catalog::sha256Hex("test"), kDigest);
  EXPECT_TRUE(e.matches("test"));
  EXPECT_FALSE(e.matches("test "));
  for (const QString& digest : {kDigest.left(63), kDigest + "0", kDigest.toUpper(), QString(64, 'g')}) {
    const QByteArray doc = QStringLiteral(R"({"plugins":[{"id":"i","name":"n","file":"f","sha256":"%1"}]})")
                               .arg(digest)
                               .toUtf8();
    EXPECT_EQ(vesk::plugins::catalog::parseCatalog(doc, QUrl("https://h/")).entries.at(0).sha256, "") << digest.toStdString();
  }

  e.url = QUrl("https://plugins.example/a.veskplugin");
  e.community = true;
  e.author = "Ann";
  e.licenseKind = "open";
  e.licenseName = "";
  const QJsonObject origin = vesk::plugins::catalog::originRecord(e);
  EXPECT_EQ(QJsonDocument(origin).toJson(QJsonDocument::Compact),
            QByteArray(R"({"author":"Ann","catalog":true,"community":true,"licenseKind":"open","licenseName":"",)"
                       R"("sha256":")") + kDigest.toUtf8() + R"(","url":"https://plugins.example/a.veskplugin"})");
  EXPECT_EQ(vesk::plugins::catalog::licenseText(e), "Open source");
}

TEST(PluginCatalog, CommunityListsAndBadDocuments) {
  vesk::plugins::catalog::Catalog c = vesk::plugins::catalog::parseCatalog(R"({"community": true, "revoked": ["com.a", 3, ""]})", QUrl("https://h/"));
  ASSERT_TRUE(c.revoked.has_value());
  EXPECT_EQ(*c.revoked, (QStringList{"com.a", ""}));
  c = vesk::plugins::catalog::parseCatalog(R"({"community": true})", QUrl("https://h/"));
  ASSERT_TRUE(c.revoked.has_value());
  EXPECT_TRUE(c.revoked->isEmpty());
  c = vesk::plugins::catalog::parseCatalog(R"({"community": "true", "revoked": ["com.a"]})", QUrl("https://h/"));
  EXPECT_FALSE(c.revoked.has_value());

  for (const QByteArray& bad : {QByteArray(""), QByteArray("[]"), QByteArray("{\"plugins\": {}}"),
                                QByteArray(100000, '[') + QByteArray(100000, ']'), QByteArray("{\"plugins\": [")}) {
    c = vesk::plugins::catalog::parseCatalog(bad, QUrl("https://h/"));
    EXPECT_TRUE(c.entries.isEmpty());
    EXPECT_FALSE(c.revoked.has_value());
  }
}
