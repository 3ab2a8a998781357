// The map-item fingerprint against the web client's own formula, run in
// node: 32-bit FNV-1a over the UTF-16 code units of the text.
#include "app/account/AccountItemsState.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using vesk::app::account::accountitems::contentHash;

TEST(ContentHashReference, MatchesTheFormulaOverUtf16CodeUnits)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    const std::vector<std::string> texts = {
        "abc",
        "",
        "Zürich",
        "\xF0\x9F\x9B\xB0\xEF\xB8\x8F sat \xF0\x9F\x93\x8D", // satellite, variation selector, pin
        "日本語のテキスト",
        R"({"color":"#ff0000","id":"vq-1","latlng":{"lat":47.37,"lng":8.54},"name":"Zürich HB","type":"marker"})",
        std::string(100000, 'x'),
    };
    const std::string input = nlohmann::json(texts).dump();
    const auto dir = vesk::test::makeTempDir("hash");
    vesk::test::writeFile(dir / "in.json", input);
    const std::string script =
        "const t=JSON.parse(require('fs').readFileSync(process.argv[1],'utf8'));"
        "console.log(JSON.stringify(t.map(s=>{let h=0x811c9dc5;for(let i=0;i<s.length;i++){h^=s.charCodeAt(i);"
        "h=Math.imul(h,16777619)>>>0;}return h.toString(36)+':'+s.length;})));";
    std::string out;
    ASSERT_EQ(vesk::test::runCommand(
                  "node -e " + vesk::test::shellQuote(script) + " " + vesk::test::shellQuote((dir / "in.json").string()), &out),
              0);
    const nlohmann::json expected = nlohmann::json::parse(out);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(contentHash(texts[i]), expected[i].get<std::string>()) << texts[i].substr(0, 40);
    // The two fixed points of the formula.
    EXPECT_EQ(contentHash("abc"), "7aigaz:3");
    EXPECT_EQ(contentHash(""), "ztntfp:0");
    // Outside the Basic Multilingual Plane a character counts twice.
    EXPECT_EQ(contentHash("\xF0\x9F\x93\x8D").substr(contentHash("\xF0\x9F\x93\x8D").find(':')), ":2");
}
