// The item pane: titles and readouts, typed values read exactly as the
// attribute table reads them, the symbol picker on map items, photo files
// (an image, a script dressed as one, network paths), deleting, following
// the selection, and the search assignment editor on assignment layers and
// on map items.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QUrl>

#include <filesystem>

#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/panes/PhotoFile.h"
#include "app/workbench/panes/PinIcon.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"
#include "tests/app/workbench/TypedValues.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::app::workbench::panes;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::gis::Value;

namespace {

// The text holds the type as well as the value, such as "int:42" or "null", so a number stored as
// text would not pass for a number.
std::string show(const Value &v) { return vesk::test::workbench::typedText(v); }

// Finds a form row by its caption and returns the widget beside it. The result is null when no
// such row is visible and also when the widget is not a W, so tests can use it to ask which kind
// of editor a row has.
template <class W>
W *rowEditor(ItemPane &pane, const QString &label)
{
    for (QLabel *caption : pane.formWidget()->findChildren<QLabel *>()) {
        // isVisibleTo() asks whether the label would be seen if the pane were shown, so this also
        // works in the tests that never show the pane.
        if (caption->text() != label || !caption->isVisibleTo(&pane))
            continue;
        auto *form = qobject_cast<QFormLayout *>(pane.formWidget()->layout());
        if (!form)
            return nullptr;
        // The position stays -1 for a label that is not placed in the form itself. The search then
        // goes on, as another label may have the same text.
        int row = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(caption, &row, &role);
        if (row < 0)
            continue;
        if (QLayoutItem *item = form->itemAt(row, QFormLayout::FieldRole))
            return qobject_cast<W *>(item->widget());
    }
    return nullptr;
}

// The captions in row order. Rows without a label are passed over, and a pane whose layout is not
// a form gives an empty list.
QStringList captions(ItemPane &pane)
{
    QStringList out;
    auto *form = qobject_cast<QFormLayout *>(pane.formWidget()->layout());
    for (int r = 0; form && r < form->rowCount(); ++r) {
        if (QLayoutItem *item = form->itemAt(r, QFormLayout::LabelRole))
            if (auto *label = qobject_cast<QLabel *>(item->widget()))
                out << label->text();
    }
    return out;
}

// Lets queued work finish. processEvents() alone does not carry out deleteLater() when no event
// loop is running, so those deletions are sent by hand in between. The last call handles what they
// in turn have posted.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// One point with a value for each field. Tests use the column numbers directly: 0 Name, 1 count, 2
// depth, 3 open, 4 description, 5 SYNC_ID, 6 folder_id. A field put in between would shift them.
vesk::gis::document::GisLayer sites()
{
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Sites");
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"Name", FieldType::Text},     {"count", FieldType::Integer},    {"depth", FieldType::Double},
                             {"open", FieldType::Boolean},  {"description", FieldType::Text}, {"SYNC_ID", FieldType::Text},
                             {"folder_id", FieldType::Text}};
    layer.features.features.push_back(
        {17,
         vesk::gis::makePoint(-110.588, 44.428),
         {std::string(), int64_t(3), 1.5, false, std::string("old"), std::string("s1"), std::string("f")}});
    return layer;
}

} // namespace

TEST(ItemPane, TitleReadoutsAndLabels)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    EXPECT_TRUE(pane.emptyHint()->isVisibleTo(&pane));
    const uint64_t id = doc.addLayer(sites());
    pane.showFeature(id, 0);
    EXPECT_FALSE(pane.emptyHint()->isVisibleTo(&pane));
    // The number is the feature's own id, not its index, which is 0.
    EXPECT_EQ(pane.titleLabel()->text(), QStringLiteral("Feature 17"));
    // makePoint() takes the longitude first, but the readout puts the latitude first.
    EXPECT_EQ(pane.subtitleLabel()->text(), QStringLiteral("Sites  ·  44.428000, -110.588000"));
    // The rows follow the order of the fields. SYNC_ID gets no row even in capitals, and
    // "description" is shown as "Notes".
    EXPECT_EQ(captions(pane), QStringList({"Name", "Count", "Depth", "Open", "Notes", "Folder id"}));

    vesk::gis::document::GisLayer table;
    table.name = QStringLiteral("Log");
    table.features.fields = {{"name", FieldType::Text}};
    // A table row without geometry: the readout after the separator stays empty.
    table.features.features.push_back({1, {}, {std::string("Entry")}});
    vesk::gis::document::GisLayer area;
    area.name = QStringLiteral("Area");
    area.features.kind = GeometryKind::Polygon;
    // A hundredth of a degree at the equator is about 1.11 km, so this square has a perimeter of
    // about 4.45 km and an area a little above 1.23 km².
    area.features.features.push_back({2, vesk::gis::makePolygon({{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}}), {}});
    pane.metricUnits = true;
    pane.showFeature(doc.addLayer(std::move(table)), 0);
    EXPECT_EQ(pane.titleLabel()->text(), QStringLiteral("Entry"));
    EXPECT_EQ(pane.subtitleLabel()->text(), QStringLiteral("Log  ·  "));
    pane.showFeature(doc.addLayer(std::move(area)), 0);
    // Only the start of the number is compared, which leaves its further decimals open.
    EXPECT_TRUE(pane.subtitleLabel()->text().startsWith(QStringLiteral("Area  ·  1.23")));
    EXPECT_TRUE(pane.subtitleLabel()->text().contains(QStringLiteral(" km²  ·  perimeter 4.45 km")))
        << pane.subtitleLabel()->text().toStdString();

    // The layer has one feature. A bad index must bring back the empty hint rather than leave the
    // area from before on show.
    pane.showFeature(id, 5); // out of range
    EXPECT_TRUE(pane.emptyHint()->isVisibleTo(&pane));
    // A name is split at its capitals and only the first word keeps one. "OpPeriod" has a label of
    // its own, as splitting would give "Op period".
    EXPECT_EQ(ItemPane::fieldLabel(QStringLiteral("TeamSize")), QStringLiteral("Team size"));
    EXPECT_EQ(ItemPane::fieldLabel(QStringLiteral("OpPeriod")), QStringLiteral("Search period"));
}

TEST(ItemPane, AsksForTheWidthItsRowsNeedAndNeverScrollsSideways)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    // Lets show() lay out the widgets for real without a window appearing on the screen.
    pane.setAttribute(Qt::WA_DontShowOnScreen);
    pane.showFeature(doc.addLayer(sites()), 0);
    // Squeezed far below what the rows need, as a narrow side column would.
    pane.resize(120, 600);
    // The sizes are only worth measuring after the layout has run, which show() and the posted
    // events bring about.
    pane.show();
    settle();
    const QRect inside = pane.rect();
    for (QWidget *w : pane.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&pane) || !(qobject_cast<QLineEdit *>(w) || qobject_cast<QPushButton *>(w)))
            continue;
        // A widget's own position is relative to its parent, so it is mapped to the pane before
        // the comparison.
        const QRect at(w->mapTo(&pane, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(at)) << w->metaObject()->className() << " at " << at.x() << ".." << at.right()
                                         << " in a pane " << pane.width() << " px wide";
    }
    // A scroll bar whose maximum is 0 has nowhere to go, so no content is wider than its view.
    for (QScrollArea *area : pane.findChildren<QScrollArea *>())
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    // The minimum width has to exceed the 120 asked for above, or a layout around the pane could
    // squeeze it that far.
    EXPECT_GT(pane.minimumSizeHint().width(), 120);
}

TEST(ItemPane, TypedValuesAreReadAsTheTableReadsThemAndNonNumbersAreRefused)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    const uint64_t id = doc.addLayer(sites());
    pane.showFeature(id, 0);
    // Looks the value up anew at each call, so it shows what the document holds now and not what
    // it held before an edit.
    const auto value = [&](int column) { return show(doc.layer(id)->features.features[0].values[std::size_t(column)]); };
    struct Case {
        int column;
        const char *text;
        std::string expected;
        bool stored;
    };
    // The cases run in order on one feature and build on each other: "letters" is refused and
    // leaves the 7 stored just before, "12,5" leaves the 1.5 from sites(). 4.5 is rounded to 5.
    // 1e30 does not fit a 64-bit integer and is stored as null, which still counts as stored, as
    // does clearing a number with empty text.
    const Case cases[] = {
        {3, "yes", "bool:true", true},    {3, "TRUE", "bool:true", true}, {3, "nein", "bool:false", true},
        {1, " 42 ", "int:42", true},      {1, "4.5", "int:5", true},      {1, "1e30", "null", true},
        {1, "7", "int:7", true},          {1, "letters", "int:7", false}, {2, "12,5", "double:1.5", false},
        {2, "2.25", "double:2.25", true}, {2, "", "null", true},          {0, "  Camp  ", "text:Camp", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " " + c.text);
        EXPECT_EQ(pane.setField(c.column, QString::fromUtf8(c.text)), c.stored);
        EXPECT_EQ(value(c.column), c.expected);
        // The message shows after a refusal and has to go again with the next value that is
        // accepted, as with "2.25" after "12,5".
        EXPECT_EQ(pane.messageLabel()->isVisibleTo(&pane), !c.stored);
    }

    // Through the row's line edit: refused text is put back to the stored value.
    auto *count = rowEditor<QLineEdit>(pane, QStringLiteral("Count"));
    ASSERT_NE(count, nullptr);
    count->setText(QStringLiteral("many"));
    // setText() does not send this signal, which normally comes with Enter or the loss of focus.
    emit count->editingFinished();
    EXPECT_EQ(value(1), "int:7");
    EXPECT_EQ(count->text(), QStringLiteral("7"));
    EXPECT_TRUE(pane.messageLabel()->text().contains(QStringLiteral("many")));
}

TEST(ItemPane, NotesWriteOnEveryKeystrokeWithoutRebuildingOutsideChangesRebuild)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    const uint64_t id = doc.addLayer(sites());
    pane.showFeature(id, 0);
    auto *notes = rowEditor<QPlainTextEdit>(pane, QStringLiteral("Notes"));
    ASSERT_NE(notes, nullptr);
    // Sends textChanged() just as typing does.
    notes->setPlainText(QStringLiteral("new note"));
    // A rebuild might be queued, so the events have to run before the box is compared with the old
    // one.
    settle();
    EXPECT_EQ(show(doc.layer(id)->features.features[0].values[4]), "text:new note");
    EXPECT_EQ(rowEditor<QPlainTextEdit>(pane, QStringLiteral("Notes")), notes) << "the box the user types in stays";

    // The geometry is the one already there. It is the document's notice of a change that counts,
    // not a different value.
    doc.setGeometry(id, 0, doc.layer(id)->features.features[0].geometry); // a change from elsewhere
    settle();
    // Only the addresses are compared. The old box may be deleted by now and must not be used
    // again.
    EXPECT_NE(rowEditor<QPlainTextEdit>(pane, QStringLiteral("Notes")), notes);
}

TEST(ItemPane, SymbolListOnMapItemsAndPlainLineElsewhere)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    // The document is empty, so the layer is made by this call.
    const vesk::gis::document::GisLayer *items = doc.itemsLayer(GeometryKind::Point, true);
    ASSERT_TRUE(items && vesk::gis::document::isMapItemsLayer(*items));
    const int symbol = items->features.fieldIndex("symbol");
    const int colour = doc.addField(items->id, "colour", FieldType::Text);
    vesk::gis::Feature f{1, vesk::gis::makePoint(1, 1), {}};
    // Done after addField(), so that there is a place for both columns before they are filled by
    // index.
    f.values.resize(items->features.fields.size());
    f.values[std::size_t(symbol)] = std::string("Waypoint"); // wrong case: not a known name
    f.values[std::size_t(colour)] = std::string("#00ff00");
    doc.addFeature(items->id, std::move(f));
    pane.showFeature(items->id, 0);

    auto *box = rowEditor<QComboBox>(pane, QStringLiteral("Symbol"));
    ASSERT_NE(box, nullptr);
    // Names are compared with their case: "Waypoint" is not "waypoint", so the picker falls back
    // to the dot.
    EXPECT_EQ(box->currentData().toString(), QStringLiteral("pt_dot"));
    EXPECT_EQ(box->itemText(0), QStringLiteral("Points"));
    auto *model = qobject_cast<QStandardItemModel *>(box->model());
    ASSERT_NE(model, nullptr);
    // The first entry is the heading of a group. Without flags it can be neither chosen nor
    // highlighted.
    EXPECT_EQ(model->item(0)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(box->count(), 9 + 58);
    EXPECT_EQ(captions(pane).count(QStringLiteral("Sync id")), 0);

    box->setCurrentIndex(box->findData(QStringLiteral("waypoint")));
    // The name in the entry's data is stored, not the text that the user sees.
    EXPECT_EQ(show(doc.layer(items->id)->features.features[0].values[std::size_t(symbol)]), "text:waypoint");

    // A field with the same name in an ordinary layer must not get the picker. The two calls below
    // tell the kinds apart by the type they ask for.
    vesk::gis::document::GisLayer plain = sites();
    plain.features.addField("symbol", FieldType::Text);
    pane.showFeature(doc.addLayer(std::move(plain)), 0);
    EXPECT_EQ(rowEditor<QComboBox>(pane, QStringLiteral("Symbol")), nullptr);
    EXPECT_NE(rowEditor<QLineEdit>(pane, QStringLiteral("Symbol")), nullptr);
}

TEST(ItemPane, PinIconsAreHalfTheirPixelsInLogicalSize)
{
    const QIcon icon = pinIcon(QStringLiteral("waypoint"), Qt::red, 28);
    const QList<QSize> sizes = icon.availableSizes();
    ASSERT_EQ(sizes.size(), 1);
    // QIcon does not enlarge a pixmap beyond what it holds. 46 x 56 pixels at a ratio of 2.0
    // therefore show that the icon was really drawn at twice its logical 23 x 28.
    const QPixmap pixmap = icon.pixmap(QSize(23, 28), 2.0);
    EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(23, 28));
    EXPECT_EQ(pixmap.size(), QSize(46, 56));
    // An unknown name draws as the dot in the same colour.
    EXPECT_EQ(pinIcon(QStringLiteral("nope"), Qt::blue, 28).pixmap(QSize(23, 28), 2.0).toImage(),
              pinIcon(QStringLiteral("pt_dot"), Qt::blue, 28).pixmap(QSize(23, 28), 2.0).toImage());
}

TEST(ItemPane, PhotosOpenOnlyLocalImageFilesCheckedByContent)
{
    const auto dir = vesk::test::makeTempDir("photo");
    const auto sink = dir / "links.txt";
    // Links that the pane opens are written to this file, one URL to a line, and the cases below
    // read them back.
    qputenv("VESK_LINK_SINK", QByteArray::fromStdString(sink.string()));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString imagePath = QString::fromStdString((dir / "snapshot.dat").string()); // an image under any name
    // The format is named because the ending .dat does not tell it.
    ASSERT_TRUE(image.save(imagePath, "PNG"));
    const QString scriptPath = QString::fromStdString((dir / "evil.jpg").string());
    vesk::test::writeFile(scriptPath.toStdString(), "#!/bin/sh\necho owned > /tmp/owned\n");
    // With the execute permission set, the file could really run if it were handed over to be
    // opened.
    std::filesystem::permissions(scriptPath.toStdString(), std::filesystem::perms::owner_all);

    // The link's target is the image above, so the file's content passes and its path is a
    // different one.
    const QString linkPath = QString::fromStdString((dir / "linked.jpg").string());
    std::filesystem::create_symlink(imagePath.toStdString(), linkPath.toStdString());

    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Photos");
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"photo", FieldType::Text}};
    // The order gives the index that the cases below use. The shared id 1 does not matter, as the
    // pane is asked by index.
    for (const QString &p :
         {imagePath, scriptPath, QStringLiteral("//server/share/a.jpg"), QStringLiteral("http://127.0.0.1:9/a.jpg"),
          QStringLiteral("smb://nas/a.jpg"), QString::fromStdString((dir / "missing.jpg").string()), linkPath})
        layer.features.features.push_back({1, vesk::gis::makePoint(0, 0), {p.toStdString()}});
    const uint64_t id = doc.addLayer(std::move(layer));

    struct Case {
        int index;
        bool preview;
        bool opened;
        const char *message;
    };
    // The image passes in spite of its name, and the script is refused in spite of its own. For
    // index 5 only the end of the message is given, because it is searched for as a part of the
    // whole.
    const Case cases[] = {
        {0, true, true, ""},
        {1, false, false, "evil.jpg is not an image, so it was not opened."},
        {2, false, false, "Photos on network paths are not opened."},
        {3, false, false, "Photos on network paths are not opened."},
        {4, false, false, "Photos on network paths are not opened."},
        {5, false, false, "is not a file on this computer."},
        {6, true, true, ""}, // a link to a local image opens the image itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // Otherwise the URL from an earlier case would still be there and look like one opened
        // now.
        std::filesystem::remove(sink);
        pane.showFeature(id, uint64_t(c.index));
        EXPECT_EQ(pane.photoLabel()->isVisibleTo(&pane), c.preview);
        // The image is 40 x 20, so 7.5 times its size is 300 x 150.
        if (c.preview)
            EXPECT_EQ(pane.photoLabel()->pixmap().size(), QSize(300, 150)); // fitted, aspect kept
        auto *button = rowEditor<QPushButton>(pane, QStringLiteral("Photo"));
        ASSERT_NE(button, nullptr) << "the row keeps its button";
        button->click();
        const std::string opened = vesk::test::readFile(sink);
        if (c.opened) {
            // Index 6 also expects the image's own path, so the link has to be resolved before the
            // file is opened.
            EXPECT_EQ(opened, QUrl::fromLocalFile(imagePath).toEncoded().toStdString() + "\n");
        } else {
            EXPECT_TRUE(opened.empty());
            EXPECT_TRUE(pane.messageLabel()->text().contains(QString::fromUtf8(c.message)))
                << pane.messageLabel()->text().toStdString();
        }
    }
    // The file that the script would have written had it been run.
    EXPECT_FALSE(std::filesystem::exists("/tmp/owned"));
    // The variable belongs to the whole process and would otherwise reach the tests that come
    // after.
    qunsetenv("VESK_LINK_SINK");
}

TEST(ItemPane, DeletingAsksAndFollowingTheSelectionNeedsAVisiblePane)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    vesk::gis::document::GisLayer layer = sites();
    // A second feature with its own id, so that the title and the one left after deleting tell
    // which is which.
    layer.features.features.push_back(layer.features.features[0]);
    layer.features.features[1].id = 18;
    const uint64_t id = doc.addLayer(std::move(layer));
    doc.setSelection(id, {1});
    // The pane was never shown, so it ignores the change of selection. A layer id of 0 means that
    // it shows nothing.
    EXPECT_EQ(pane.layerId(), 0u) << "a hidden pane does not follow";
    pane.followSelection();
    EXPECT_EQ(pane.featureIndex(), 1u);
    EXPECT_EQ(pane.titleLabel()->text(), QStringLiteral("Feature 18"));

    // Stands in for the question to the user, which would otherwise wait for an answer.
    pane.confirmDelete = [](QWidget *) { return false; };
    QPushButton *remove = nullptr;
    for (QPushButton *b : pane.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Delete"))
            remove = b;
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_EQ(doc.layer(id)->features.features.size(), 2u);
    pane.confirmDelete = [](QWidget *) { return true; };
    remove->click();
    ASSERT_EQ(doc.layer(id)->features.features.size(), 1u);
    // Index 1 was deleted, the feature with id 18, so 17 is the one to stay.
    EXPECT_EQ(doc.layer(id)->features.features[0].id, 17);
    // The selection held index 1, which is past the end once a single feature is left.
    EXPECT_TRUE(doc.layer(id)->selection.empty());
    EXPECT_EQ(pane.layerId(), 0u);
    EXPECT_TRUE(pane.emptyHint()->isVisibleTo(&pane));
}

TEST(AssignmentEditor, TheAssignedTeamAcknowledgesStartsAndCompletes)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    // Who the user is, as a name and a team. With a team given, it is the team that is written
    // down as having acknowledged.
    pane.identitySource = [] { return vesk::gis::document::assignment::Me{QStringLiteral("Unknown"), QStringLiteral("Team 3")}; };
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Assignments · Areas");
    layer.features.kind = GeometryKind::Polygon;
    // There are no columns for the acknowledgement yet. They are looked for only after the button
    // has been clicked.
    layer.features.fields = {{"name", FieldType::Text},
                             {"Status", FieldType::Text},
                             {"AssignedTo", FieldType::Text},
                             {"OpPeriod", FieldType::Text},
                             {"colour", FieldType::Text}};
    // The team is written " team 3 " and has to match "Team 3" all the same: outer spaces and case
    // do not count.
    layer.features.features.push_back(
        {1,
         vesk::gis::makePolygon({{0, 0}, {0.01, 0}, {0, 0.01}}),
         {std::string("A1"), std::string("Assigned"), std::string(" team 3 "), std::string(), std::string("#ffffff")}});
    layer.features.features.push_back(
        {2, vesk::gis::makePolygon({{0, 0}, {0.01, 0}, {0, 0.01}}), {std::string("A2"), std::string("Assigned"), std::string()}});
    const uint64_t id = doc.addLayer(std::move(layer));
    doc.addPeriod(QStringLiteral("Day 1"));
    const vesk::gis::document::GisLayer *stored = doc.layer(id);

    pane.showFeature(id, 1); // assigned to nobody: no button
    EXPECT_EQ(captions(pane).count(QStringLiteral("Your team")), 0);
    pane.showFeature(id, 0);
    ASSERT_EQ(captions(pane).value(0), QStringLiteral("Your team"));
    auto *button = rowEditor<QPushButton>(pane, QStringLiteral("Your team"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Acknowledge"));
    button->click();
    settle();
    // The column numbers are known only now, as the layer was made without these fields.
    const int by = stored->features.fieldIndex("AcknowledgedBy");
    const int at = stored->features.fieldIndex("AcknowledgedAt");
    ASSERT_GE(by, 0);
    ASSERT_GE(at, 0);
    const auto &values = stored->features.features[0].values;
    EXPECT_EQ(show(values[std::size_t(by)]), "text:Team 3");
    const QString stamp = QString::fromStdString(std::get<vesk::gis::Text>(values[std::size_t(at)]).str());
    // The Z marks the time as UTC, so stamps from computers in different time zones can be
    // compared.
    EXPECT_TRUE(stamp.endsWith(QLatin1Char('Z')));
    EXPECT_TRUE(QDateTime::fromString(stamp, Qt::ISODateWithMs).isValid());
    EXPECT_EQ(show(values[1]), "text:Acknowledged");
    // The new columns reach every feature, but only the acknowledged one gets a value.
    EXPECT_EQ(show(stored->features.features[1].values[std::size_t(by)]), "null");
    // Fetched again, because the change may have rebuilt the rows and taken the first button away.
    button = rowEditor<QPushButton>(pane, QStringLiteral("Your team"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Start"));

    // Choosing "Prepared" by hand removes both stamps.
    auto *status = rowEditor<QComboBox>(pane, QStringLiteral("Status"));
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isEditable());
    // On a list that cannot be edited, this picks the entry with that text and does nothing if
    // there is none.
    status->setCurrentText(QStringLiteral("Prepared"));
    settle();
    EXPECT_EQ(show(stored->features.features[0].values[std::size_t(by)]), "null");
    EXPECT_EQ(show(stored->features.features[0].values[std::size_t(at)]), "null");

    // A search period gives the assignment its colour.
    auto *period = rowEditor<QComboBox>(pane, QStringLiteral("Search period"));
    ASSERT_NE(period, nullptr);
    period->setCurrentText(QStringLiteral("Day 1"));
    settle();
    // Column 4 is "colour", which held #ffffff until now. The period's colour has to replace it.
    EXPECT_EQ(show(stored->features.features[0].values[4]),
              "text:" + vesk::gis::document::colourToText(*doc.periodColour(QStringLiteral("Day 1"))).toStdString());
}

// On map items the assignment is not in the layer's columns but in a JSON object found by the
// item's sync id.
TEST(AssignmentEditor, MapItemAssignmentsLiveInTheItemsExtras)
{
    vesk::gis::document::GisDocument doc;
    ItemPane pane(&doc);
    // Without a team the name is used, both to find the user's assignments and to sign them.
    pane.identitySource = [] { return vesk::gis::document::assignment::Me{QStringLiteral("Bravo"), QString()}; };
    const vesk::gis::document::GisLayer *items = doc.itemsLayer(GeometryKind::Line, true);
    doc.addFeature(items->id, {1, vesk::gis::makeLine({{0, 0}, {0.01, 0.01}}), {}}); // each gets a sync id
    doc.addFeature(items->id, {2, vesk::gis::makeLine({{0, 0}, {0.02, 0.01}}), {}});
    const int syncColumn = items->features.fieldIndex("sync_id");
    ASSERT_GE(syncColumn, 0);
    const auto syncOf = [&](int i) {
        return std::get<vesk::gis::Text>(items->features.features[std::size_t(i)].values[std::size_t(syncColumn)]).str();
    };
    // "keep" means nothing to the editor and is there to show that saving leaves other entries
    // alone. "bravo" must match "Bravo". The extras are set before showFeature(), which reads
    // them.
    vesk::gis::document::setMapItemExtras(
        syncOf(0), {{"type", "assignment-line"}, {"keep", 5}, {"sar", {{"Status", "Assigned"}, {"AssignedTo", "bravo"}}}});
    vesk::gis::document::setMapItemExtras(syncOf(1), {{"type", "note"}});

    pane.showFeature(items->id, 1);
    // The type "note" is no assignment, so this item gets none of the editor's rows.
    EXPECT_EQ(captions(pane).count(QStringLiteral("Assigned to")), 0);
    pane.showFeature(items->id, 0);
    ASSERT_EQ(captions(pane).count(QStringLiteral("Assigned to")), 1);
    auto *button = rowEditor<QPushButton>(pane, QStringLiteral("Your team"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Acknowledge"));
    button->click();
    settle();
    // Read anew after each change, since this is a copy that does not follow the stored object.
    nlohmann::json extras = vesk::gis::document::mapItemExtras(syncOf(0));
    EXPECT_EQ(extras["keep"], 5);
    EXPECT_EQ(extras["sar"]["Status"], "Acknowledged");
    EXPECT_EQ(extras["sar"]["AcknowledgedBy"], "Bravo");
    EXPECT_TRUE(extras["sar"].contains("AcknowledgedAt"));

    auto *status = rowEditor<QComboBox>(pane, QStringLiteral("Status"));
    ASSERT_NE(status, nullptr);
    status->setCurrentText(QStringLiteral("Draft"));
    settle();
    extras = vesk::gis::document::mapItemExtras(syncOf(0));
    EXPECT_EQ(extras["sar"]["Status"], "Draft");
    // Here the stamps are taken out of the object altogether, while in a layer their columns stay
    // and turn null.
    EXPECT_FALSE(extras["sar"].contains("AcknowledgedBy"));
    EXPECT_FALSE(extras["sar"].contains("AcknowledgedAt"));
}
