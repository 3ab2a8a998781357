// Catalogue documents: entries, skipped elements, digests, licences, the
// revocation list and the origin record, the bounds of a long document,
// reading it off the main thread, and the list model of its entries.

#include "plugins/catalog/CatalogListModel.h"
#include "plugins/catalog/PluginCatalog.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <optional>

using namespace vesk::plugins::catalog;

namespace {

// The digest is 64 lower-case hex digits; the tests below derive malformed ones from it by
// cutting, lengthening or upper-casing it.
const QString kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"; // sha256("test")

} // namespace

TEST(PluginCatalog, ReadsEntriesAndSkipsIncompleteOnes)
{
    // Seven elements, of which three survive: com.a, com.b and com.c have a non-empty string id
    // and a file. The other four each fail in their own way: no file, an empty id, a numeric id,
    // and a value that is no object.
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
    // Relative file values resolve against this address: catalog.json drops off, so
    // sub/c.veskplugin lands below /v1/, while the absolute address of com.b is kept as it is.
    const vesk::plugins::catalog::Catalog c =
        vesk::plugins::catalog::parseCatalog(doc, QUrl("https://plugins.example/v1/catalog.json"));
    ASSERT_EQ(c.entries.size(), 3);
    // The document has a revoked list but no community flag at its top level, so the list is not
    // taken over. The flag inside com.a concerns that entry alone.
    EXPECT_FALSE(c.revoked.has_value());

    const vesk::plugins::catalog::Entry &a = c.entries[0];
    EXPECT_EQ(a.id, "com.a");
    EXPECT_EQ(a.url, QUrl("https://plugins.example/v1/a.veskplugin"));
    // The number 5 between the two names is dropped by itself; its neighbours stay, in their
    // order. The null in hosts goes the same way.
    EXPECT_EQ(a.permissions, (QStringList{"network", "cot"}));
    EXPECT_EQ(a.hosts, QStringList{"x.com"});
    EXPECT_TRUE(a.community);
    EXPECT_EQ(a.licenseKind, "open");
    EXPECT_EQ(a.licenseSource, "https://src.example/a");
    EXPECT_EQ(a.sha256, kDigest);
    EXPECT_EQ(vesk::plugins::catalog::licenseText(a), "Open source (MIT)");
    EXPECT_EQ(vesk::plugins::catalog::needsText(a), QString::fromUtf8("network · cot · x.com"));

    const vesk::plugins::catalog::Entry &b = c.entries[1];
    EXPECT_EQ(b.url, QUrl("https://other.example/b.veskplugin"));
    // The string "yes" does not count as true; com.a carries a real boolean.
    EXPECT_FALSE(b.community);
    // The kind is compared with its case: "Open" is not "open" and falls back to proprietary. That
    // differs from com.c below, whose licence is a bare string instead of an object and leaves the
    // kind empty, so no licence text is shown.
    EXPECT_EQ(b.licenseKind, "proprietary");
    EXPECT_EQ(vesk::plugins::catalog::licenseText(b), "Proprietary");
    EXPECT_EQ(b.licenseSource, "");
    EXPECT_EQ(b.sha256, ""); // upper case is no digest
    // The document gave the right hash of this content, only in upper case. With no digest kept
    // there is nothing to compare with, and the answer has to be no.
    EXPECT_FALSE(b.matches("test"));

    const vesk::plugins::catalog::Entry &cc = c.entries[2];
    EXPECT_EQ(cc.url, QUrl("https://plugins.example/v1/sub/c.veskplugin"));
    EXPECT_EQ(cc.licenseKind, "");
    EXPECT_EQ(vesk::plugins::catalog::licenseText(cc), "");
    EXPECT_EQ(vesk::plugins::catalog::needsText(cc), "");
}

TEST(PluginCatalog, DigestsAndOrigin)
{
    vesk::plugins::catalog::Entry e;
    e.sha256 = kDigest;
    EXPECT_EQ(vesk::plugins::catalog::sha256Hex("test"), kDigest);
    EXPECT_TRUE(e.matches("test"));
    EXPECT_FALSE(e.matches("test "));
    // One fault each: 63 digits, 65 digits, upper case, and the right length with a letter outside
    // hex. The digest must come out empty while the entry itself stays, which is why at(0) can be
    // read.
    for (const QString &digest : {kDigest.left(63), kDigest + "0", kDigest.toUpper(), QString(64, 'g')}) {
        const QByteArray doc =
            QStringLiteral(R"({"plugins":[{"id":"i","name":"n","file":"f","sha256":"%1"}]})").arg(digest).toUtf8();
        EXPECT_EQ(vesk::plugins::catalog::parseCatalog(doc, QUrl("https://h/")).entries.at(0).sha256, "") << digest.toStdString();
    }

    e.url = QUrl("https://plugins.example/a.veskplugin");
    e.community = true;
    e.author = "Ann";
    e.licenseKind = "open";
    e.licenseName = "";
    const QJsonObject origin = vesk::plugins::catalog::originRecord(e);
    // The comparison is byte for byte. QJsonObject keeps its keys sorted, so the expected text
    // lists them alphabetically, and a key added to the origin record has to be added here in its
    // sorted place.
    EXPECT_EQ(QJsonDocument(origin).toJson(QJsonDocument::Compact),
              QByteArray(R"({"author":"Ann","catalog":true,"community":true,"licenseKind":"open","licenseName":"",)"
                         R"("sha256":")") +
                  kDigest.toUtf8() + R"(","url":"https://plugins.example/a.veskplugin"})");
    // With an empty licence name the brackets go too, unlike "Open source (MIT)" above.
    EXPECT_EQ(vesk::plugins::catalog::licenseText(e), "Open source");
}

TEST(PluginCatalog, CommunityListsAndBadDocuments)
{
    // A top-level boolean community makes the revoked list count. The number 3 is dropped, but the
    // empty string is a string and stays in the list.
    vesk::plugins::catalog::Catalog c =
        vesk::plugins::catalog::parseCatalog(R"({"community": true, "revoked": ["com.a", 3, ""]})", QUrl("https://h/"));
    ASSERT_TRUE(c.revoked.has_value());
    EXPECT_EQ(*c.revoked, (QStringList{"com.a", ""}));
    // A community document without a list gives a present but empty list. Callers can tell this
    // from an absent one, which is what other documents give.
    c = vesk::plugins::catalog::parseCatalog(R"({"community": true})", QUrl("https://h/"));
    ASSERT_TRUE(c.revoked.has_value());
    EXPECT_TRUE(c.revoked->isEmpty());
    // The text "true" is not the boolean, so the list is ignored although it is well formed.
    c = vesk::plugins::catalog::parseCatalog(R"({"community": "true", "revoked": ["com.a"]})", QUrl("https://h/"));
    EXPECT_FALSE(c.revoked.has_value());

    // In turn: no bytes, an array at the root, plugins of the wrong type, 100000 nested arrays,
    // and a text cut off in the middle. The nested one must be turned down without using up the
    // stack; each yields an empty catalogue rather than a partial one.
    for (const QByteArray &bad : {QByteArray(""), QByteArray("[]"), QByteArray("{\"plugins\": {}}"),
                                  QByteArray(100000, '[') + QByteArray(100000, ']'), QByteArray("{\"plugins\": [")}) {
        c = vesk::plugins::catalog::parseCatalog(bad, QUrl("https://h/"));
        EXPECT_TRUE(c.entries.isEmpty());
        EXPECT_FALSE(c.revoked.has_value());
    }
}

TEST(PluginCatalog, ALongDocumentKeepsItsFirstEntriesAndCountsTheRest)
{
    QByteArray doc = R"({"community": true, "plugins": [)";
    // The 25 surplus entries are complete ones, so they are exactly what leftOut has to report.
    const qsizetype listed = vesk::plugins::catalog::kMaxEntries + 25;
    for (qsizetype i = 0; i < listed; ++i) {
        if (i > 0)
            doc += ',';
        doc += QStringLiteral(R"({"id":"p%1","name":"P%1","file":"p%1.veskplugin"})").arg(i).toUtf8();
        // If this element took a place among the kept ones, the last id would be one lower; if it
        // counted as left out, the total would be 26 instead of 25.
        if (i == 10)
            doc += R"(,{"id":"incomplete"})"; // not an entry: not counted either
    }
    doc += R"(], "revoked": [)";
    for (qsizetype i = 0; i < vesk::plugins::catalog::kMaxRevoked + 5; ++i) {
        if (i > 0)
            doc += ',';
        doc += QStringLiteral(R"("r%1")").arg(i).toUtf8();
    }
    doc += "]}";
    const vesk::plugins::catalog::Catalog c = vesk::plugins::catalog::parseCatalog(doc, QUrl("https://h/list/"));
    ASSERT_EQ(c.entries.size(), vesk::plugins::catalog::kMaxEntries);
    EXPECT_EQ(c.entries.first().id, "p0");
    // Ids count from 0, so the last one kept carries the limit minus one.
    EXPECT_EQ(c.entries.last().id, QStringLiteral("p%1").arg(vesk::plugins::catalog::kMaxEntries - 1));
    EXPECT_EQ(c.leftOut, 25);
    EXPECT_EQ(vesk::plugins::catalog::leftOutText(c),
              QStringLiteral("The plugin catalogue lists more than %1 plugins: the first %1 are shown, 25 left out.")
                  .arg(vesk::plugins::catalog::kMaxEntries));
    ASSERT_TRUE(c.revoked.has_value());
    // The five ids beyond the limit are cut from the end, as with the entries; the list still
    // begins with r0.
    EXPECT_EQ(c.revoked->size(), vesk::plugins::catalog::kMaxRevoked);
    EXPECT_EQ(c.revoked->first(), "r0");
    EXPECT_TRUE(vesk::plugins::catalog::leftOutText(vesk::plugins::catalog::Catalog{}).isEmpty());
}

TEST(PluginCatalog, ReadingInTheBackgroundAnswersOnTheMainThreadWhileItsContextLives)
{
    const QByteArray doc = R"({"plugins": [{"id":"a","name":"A","file":"a.veskplugin"}]})";
    auto context = std::make_unique<QObject>();
    std::optional<vesk::plugins::catalog::Catalog> got;
    Qt::HANDLE thread = nullptr;
    // The callback writes to locals by reference, so the test must not leave before it has run.
    // The answer needs a running event loop, which qWaitFor below provides for up to ten seconds.
    vesk::plugins::catalog::parseCatalogInBackground(doc, QUrl("https://h/"), context.get(),
                                                     [&](vesk::plugins::catalog::Catalog c) {
                                                         // Taken inside the callback, so that the comparison
                                                         // below shows where the callback itself ran, not
                                                         // where the parsing did.
                                                         thread = QThread::currentThreadId();
                                                         got = std::move(c);
                                                     });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(thread, QThread::currentThreadId());
    ASSERT_EQ(got->entries.size(), 1);
    EXPECT_EQ(got->entries[0].url, QUrl("https://h/a.veskplugin"));
    // A context gone before the answer: nothing is called.
    bool called = false;
    vesk::plugins::catalog::parseCatalogInBackground(doc, QUrl("https://h/"), context.get(),
                                                     [&](vesk::plugins::catalog::Catalog) { called = true; });
    // No events are processed between the call above and this reset, so the context is gone before
    // an answer could be delivered, however fast the parsing was.
    context.reset();
    // First the pool finishes its work, then 50 ms of event loop let a queued answer run. Without
    // both, the check could pass merely because it looked too early.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    EXPECT_FALSE(called);
}

TEST(PluginCatalog, TheListModelGivesEachEntrysTexts)
{
    vesk::plugins::catalog::Entry plain;
    plain.id = "com.a";
    plain.name = "Alpha";
    plain.version = "1.2.0";
    plain.description = "Does alpha things";
    plain.permissions = {"network"};
    plain.hosts = {"a.example", "b.example"};
    // Starts as a copy and then loses its version, permissions and hosts, so the second row shows
    // how the texts shrink when those are empty.
    vesk::plugins::catalog::Entry community = plain;
    community.id = "com.b";
    community.name = "Beta";
    community.version.clear();
    community.community = true;
    community.author = "Bo";
    community.licenseKind = "open";
    community.licenseName = "MIT";
    community.permissions.clear();
    community.hosts.clear();
    vesk::plugins::catalog::CatalogListModel model;
    model.setEntries({plain, community});
    ASSERT_EQ(model.rowCount(), 2);
    using Model = vesk::plugins::catalog::CatalogListModel;
    EXPECT_EQ(model.index(0, 0).data().toString(), "Alpha 1.2.0");
    EXPECT_EQ(model.index(0, 0).data(Model::DescriptionRole).toString(), "Does alpha things");
    // The hosts form one part joined by commas; the middle dot separates that part from the
    // permission.
    EXPECT_EQ(model.index(0, 0).data(Model::NeedsRole).toString(),
              QString::fromUtf8("Needs network \u00b7 a.example, b.example"));
    // Neither community flag, author nor licence is set on this entry, so there is no fact to
    // show.
    EXPECT_EQ(model.index(0, 0).data(Model::FactsRole).toString(), "");
    // Without a version the name stands alone, with no trailing space.
    EXPECT_EQ(model.index(1, 0).data().toString(), "Beta");
    EXPECT_EQ(model.index(1, 0).data(Model::NeedsRole).toString(), "");
    EXPECT_EQ(model.index(1, 0).data(Model::FactsRole).toString(),
              QString::fromUtf8("Community plugin \u00b7 Bo \u00b7 Open source (MIT)"));
    EXPECT_EQ(model.index(1, 0).data(Model::IdRole).toString(), "com.b");
    // Valid rows are 0 and 1, so 2 is the first one past the end. Both directions give null
    // instead of reading outside the list.
    EXPECT_EQ(model.entry(2), nullptr);
    EXPECT_EQ(model.entry(-1), nullptr);
    // A row outside the model yields an invalid index, and data() on that gives an invalid
    // QVariant.
    EXPECT_FALSE(model.index(5, 0).data().isValid());
}
