// The attribute values of a drawn layer written into a session or project
// file (both the object and the streamed text) and read back exactly: texts
// around the in-place limit and far past it, escapes, extreme whole numbers.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gis/document/GisDocument.h"
#include "gis/document/ProjectJson.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::gis::Text;
using vesk::gis::Value;

namespace {

// Built once on first use and returned by reference. The list also fixes the layout of the test
// layer: feature i carries texts()[i], and the index texts().size(), 11 here, is the feature whose
// values are all null. A text added here therefore moves that feature along without any other
// change.
const std::vector<std::string> &texts()
{
    static const std::vector<std::string> list = {
        "",
        "a",
        std::string(14, 'b'),
        std::string(15, 'c'),
        std::string(16, 'd'),
        std::string(17, 'e'),
        std::string(10240, 'f') + "end",
        "Zürich",
        "Zürich and a tail past the limit",
        "quote \" backslash \\ tab \t newline \n and \x01",
        "\xf0\x9f\x97\xba map",
    };
    return list;
}

vesk::gis::FeatureSet drawnLayer()
{
    vesk::gis::FeatureSet set;
    set.name = "Sketch";
    set.kind = GeometryKind::Point;
    set.fields = {
        {"label", FieldType::Text}, {"whole", FieldType::Integer}, {"real", FieldType::Double}, {"flag", FieldType::Boolean}};
    // The maximum, 9223372036854775807, has no exact double. A path that turned whole numbers into
    // doubles would bring it back as 9223372036854775808 or fail, so these values catch it.
    const int64_t wholes[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, -7};
    // 0.1 has no exact binary form, and 5e-324 is the smallest double above zero. A writer that
    // prints too few digits or flushes tiny values to zero changes one of them.
    const double reals[] = {0.1, -1e308, 5e-324, 1234.5};
    // The numbers repeat every four features and the flag is set on every third. Feature 6, the
    // long text, gets the whole number 0, the real 5e-324 and a true flag.
    for (std::size_t i = 0; i < texts().size(); ++i)
        set.features.push_back({int64_t(i) + 1,
                                vesk::gis::makePoint(10 + double(i), 50 - double(i)),
                                {Value(texts()[i]), Value(wholes[i % 4]), Value(reals[i % 4]), Value(i % 3 == 0)}});
    set.features.push_back({int64_t(texts().size()) + 1, vesk::gis::makePoint(1, 2), {Value(), Value(), Value(), Value()}});
    return set;
}

// The ASSERT lines leave only this helper, not the test that called it, so what names the path
// that failed in every message.
void expectValuesKept(const GisDocument &back, const std::string &what)
{
    ASSERT_EQ(back.layers().size(), 1u) << what;
    const vesk::gis::FeatureSet &set = back.layers()[0]->features;
    const vesk::gis::FeatureSet want = drawnLayer();
    ASSERT_EQ(set.features.size(), want.features.size()) << what;
    // The columns read back are found by name, so their order may differ from the one written. The
    // expected values are indexed 0 to 3, as drawnLayer() lists its fields.
    const int label = set.fieldIndex("label"), whole = set.fieldIndex("whole"), real = set.fieldIndex("real"),
              flag = set.fieldIndex("flag");
    ASSERT_TRUE(label >= 0 && whole >= 0 && real >= 0 && flag >= 0) << what;
    for (std::size_t i = 0; i < want.features.size(); ++i) {
        const auto &got = set.features[i].values;
        const auto &expected = want.features[i].values;
        if (i == texts().size()) {
            for (const int f : {label, whole, real})
                EXPECT_TRUE(vesk::gis::isNull(got[std::size_t(f)])) << what << ": nulls stay null";
            continue;
        }
        // Feature 0 has the empty text, which must come back as a text and not as a null.
        ASSERT_TRUE(std::holds_alternative<Text>(got[std::size_t(label)])) << what << " " << i;
        EXPECT_EQ(std::get<Text>(got[std::size_t(label)]).view(), std::get<Text>(expected[0]).view()) << what << " " << i;
        EXPECT_EQ(got[std::size_t(whole)], expected[1]) << what << " " << i;
        const std::optional<double> r = vesk::gis::toNumber(got[std::size_t(real)]);
        ASSERT_TRUE(r) << what << " " << i;
        // The bytes are compared with no tolerance, so an error in the last binary digit fails.
        EXPECT_EQ(std::memcmp(&*r, &std::get<double>(expected[2]), sizeof(double)), 0) << what << " " << *r;
        // Both sides go through toNumber, so the check is on the flag's numeric value and not on
        // the type that holds it.
        EXPECT_EQ(vesk::gis::toNumber(got[std::size_t(flag)]), vesk::gis::toNumber(expected[3])) << what << " " << i;
    }
}

} // namespace

TEST(LayerValues, ADrawnLayerKeepsItsValuesThroughTheSavedDocument)
{
    const auto folder = vesk::test::makeTempDir("layer_values");
    GisDocument doc;
    GisLayer drawn;
    drawn.name = "Sketch";
    drawn.editable = true;
    drawn.features = drawnLayer();
    doc.addLayer(std::move(drawn));

    GisDocument fromObject;
    EXPECT_TRUE(fromObject.fromJson(doc.toJson(), QString::fromStdString(folder.string())).isEmpty());
    expectValuesKept(fromObject, "document object");

    // The session writer streams the text in pieces.
    std::string text;
    const auto written = writeDocumentJson(doc.snapshot(), {}, {}, [&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    ASSERT_TRUE(written.ok());
    // The streamed text has to parse as a whole document before its values are looked at. A
    // failure prints only the first 200 characters, because one of the texts alone is over 10,000
    // long.
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.substr(0, 200);
    GisDocument fromText;
    EXPECT_TRUE(fromText.fromJson(parsed.object(), QString::fromStdString(folder.string())).isEmpty());
    expectValuesKept(fromText, "streamed text");
}
