// Attribute SQL over a copied table: where-clauses in OGR SQL, expressions
// in the SQLite dialect, and hostile texts that try to reach other files,
// the network or other statements.
#include "geoprocessing/engine/AttributeSql.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "tests/gis/GisTestTools.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// The point's longitude is the id, which no query here depends on. The value list may be shorter
// than the layer's field list.
Feature feature(int64_t id, std::vector<Value> values)
{
    Feature f;
    f.id = id;
    f.geometry = makePoint(double(id), 0);
    f.values = std::move(values);
    return f;
}

// Features a, b, c with pop 5, 50, 500 and ids that are not positions.
FeatureSet towns()
{
    FeatureSet set;
    set.name = "towns";
    set.kind = GeometryKind::Point;
    // The fields cover five types, and "order" is an SQL keyword, so queries must put that name in
    // double quotes.
    set.fields = {{"name", FieldType::Text}, {"pop", FieldType::Integer}, {"flag", FieldType::Boolean},
                  {"day", FieldType::Date},  {"val", FieldType::Double},  {"order", FieldType::Integer}};
    // A NaN in a Double field is how feature b carries a missing number, next to feature c, whose
    // list simply ends early.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    set.features.push_back(feature(70, {std::string("a"), int64_t{5}, true, std::string("2024-01-05"), 1.5, int64_t{3}}));
    set.features.push_back(feature(12, {std::string("b"), int64_t{50}, false, std::string("2024-03-01"), nan, int64_t{2}}));
    // A short value list: the missing values are null.
    set.features.push_back(feature(99, {std::string("c"), int64_t{500}, true}));
    return set;
}

// Reads the expression's result into `values` and `error`; true on success.
bool evaluate(const FeatureSet &set, const std::string &expression, std::vector<Value> &values, std::string &error)
{
    vesk::base::Result<std::vector<Value>> result = vesk::geoprocessing::evaluateExpression(set, expression);
    error = result.error();
    EXPECT_TRUE(result.value()) << "the values are there in every case: " << expression;
    // If no list came back, the expectation above has already recorded it, and the caller gets an
    // empty list instead of an exception.
    values = result.takeValue().value_or(std::vector<Value>());
    return result.ok();
}

// Returns the positions that selectWhere wrote, not feature ids. Without an error pointer the
// clause must run without an error; with one, the message is handed to the caller to judge.
std::vector<int64_t> selected(const FeatureSet &set, const std::string &where, std::string *error = nullptr)
{
    // 42 is not a position in a layer of three features, so a call that leaves old content in the
    // list fails the caller's comparison, also when nothing should match.
    std::vector<int64_t> indices{42};
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::selectWhere(set, where, indices);
    // The answer comes only through the index list; the result itself carries no value, whether or
    // not the clause ran.
    EXPECT_FALSE(r.value());
    EXPECT_TRUE(r.warnings().empty());
    if (error != nullptr)
        *error = r.error();
    else
        EXPECT_EQ(r.error(), "") << where;
    return indices;
}

class AttributeSql : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite, and not again for each test.
    static void SetUpTestSuite() { vesk::test::gis::useSystemGdalData(); }
};

} // namespace

TEST_F(AttributeSql, MemoryLayerCopiesTheTable)
{
    const vesk::base::Result<vesk::geoprocessing::MemoryLayer> copy = vesk::geoprocessing::makeMemoryLayer(towns());
    ASSERT_TRUE(copy.value()) << copy.error();
    // The layer belongs to the dataset, so both pointers are good only until the GDALClose at the
    // end of this test.
    GDALDataset *dataset = copy.value()->dataset;
    OGRLayer *layer = copy.value()->layer;
    ASSERT_NE(dataset, nullptr) << copy.error();
    ASSERT_NE(layer, nullptr);
    // The table is called q whatever the feature set is called. Expressions that select from the
    // layer must use this name.
    EXPECT_STREQ(layer->GetName(), "q");
    // The points of the features are not copied; the table holds attributes only.
    EXPECT_EQ(layer->GetGeomType(), wkbNone);
    OGRFeatureDefn *definition = layer->GetLayerDefn();
    ASSERT_EQ(definition->GetFieldCount(), 6);
    // Booleans become integers and dates become text. This is why the clauses below write flag = 1
    // and compare day with a quoted date.
    const OGRFieldType types[] = {OFTString, OFTInteger64, OFTInteger64, OFTString, OFTReal, OFTInteger64};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(definition->GetFieldDefn(i)->GetType(), types[i]) << i;
    EXPECT_EQ(layer->GetFeatureCount(), 3);
    // The feature number in the copy is the position in the set: 1 finds b, whose own id is 12.
    // Positions can therefore be handed back as they are.
    OGRFeature *second = layer->GetFeature(1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->GetFieldAsString(0), "b");
    EXPECT_EQ(second->GetFieldAsInteger64(2), 0);
    EXPECT_TRUE(second->IsFieldNull(4)) << "NaN is written as null";
    // GetFeature hands over a feature that the caller owns and has to destroy.
    OGRFeature::DestroyFeature(second);
    OGRFeature *third = layer->GetFeature(2);
    ASSERT_NE(third, nullptr);
    // OGR tells an unset field from one set to null. The NaN above is set to null, while this
    // value was never written; SQL sees NULL for both.
    EXPECT_FALSE(third->IsFieldSet(4)) << "values past the list stay unset";
    OGRFeature::DestroyFeature(third);
    GDALClose(GDALDataset::ToHandle(dataset));
}

TEST_F(AttributeSql, WhereClausesSelectPositions)
{
    const FeatureSet set = towns();
    // The numbers are positions: pop > 10 finds 50 at 1 and 500 at 2. Dates compare correctly as
    // text because they are written year first. In the last clause the doubled quote is part of
    // the string, so OR 1=1 is text to compare with and no name matches.
    const struct {
        const char *where;
        std::vector<int64_t> indices;
    } cases[] = {
        {"pop > 10", {1, 2}},           {"flag = 1", {0, 2}},   {"day < '2024-02-01'", {0}}, {"val IS NULL", {1, 2}},
        {"name IN ('a', 'c')", {0, 2}}, {"\"order\" = 2", {1}}, {"pop > 1000", {}},          {"name = 'x'' OR 1=1 --'", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selected(set, c.where), c.indices) << c.where;

    FeatureSet empty = set;
    empty.features.clear();
    EXPECT_EQ(selected(empty, "pop > 10"), std::vector<int64_t>{});

    std::string error;
    // A clause that cannot be parsed must empty the list as well as report an error, so that old
    // positions are not taken for a selection.
    EXPECT_EQ(selected(set, "pop >", &error), std::vector<int64_t>{});
    EXPECT_FALSE(error.empty());
    // One byte over the limit; the exact message shows that the length was the reason.
    EXPECT_EQ(selected(set, std::string(vesk::geoprocessing::maxExpressionBytes + 1, ' '), &error), std::vector<int64_t>{});
    EXPECT_EQ(error, "the expression is too long");
}

TEST_F(AttributeSql, ExpressionsGiveOneValuePerFeature)
{
    const FeatureSet set = towns();
    std::vector<Value> values;
    std::string error;

    // Integer arithmetic comes back as int64_t. With a factor of 0.5 all results are doubles, also
    // the whole number 25.0, and the comparison of Value tells the two types apart.
    ASSERT_TRUE(evaluate(set, "pop * 2", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{int64_t{10}, int64_t{100}, int64_t{1000}}));

    ASSERT_TRUE(evaluate(set, "pop * 0.5", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{2.5, 25.0, 250.0}));

    ASSERT_TRUE(evaluate(set, "upper(name) || '-' || pop", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{std::string("A-5"), std::string("B-50"), std::string("C-500")}));

    // Only a has a number here, and 1.5 * 2 gives 3.0. The NaN of b and the missing value of c
    // both reach SQL as NULL.
    ASSERT_TRUE(evaluate(set, "val * 2", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{3.0, Value{}, Value{}})) << "NULL results stay null";

    // CASE without ELSE gives NULL where no condition holds, here for b.
    ASSERT_TRUE(evaluate(set, "CASE WHEN flag = 1 THEN 'yes' END", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{std::string("yes"), Value{}, std::string("yes")}));

    ASSERT_TRUE(evaluate(set, "\"order\" + 1", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{int64_t{4}, int64_t{3}, Value{}}));

    // Window functions see the whole layer.
    ASSERT_TRUE(evaluate(set, "pop * 1.0 / sum(pop) OVER ()", values, error)) << error;
    // The size is asserted first because the next line indexes the list. The sum is 5 + 50 + 500 =
    // 555, and the factor 1.0 keeps SQLite from dividing integers, which would give 0.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(std::get<double>(values[2]), 500.0 / 555.0, 1e-12);
    ASSERT_TRUE(evaluate(set, "sum(pop) OVER ()", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{int64_t{555}, int64_t{555}, int64_t{555}}));
    // SQLite has no separate boolean result, so comparisons come back as the integers 0 and 1.
    ASSERT_TRUE(evaluate(set, "name IS NOT DISTINCT FROM 'b'", values, error)) << error;
    EXPECT_EQ(values, (std::vector<Value>{int64_t{0}, int64_t{1}, int64_t{0}}));

    FeatureSet empty = set;
    empty.features.clear();
    // The old entry must be gone afterwards: an empty layer gives success with an empty list.
    values = {int64_t{1}};
    ASSERT_TRUE(evaluate(empty, "pop * 2", values, error)) << error;
    EXPECT_TRUE(values.empty());
}

TEST_F(AttributeSql, ExpressionsThatDoNotRunLeaveNulls)
{
    const FeatureSet set = towns();
    for (const char *text : {"pop *", "nosuchfield + 1", "sum(", ""}) {
        std::vector<Value> values{int64_t{7}};
        std::string error;
        EXPECT_FALSE(evaluate(set, text, values, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        // A failed expression still gives one entry per feature, all null, so the list keeps its
        // length and lines up with the layer.
        EXPECT_EQ(values, std::vector<Value>(3)) << text;
    }
    std::vector<Value> values;
    std::string error;
    EXPECT_FALSE(evaluate(set, "nosuchfield + 1", values, error));
    EXPECT_NE(error.find("nosuchfield"), std::string::npos) << "GDAL's message names the field: " << error;
}

TEST_F(AttributeSql, HostileExpressionTextsAreRefused)
{
    // refuseExpression judges the text without running it and returns the reason, or an empty
    // string if the text is accepted. Exact messages pin which check answers first: "1); DROP
    // TABLE q" has a stray parenthesis too, yet the semicolon is reported. Equal counts of
    // parentheses are not enough either: "1) AS vesk_value, (SELECT v FROM q" has one of each but
    // closes before it opens.
    const struct {
        const char *text;
        const char *refusal;
    } refused[] = {
        {"1) AS vesk_value FROM q; ATTACH DATABASE '/tmp/x.db' AS x; SELECT (1",
         "the expression may not hold a semicolon outside quotes"},
        {"1); DROP TABLE q", "the expression may not hold a semicolon outside quotes"},
        {"1) AS vesk_value, (SELECT v FROM q", "the parentheses of the expression do not match"},
        {"(pop", "the parentheses of the expression do not match"},
        {"pop -- ) AS x FROM other", "the expression may not hold comments"},
        {"pop /* hidden */", "the expression may not hold comments"},
        {"(SELECT v FROM \"/tmp/secret.csv\".secret)", "only this layer can be read: it is called q"},
        {"(SELECT v FROM \"/vsicurl/http://127.0.0.1/s.csv\".s)", "file paths cannot be used in expressions"},
        {"(SELECT v FROM q WHERE \"secret.csv\".secret = 1)",
         "names joined by a dot cannot be used; only the fields of this layer can be read"},
        {"(SELECT v FROM other)", "only this layer can be read: it is called q"},
        {"(SELECT v FROM q, other)", "only this layer can be read: it is called q"},
        {"(SELECT v FROM q JOIN other ON 1)", "only this layer can be read: it is called q"},
        {"pop IN other", "only this layer can be read: it is called q"},
        {"(SELECT value FROM json_each('[1]'))", "only this layer can be read: it is called q"},
        {"ogr_datasource_load_layers('/tmp/secret.csv')",
         "the function \"ogr_datasource_load_layers\" cannot be used in expressions"},
        {"ogr_datasource_load_layers('secret.csv')", "the function \"ogr_datasource_load_layers\" cannot be used in expressions"},
        {"load_extension('libevil')", "the function \"load_extension\" cannot be used in expressions"},
        {"ogr_geocode('Paris')", "the function \"ogr_geocode\" cannot be used in expressions"},
        {"BlobToFile(x'41', 'out.bin')", "the function \"BlobToFile\" cannot be used in expressions"},
        {"\"readfile\"('x')", "the function \"readfile\" cannot be used in expressions"},
        {"'/vsicurl/http://127.0.0.1/x'", "file paths cannot be used in expressions"},
        {"name || '", "the expression has a quote that is not closed"},
        {"\"name", "the expression has a quote that is not closed"},
        {"q.pop", "names joined by a dot cannot be used; only the fields of this layer can be read"},
    };
    for (const auto &c : refused)
        EXPECT_EQ(vesk::geoprocessing::refuseExpression(c.text), c.refusal) << c.text;
    EXPECT_EQ(vesk::geoprocessing::refuseExpression(std::string(vesk::geoprocessing::maxExpressionBytes + 1, '1')),
              "the expression is too long");
    // The explicit length of 7 keeps the zero byte and the text behind it; built from the bare
    // literal, the string would end after "pop".
    EXPECT_EQ(vesk::geoprocessing::refuseExpression(std::string("pop\0; x", 7)), "the expression could not be read");

    // These show what the checks must leave alone: semicolons and dashes inside quotes, three ways
    // to quote a field name, subqueries on q in either case, and IS DISTINCT FROM, whose FROM
    // names no table.
    for (const char *text :
         {"pop * 2", "upper(name) || ';' || '--'", "1.5e3 + .5", "\"order\" + [pop] + `pop`", "CAST(pop AS REAL)",
          "pop IN (1, 2)", "(SELECT max(pop) FROM q AS z WHERE z.pop < 10)", "(SELECT count(*) FROM \"Q\")",
          "CASE WHEN pop > 10 THEN 'big' ELSE 'small' END", "coalesce(val, 0) + abs(-1) + round(1.25, 1)",
          "name IS DISTINCT FROM 'a'", "row_number() OVER (ORDER BY pop DESC)", "'it''s'"}) {
        if (std::string(text).find("z.pop") != std::string::npos) {
            // Qualified names are refused even for the layer's own alias.
            EXPECT_FALSE(vesk::geoprocessing::refuseExpression(text).empty()) << text;
            continue;
        }
        EXPECT_EQ(vesk::geoprocessing::refuseExpression(text), "") << text;
    }
}

TEST_F(AttributeSql, HostileTextsReadNothingOutsideTheLayer)
{
    const fs::path folder = makeTempDir("sql");
    const fs::path secret = folder / "secret.csv";
    // The file exists and has a column v, as the queries expect, so a text that got through would
    // find something to read.
    writeFile(secret, "k,v\nx,TOPSECRET\n");
    const fs::path written = folder / "written.bin";
    // Every request gets a usable table, and the server counts the requests, so even a fetch whose
    // result is dropped shows up.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.body = "k,v\nx,REMOTE\n";
        return response;
    });
    // /vsicurl/ is GDAL's prefix for opening a URL as if it were a file.
    const std::string remote = "/vsicurl/" + server.url("/secret.csv");
    const std::string texts[] = {
        "(SELECT v FROM \"" + secret.string() + "\".secret LIMIT 1)",
        "1) AS vesk_value, (SELECT v FROM \"" + secret.string() + "\".secret LIMIT 1) AS x FROM q --",
        "ogr_datasource_load_layers('" + secret.string() + "')",
        "(SELECT v FROM \"" + remote + "\".secret LIMIT 1)",
        "ogr_datasource_load_layers('" + remote + "')",
        "BlobToFile(x'41', '" + written.string() + "')",
        "1) AS vesk_value FROM q; ATTACH DATABASE '" + written.string() + "' AS w; SELECT (1",
    };
    const FeatureSet set = towns();
    for (const std::string &text : texts) {
        std::vector<Value> values;
        std::string error;
        EXPECT_FALSE(evaluate(set, text, values, error)) << text;
        EXPECT_FALSE(error.empty());
        // An error alone is not enough; no value may have been filled in beside it.
        for (const Value &v : values)
            EXPECT_TRUE(isNull(v)) << text;

        std::vector<int64_t> indices;
        // The same texts now go in as part of a where-clause, which is read as OGR SQL instead of
        // the SQLite dialect. They must select nothing there either.
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::selectWhere(set, "name = " + text, indices);
        EXPECT_TRUE(indices.empty()) << text;
    }
    // Checked after the loop, so these three cover all the texts on both routes: no request was
    // sent, no file was created, and the existing file is unchanged.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(readFile(secret), "k,v\nx,TOPSECRET\n");
}
