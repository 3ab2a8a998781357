// Imagery catalogue sources added by id and from the catalogue window.
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>

#include "WorkbenchFixture.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/SourceImports.h"
#include "offline/ImageryCatalogue.h"
#include "offline/ui/ImageryCatalogDialog.h"

using namespace vesk::offline;
using vesk::test::workbench::WorkbenchTest;

namespace {

// Adds the built actions to the shared workbench set-up, since the catalogue window is opened
// through one of them.
struct ImageryTest : WorkbenchTest {
    void SetUp() override
    {
        WorkbenchTest::SetUp();
        bench->buildActions();
    }
    // The first catalogue entry that makes a layer.
    const CatalogEntry *usable()
    {
        // Entries that cannot be turned into a layer are skipped, so the tests do not depend on
        // which source comes first. The result is null when no entry converts, and the caller has
        // to check that before using it.
        for (const CatalogEntry &entry : catalogEntries()) {
            if (catalogEntryLayer(entry).ok())
                return &entry;
        }
        return nullptr;
    }
};

} // namespace

TEST_F(ImageryTest, SourcesAreAddedByTheirExactIdUnderUniqueNames)
{
    const CatalogEntry *entry = usable();
    ASSERT_NE(entry, nullptr) << "the shipped catalogue has usable sources";
    const QString name = catalogEntryLayer(*entry).value()->name;

    EXPECT_FALSE(bench->addImagerySource("no-such-source"));
    EXPECT_EQ(lastStatus(), "No imagery source with id 'no-such-source'.");
    // The id is changed in two ways, in case and in length, so a lookup by prefix or without
    // regard to case would have to fail here too.
    EXPECT_FALSE(bench->addImagerySource(entry->id.toUpper() + "x"));
    EXPECT_TRUE(doc().layers().empty());

    ASSERT_TRUE(bench->addImagerySource(entry->id));
    EXPECT_EQ(lastStatus(), "Added " + name);
    // Adding the same id again is not refused: it makes a second layer, and only its name changes.
    ASSERT_TRUE(bench->addImagerySource(entry->id));
    EXPECT_EQ(lastStatus(), "Added " + name + " (2)");
    ASSERT_EQ(doc().layers().size(), 2u);
    EXPECT_EQ(doc().layers()[1]->name, name + " (2)");
    ASSERT_TRUE(doc().layers()[1]->service && doc().layers()[0]->service);
    EXPECT_EQ(doc().layers()[1]->service->url, doc().layers()[0]->service->url);
}

TEST_F(ImageryTest, TheCatalogActionOpensAWindowThatStaysOpenWhileAdding)
{
    bench->parts().fieldTools->imageryCatalogAction()->trigger();
    auto *catalog = dialogParent.findChild<vesk::offline::ui::ImageryCatalog *>();
    ASSERT_NE(catalog, nullptr);
    EXPECT_TRUE(catalog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(catalog->isModal());
    EXPECT_TRUE(catalog->isVisible());
    auto *list = catalog->findChild<QTreeWidget *>();
    ASSERT_NE(list, nullptr);
    // The test selects row 1 below, so the list needs at least two top-level rows.
    ASSERT_GT(list->topLevelItemCount(), 1);
    // The test has selected nothing yet, so this first add relies on the row the window itself
    // starts with. The count of two layers below holds only if both adds work.
    catalog->addSelected();
    list->setCurrentItem(list->topLevelItem(1));
    catalog->addSelected();
    EXPECT_TRUE(catalog->isVisible()) << "several sources in a row";
    EXPECT_EQ(doc().layers().size(), 2u);
    EXPECT_TRUE(lastStatus().startsWith("Added ")) << lastStatus().toStdString();
    catalog->close();
    QApplication::processEvents();
    // A window with WA_DeleteOnClose is deleted through a DeferredDelete event, which
    // processEvents alone does not deliver here. Without this line the window would still be found
    // as a child.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialogParent.findChild<vesk::offline::ui::ImageryCatalog *>(), nullptr);
}
