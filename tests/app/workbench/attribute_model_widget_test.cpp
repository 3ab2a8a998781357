// The attribute model: reading typed text into each field type (ranges,
// the German test locale, texts that are no number), the roles it serves,
// its rows under filters and removals, and sorting through a proxy.
#include <gtest/gtest.h>

#include <QColor>
#include <QLocale>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <cmath>
#include <limits>

#include "gis/document/AttributeModel.h"
#include "gis/document/AttributeText.h"
#include "gis/document/GisDocument.h"
#include "tests/app/workbench/TypedValues.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::gis::Value;

namespace {

const Value null{};

std::string show(const Value &v) { return vesk::test::workbench::typedText(v); }

// The FIDs 10 to 12 differ from the feature indices 0 to 2, so a test that mixes up the two fails.
// "code" repeats the digits of "count" as text, which lets the tests compare number and text
// handling on the same digits.
GisLayer tableLayer()
{
    GisLayer layer;
    layer.name = QStringLiteral("Sites");
    layer.features.kind = GeometryKind::Point;
    // The order matters: the model puts the FID in column 0, so field f is column f + 1. "count"
    // is field 1 and column 2, and "code" is field 4 and column 5.
    layer.features.fields = {{"name", FieldType::Text},
                             {"count", FieldType::Integer},
                             {"depth", FieldType::Double},
                             {"open", FieldType::Boolean},
                             {"code", FieldType::Text}};
    auto add = [&](int64_t id, std::vector<Value> values) {
        layer.features.features.push_back({id, vesk::gis::makePoint(double(id), 1.0), std::move(values)});
    };
    add(10, {std::string("Alpha"), int64_t(9), 2.5, true, std::string("9")});
    add(11, {std::string("Bravo"), int64_t(10), std::numeric_limits<double>::infinity(), false, std::string("10")});
    add(12, {std::string("Charlie"), int64_t(-3)}); // shorter than the fields
    return layer;
}

} // namespace

TEST(AttributeText, EveryFieldTypeReadsTypedTextTheSameWayEverywhere)
{
    // The test program runs under de_DE.UTF-8: a comma is never a decimal point.
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
    // The expected text carries its type, as typedText writes it, so an integer 5 and a double 5
    // can't pass for each other.
    struct Case {
        FieldType type;
        const char *text;
        std::string expected; // "refused" when the text must be refused
    };
    // Three outcomes are kept apart. Text that is no number is refused, a number the type can't
    // hold becomes null, and blank text is null for integers, doubles and booleans. Halves round
    // away from zero: 4.5 gives 5 and -2.5 gives -3. Both ends of the 64-bit range must come back
    // digit for digit, which a detour through double would lose, as 9223372036854775807 has no
    // exact double. The boolean cases refuse nothing: "y" is not one of the accepted words and
    // reads as false.
    const Case cases[] = {
        {FieldType::Integer, " 42 ", "int:42"},
        {FieldType::Integer, "4.5", "int:5"},
        {FieldType::Integer, "-2.5", "int:-3"},
        {FieldType::Integer, "12.6", "int:13"},
        {FieldType::Integer, "1e3", "int:1000"},
        {FieldType::Integer, "0x1A", "int:26"},
        {FieldType::Integer, "+7", "int:7"},
        {FieldType::Integer, "9223372036854775807", "int:9223372036854775807"},
        {FieldType::Integer, "-9223372036854775808", "int:-9223372036854775808"},
        {FieldType::Integer, "9223372036854775808", "null"}, // one past the range
        {FieldType::Integer, "-9223372036854775809", "null"},
        {FieldType::Integer, "9.3e18", "null"},
        {FieldType::Integer, "1e30", "null"},
        {FieldType::Integer, "Infinity", "null"},
        {FieldType::Integer, "12,5", "refused"},
        {FieldType::Integer, "abc", "refused"},
        {FieldType::Integer, "", "null"},
        {FieldType::Integer, "   ", "null"},
        {FieldType::Double, "12.5", "double:12.5"},
        {FieldType::Double, "12,5", "refused"},
        {FieldType::Double, "1e30", "double:1e+30"},
        {FieldType::Double, "1e400", "null"},
        {FieldType::Double, "-0.1", "double:-0.1"},
        {FieldType::Double, "nope", "refused"},
        {FieldType::Double, "", "null"},
        {FieldType::Boolean, "yes", "bool:true"},
        {FieldType::Boolean, "YES", "bool:true"},
        {FieldType::Boolean, "True", "bool:true"},
        {FieldType::Boolean, "1", "bool:true"},
        {FieldType::Boolean, " true ", "bool:true"},
        {FieldType::Boolean, "no", "bool:false"},
        {FieldType::Boolean, "0", "bool:false"},
        {FieldType::Boolean, "y", "bool:false"},
        {FieldType::Boolean, "false", "bool:false"},
        {FieldType::Boolean, "", "null"},
        {FieldType::Text, "  padded  ", "text:padded"},
        {FieldType::Text, "12,5", "text:12,5"},
        {FieldType::Date, " 2024-05-01 ", "text:2024-05-01"},
    };
    for (const Case &c : cases) {
        const FieldTextValue result = valueFromFieldText(QString::fromUtf8(c.text), c.type);
        SCOPED_TRACE(std::string(vesk::gis::fieldTypeName(c.type)) + " \"" + c.text + "\"");
        if (c.expected == "refused") {
            EXPECT_TRUE(result.refused());
            // The message must quote what was typed, without the blanks around it.
            EXPECT_TRUE(result.refusal.contains(QString::fromUtf8(c.text).trimmed()));
            // Alternative 0 of the value is null, so a refusal carries no half-read number.
            EXPECT_EQ(result.value.index(), 0u);
        } else {
            EXPECT_FALSE(result.refused()) << result.refusal.toStdString();
            EXPECT_EQ(show(result.value), c.expected);
        }
    }
}

TEST(AttributeText, AVeryLongRefusedTextIsQuotedShortAndNeverSplitInsideACharacter)
{
    // An emoji straddles the cut after 40 UTF-16 units.
    const QString longText = QString(39, QChar(u'x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(30, QChar(u'y'));
    // The 39 x fill units 0 to 38 and the emoji takes units 39 and 40. A plain cut after 40 units
    // would keep the first half of its surrogate pair.
    const FieldTextValue result = valueFromFieldText(longText, FieldType::Double);
    ASSERT_TRUE(result.refused());
    // Half a surrogate pair left at the cut would make this false.
    EXPECT_TRUE(result.refusal.isValidUtf16());
    // The ellipsis must follow the 39th x directly: the emoji is dropped whole, which makes the
    // quote one unit shorter than the limit.
    EXPECT_TRUE(result.refusal.contains(QString(39, QChar(u'x')) + QStringLiteral("…")));
    // This searches the whole message, so its fixed wording must hold no lower-case y either.
    EXPECT_FALSE(result.refusal.contains(QChar(u'y')));
}

// The model works on a plain pointer to the document. Members are destroyed in reverse order, so
// `doc` must stay declared before `model` to outlive it.
struct ModelFixture : ::testing::Test {
    GisDocument doc;
    uint64_t id = 0;
    std::unique_ptr<AttributeModel> model;
    QStringList refusals;

    void SetUp() override
    {
        id = doc.addLayer(tableLayer());
        model = std::make_unique<AttributeModel>(&doc);
        model->onRefused = [this](const QString &text) { refusals << text; };
        model->setLayer(id);
    }
    // Looks the layer up anew on each call and dereferences it unchecked, so call it only while
    // the layer is still in the document.
    const GisLayer &layer() { return *doc.layer(id); }
    QVariant at(int row, int column, int role) { return model->data(model->index(row, column), role); }
};

TEST_F(ModelFixture, ColumnsHeadersAndRolesFollowTheLayer)
{
    // Three features give three rows; five fields and the FID give six columns.
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->columnCount(), 6);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "FID");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "count");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("count  ·  Integer"));
    // The tooltip names a field and its type, and the FID column has no field behind it.
    EXPECT_FALSE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model->headerData(1, Qt::Vertical).isValid());

    EXPECT_EQ(at(0, 0, Qt::DisplayRole).toLongLong(), 10);
    EXPECT_EQ(at(0, 0, Qt::ForegroundRole).value<QColor>(), QColor(169, 177, 186));
    EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model->flags(model->index(0, 1)).testFlag(Qt::ItemIsEditable));

    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    struct Cell {
        int row, column;
        QString display, edit;
        int align;
        bool grey;
    };
    // Alignment follows the stored value, not the field type: in the same depth column the
    // infinite double stands right and the missing value left. A null shows "<null>" but offers an
    // empty text for editing.
    const Cell cells[] = {
        {0, 1, "Alpha", "Alpha", left, false}, {0, 3, "2.5", "2.5", right, false},
        {0, 4, "true", "true", left, false},   {1, 3, "<null>", "", right, true}, // an infinite double is null but still a number
        {2, 3, "<null>", "", left, true},                                         // missing from a short value list
        {2, 5, "<null>", "", left, true},
    };
    for (const Cell &c : cells) {
        // Names the failing cell by row and column digits: 13 is row 1, column 3.
        SCOPED_TRACE(c.row * 10 + c.column);
        EXPECT_EQ(at(c.row, c.column, Qt::DisplayRole).toString(), c.display);
        EXPECT_EQ(at(c.row, c.column, Qt::EditRole).toString(), c.edit);
        EXPECT_EQ(at(c.row, c.column, Qt::TextAlignmentRole).toInt(), c.align);
        // In the field columns only nulls get a colour of their own; for other values the role
        // returns nothing.
        EXPECT_EQ(at(c.row, c.column, Qt::ForegroundRole).isValid(), c.grey);
    }
    // Sort keys: numbers as doubles, texts (even digit texts) as strings.
    EXPECT_EQ(at(0, 2, Qt::UserRole).typeId(), QMetaType::Double);
    // A boolean sorts as a number too, true being 1.
    EXPECT_EQ(at(0, 4, Qt::UserRole).toDouble(), 1.0);
    EXPECT_EQ(at(0, 5, Qt::UserRole).typeId(), QMetaType::QString);
    EXPECT_EQ(at(1, 3, Qt::UserRole).toString(), QString());
}

TEST_F(ModelFixture, EditingPadsTheValuesAnnouncesTheChangeAndRefusesNonNumbers)
{
    // One spy listens to the document and one to the model, since a stored edit must be announced
    // once by each.
    QSignalSpy changed(&doc, &GisDocument::layerChanged);
    QSignalSpy cells(model.get(), &QAbstractItemModel::dataChanged);
    // Row 2 has two values for five fields: the edit pads with nulls first.
    ASSERT_TRUE(model->setData(model->index(2, 4), QStringLiteral("yes")));
    ASSERT_EQ(layer().features.features[2].values.size(), 5u);
    // Column 4 is field 3, "open"; field 2 before it is the padding.
    EXPECT_EQ(show(layer().features.features[2].values[3]), "bool:true");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cells.count(), 1);

    // Text that is no number leaves the stored value and says why.
    ASSERT_FALSE(model->setData(model->index(0, 2), QStringLiteral("twelve")));
    EXPECT_EQ(show(layer().features.features[0].values[1]), "int:9");
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_TRUE(refusals[0].contains("twelve"));
    EXPECT_EQ(changed.count(), 1);

    // A number past the integer range is accepted, unlike "twelve", and overwrites the 9 with
    // null. This is the second stored change, which the count of 2 at the end relies on.
    ASSERT_TRUE(model->setData(model->index(0, 2), QStringLiteral("9223372036854775808")));
    EXPECT_EQ(show(layer().features.features[0].values[1]), "null");
    EXPECT_EQ(at(0, 2, Qt::DisplayRole).toString(), "<null>");

    // Refused without a change: the FID column, other roles, rows past the features.
    EXPECT_FALSE(model->setData(model->index(0, 0), QStringLiteral("5")));
    EXPECT_FALSE(model->setData(model->index(0, 1), QStringLiteral("x"), Qt::DisplayRole));
    // setRows takes the indices unchecked: row 1 now points at feature 7 of a layer with three,
    // and must neither show nor store anything.
    model->setRows({0, 7});
    EXPECT_FALSE(model->setData(model->index(1, 1), QStringLiteral("x")));
    EXPECT_FALSE(at(1, 1, Qt::DisplayRole).isValid());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ModelFixture, RowsFollowFiltersRemovalsAndAbsentLayers)
{
    model->setRows({2, 0, 9});
    EXPECT_TRUE(model->filtered());
    EXPECT_EQ(model->featureIndexForRow(0), 2u);
    // The largest uint64_t means "no feature", as an unsigned index has no -1 to give.
    EXPECT_EQ(model->featureIndexForRow(3), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(model->featureIndexForRow(-1), std::numeric_limits<uint64_t>::max());
    // Rows follow the order given to setRows, so feature 0 sits in row 1, behind feature 2.
    EXPECT_EQ(model->rowOfFeature(0), 1);
    EXPECT_EQ(model->rowOfFeature(1), -1);
    model->refresh(); // drops the index past the features, keeps the order
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->featureIndexForRow(0), 2u);

    // New features join an unfiltered list only.
    doc.addFeature(id, {13, vesk::gis::makePoint(0, 0), {}});
    model->refresh();
    EXPECT_EQ(model->rowCount(), 2);
    // Unlike refresh, reload drops the filter: the three original features and the added one
    // appear.
    model->reload();
    EXPECT_FALSE(model->filtered());
    EXPECT_EQ(model->rowCount(), 4);

    // The columns are gone at once with the layer, while the row count is still that of the last
    // reset. Reads and edits in between must fail quietly.
    doc.removeLayer(id);
    EXPECT_EQ(model->columnCount(), 0);
    EXPECT_EQ(model->rowCount(), 4); // rows stay until the next reset
    EXPECT_FALSE(at(0, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model->setData(model->index(0, 1), QStringLiteral("x")));
    model->refresh();
    EXPECT_EQ(model->rowCount(), 0);
}

// Unfiltered, row r is feature r of the features the layer had at the last
// reset, in both directions; a feature added since shows after the next one.
TEST_F(ModelFixture, UnfilteredRowsAreTheFeaturesInStorageOrder)
{
    // A failed ASSERT leaves only this lambda, and the test goes on after it. `count` is the
    // number of features at the last reset, which may be fewer than the layer holds now.
    const auto expectAllRows = [&](int count) {
        ASSERT_FALSE(model->filtered());
        ASSERT_EQ(model->rowCount(), count);
        for (int r = 0; r < count; ++r) {
            EXPECT_EQ(model->featureIndexForRow(r), uint64_t(r));
            EXPECT_EQ(model->rowOfFeature(uint64_t(r)), r);
            EXPECT_EQ(at(r, 0, Qt::DisplayRole).toLongLong(), layer().features.features[std::size_t(r)].id);
        }
        EXPECT_EQ(model->featureIndexForRow(count), std::numeric_limits<uint64_t>::max());
        EXPECT_EQ(model->featureIndexForRow(-1), std::numeric_limits<uint64_t>::max());
        // After an addition without a reset this index is a real feature, yet it must have no row.
        EXPECT_EQ(model->rowOfFeature(uint64_t(count)), -1);
        EXPECT_EQ(model->rowOfFeature(std::numeric_limits<uint64_t>::max()), -1);
    };
    expectAllRows(3);
    EXPECT_EQ(at(1, 1, Qt::DisplayRole).toString(), "Bravo");

    doc.addFeature(id, {13, vesk::gis::makePoint(0, 0), {std::string("Delta")}});
    expectAllRows(3); // not before the next reset
    model->refresh();
    expectAllRows(4);
    EXPECT_EQ(at(3, 1, Qt::DisplayRole).toString(), "Delta");

    // Under a filter, row and feature index part ways: row 0 is feature 3, and feature 0 has no
    // row.
    model->setRows({3, 1});
    EXPECT_EQ(model->featureIndexForRow(0), 3u);
    EXPECT_EQ(model->rowOfFeature(1), 1);
    EXPECT_EQ(model->rowOfFeature(0), -1);
    model->reload();
    expectAllRows(4);
}

TEST_F(ModelFixture, ALayerWithoutFieldsOrFeaturesShowsWhatItHas)
{
    GisLayer empty;
    empty.name = QStringLiteral("Empty");
    const uint64_t emptyId = doc.addLayer(std::move(empty));
    model->setLayer(emptyId);
    // An existing layer without fields still has its FID column, whereas a removed layer has no
    // columns.
    EXPECT_EQ(model->columnCount(), 1);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "FID");
}

TEST_F(ModelFixture, TheProxySortsNumbersAsNumbersAndDigitTextsAsText)
{
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(model.get());
    // Sorting compares the typed keys of this role, while `column` below reads the display texts
    // in the resulting order.
    proxy.setSortRole(Qt::UserRole);
    const auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < proxy.rowCount(); ++r)
            out << proxy.data(proxy.index(r, c)).toString();
        return out;
    };
    proxy.sort(2, Qt::AscendingOrder); // count: -3, 9, 10
    EXPECT_EQ(column(2), QStringList({"-3", "9", "10"}));
    proxy.sort(5, Qt::AscendingOrder); // code is text: "" (null), "10", "9"
    // The feature without a code has an empty key and comes first, though it shows "<null>". "10"
    // precedes "9" because texts compare character by character.
    EXPECT_EQ(column(5), QStringList({"<null>", "10", "9"}));
}
