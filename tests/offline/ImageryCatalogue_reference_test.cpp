// The shipped imagery catalogue, counted by a node filter over the same file
// and by the program: which sources are kept, of which kind, and how many
// make usable layers.

#include "offline/ImageryCatalogue.h"
#include "tests/support/TestEnvironment.h"

#include <QSet>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vesk::offline;

// Counts the shipped catalogue twice, once with a small node script over the raw JSON and once
// through catalogEntries() and catalogEntryLayer(), and requires equal results. The script repeats
// the reading rules in another language, so a change to those rules must be made on both sides.
// Its output is one JSON object, which the test parses and compares count by count.
TEST(ImageryCatalogueReference, CountsMatchANodeFilterOfTheShippedFile)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    const std::string file = VESK_IMAGERY_JSON;
    ASSERT_TRUE(std::filesystem::exists(file));
    // Values that are not strings count as empty, and the type must be exactly "tms" or "wms". A
    // tile address needs {x} and {z}, with {zoom} read as {z}. A WMS address needs a host and a
    // layers parameter in any letter case; the last one wins, so an empty last one makes the entry
    // unusable.
    const std::string script = R"(
const a = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const str = (v) => typeof v === 'string' ? v : '';
const kept = a.filter(e => e && typeof e === 'object' && !Array.isArray(e)
  && str(e.template) !== '' && (e.type === 'tms' || e.type === 'wms'));
const count = (f) => kept.filter(f).length;
const tileOk = (e) => { const u = str(e.template).split('{zoom}').join('{z}'); return u.includes('{z}') && u.includes('{x}'); };
const wmsOk = (e) => { try { const u = new URL(e.template); if (!u.host) return false;
  let l = ''; for (const [k, v] of u.searchParams) if (k.toLowerCase() === 'layers') l = v; return l !== ''; } catch { return false; } };
const categories = [...new Set(kept.map(e => str(e.category)))].sort();
console.log(JSON.stringify({
  kept: kept.length, tms: count(e => e.type === 'tms'), wms: count(e => e.type === 'wms'),
  best: count(e => e.best === true), overlay: count(e => e.overlay === true),
  tileLayers: count(e => e.type === 'tms' && tileOk(e)), wmsLayers: count(e => e.type === 'wms' && wmsOk(e)),
  categories, firstBest: kept.filter(e => e.best === true).length }));
)";
    const auto dir = vesk::test::makeTempDir("imagery");
    vesk::test::writeFile(dir / "count.js", script);
    std::string out;
    ASSERT_EQ(vesk::test::runCommand(
                  "node " + vesk::test::shellQuote((dir / "count.js").string()) + " " + vesk::test::shellQuote(file), &out),
              0);
    // Parsing without exceptions turns bad output into a discarded value, so the failure message
    // can show what node printed.
    const auto expected = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(expected.is_discarded()) << out;

    const auto &entries = catalogEntries();
    // Both calls must return the same object, so references into the catalogue can be kept across
    // calls.
    EXPECT_EQ(&entries, &catalogEntries());
    EXPECT_EQ(static_cast<int64_t>(entries.size()), expected["kept"].get<int64_t>());
    ASSERT_GT(entries.size(), 1000u);
    int64_t tms = 0, wms = 0, best = 0, overlay = 0, tileLayers = 0, wmsLayers = 0;
    QSet<QString> categories;
    // Turns false once a best entry follows one that is not: best, best, other passes, while best,
    // other, best fails.
    bool bestFirst = true;
    bool seenOther = false;
    for (const auto &e : entries) {
        tms += e.type == QLatin1String("tms");
        wms += e.type == QLatin1String("wms");
        best += e.best;
        overlay += e.overlay;
        categories.insert(e.category);
        if (!e.best)
            seenOther = true;
        else if (seenOther)
            bestFirst = false;
        // Every entry is turned into a layer, so the tile and WMS totals cover the same conversion
        // that a single entry goes through.
        const bool ok = catalogEntryLayer(e).hasValue();
        tileLayers += ok && e.type == QLatin1String("tms");
        wmsLayers += ok && e.type == QLatin1String("wms");
    }
    EXPECT_TRUE(bestFirst);
    EXPECT_EQ(tms, expected["tms"].get<int64_t>());
    EXPECT_EQ(wms, expected["wms"].get<int64_t>());
    EXPECT_EQ(best, expected["best"].get<int64_t>());
    EXPECT_EQ(overlay, expected["overlay"].get<int64_t>());
    EXPECT_EQ(tileLayers, expected["tileLayers"].get<int64_t>());
    EXPECT_EQ(wmsLayers, expected["wmsLayers"].get<int64_t>());
    // Equal sizes plus each expected name being present make the two sets equal. A missing
    // category counts as the empty string on both sides.
    EXPECT_EQ(categories.size(), expected["categories"].size());
    for (const auto &c : expected["categories"])
        EXPECT_TRUE(categories.contains(QString::fromStdString(c.get<std::string>()))) << c;
}
