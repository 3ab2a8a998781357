// The workbench's bookmarks: the Bookmarks menu and the stored setting.
#include "tests/app/workbench/ProjectFilesFixture.h"

using namespace vesk::test::projectfiles;

// Checks how damaged stored entries are read, then follows two bookmarks through the menu, the
// setting, a jump and a removal.
TEST_F(Workbench, BookmarksMenuAndSetting)
{
    // Must be stored before makeBench, since the new bench reads it while loading.
    QSettings().setValue("gis/bookmarks", QByteArray(R"([{"name": "Only a name"}, 5])"));
    auto loaded = makeBench({});
    const QJsonArray read = loaded->bookmarksJson();
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read.at(0).toObject(),
              (QJsonObject{{"name", "Only a name"}, {"lat", 0}, {"lon", 0}, {"range", 10000}, {"heading", 0}, {"pitch", -90}}));
    // The bare number 5 is not dropped: it becomes an entry with an empty name.
    EXPECT_EQ(read.at(1).toObject().value("name").toString(), "");

    bench->rebuildBookmarks();
    QList<QAction *> items = bench->bookmarksMenu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "No bookmarks yet");
    EXPECT_FALSE(items[0]->isEnabled());

    bench->setBookmarks(QJsonArray{QJsonObject{{"name", "Peak"}, {"lat", 45}, {"lon", 6}, {"range", 900}},
                                   QJsonObject{{"name", "Peak"}, {"lat", -3}}});
    bench->storeBookmarks();
    const QVariant stored = QSettings().value("gis/bookmarks");
    EXPECT_EQ(stored.typeId(), QMetaType::QString) << "kept as JSON text";
    // QJsonObject sorts its keys, so "heading" comes first, filled in with 0 although it was not
    // given.
    EXPECT_TRUE(stored.toString().startsWith(R"([{"heading":0,"lat":45,)")) << stored.toString().toStdString();
    items = bench->bookmarksMenu()->actions();
    ASSERT_EQ(items.size(), 5); // separator, two go-to items, separator, Remove
    EXPECT_TRUE(items[0]->isSeparator());
    EXPECT_EQ(items[1]->text(), "Peak");
    EXPECT_EQ(items[2]->text(), "Peak");
    EXPECT_EQ(items[4]->text(), "Remove");
    items[1]->trigger();
    EXPECT_DOUBLE_EQ(globe.latitude(), 45);
    EXPECT_DOUBLE_EQ(globe.range(), 900);

    QMenu *remove = items[4]->menu();
    ASSERT_NE(remove, nullptr);
    ASSERT_EQ(remove->actions().size(), 2);
    // Both bookmarks are called Peak, so this shows that removal goes by position: the one at
    // latitude -3 must remain.
    remove->actions()[0]->trigger();
    // Runs pending deleteLater() calls, which otherwise wait for an event loop, before the menu is
    // counted again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(bench->bookmarksJson().size(), 1);
    EXPECT_EQ(bench->bookmarksJson().at(0).toObject().value("lat").toDouble(), -3);
    EXPECT_EQ(QJsonDocument::fromJson(QSettings().value("gis/bookmarks").toByteArray()).array().size(), 1);
    // One go-to item fewer than the five before.
    EXPECT_EQ(bench->bookmarksMenu()->actions().size(), 4);
}
