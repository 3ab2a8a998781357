// The hand-written scanners of the coordinate reader against the same
// reading written with the documented regular expressions and run by
// JavaScript's own regular-expression engine (Node): normalised text and
// result must agree on every text of a generated table.
#include "geo/CoordinateParser.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

using namespace vesk::geo;
using namespace vesk::geo::test;

namespace {

// Whole texts of every notation, including the awkward ones.
const std::vector<std::string> kSeeds = {
    "45.5, -122.3",
    "45.5 -122.3",
    "45.5;-122.3",
    "lat: 45.5, lon: -122.3",
    "(45.5, -122.3)",
    "45.5N 122.3W",
    "N 45.5, W 122.3",
    "45.5\xC2\xB0 N, 122.3\xC2\xB0 W",
    "122.3W 45.5N",
    "-122.3, 45.5",
    "10, 20",
    "100, 200",
    "N45.5N, 122W",
    "45.5, -122.3, 100",
    "18SUJ2337106519",
    "18S UJ 23371 06519",
    "18suj2337106519",
    "18SUJ23370651",
    "18SUJ",
    "18SUJ233710651",
    "18SAJ2337106519",
    "10T 500000 4983000",
    "10T 500000mE 4983000mN",
    "10t 500000e 4983000n",
    "10 500000 4983000",
    "33 S 500000 4983000",
    "61T 500000 4983000",
    "45\xC2\xB0"
    "30\xE2\x80\xB2"
    "15\xE2\x80\xB3N 122\xC2\xB0"
    "10\xE2\x80\xB2"
    "5\xE2\x80\xB3W",
    "45 30 15 N, 122 10 5 W",
    "45:30:15 -122:10:05",
    "45\xC2\xB0 30.5' N, 122\xC2\xB0 15.2' W",
    "45 0 0 N, 122 0 0 W",
    "45\xC2\xB0"
    "0\xE2\x80\xB2"
    "0\xE2\x80\xB3N, 122\xC2\xB0"
    "0\xE2\x80\xB2"
    "0\xE2\x80\xB3W",
    "-0 30, 10 20",
    "S 45 30 15, W 122 10 5",
    "[ 1 , 2 ]",
    "{lat=1;lng=2}",
    "Latitude: 5 Longitude: 6",
    "N -45.5 W -122.3",
    "S .5 E +7",
    "n 45 w 122",
    "45 N 122 W",
    "45 N, 122 W",
    "45\xC2\xB0 N 7\xC2\xB0 E",
    "32VKM 76980 58157",
    "33XWG0000058370",
    "31NAA6602100000",
    "56HLH3490152289",
    "45:30 N 122:10 W",
};

// Segments that the notations are made of, for random texts.
const std::vector<std::string> kSegments = {
    "0",
    "1",
    "5",
    "9",
    "12",
    "45",
    "45.5",
    "-122.3",
    "+7",
    ".5",
    "5.",
    "180",
    "91",
    "500000",
    "4983000",
    "23371",
    "06519",
    "18",
    "60",
    "61",
    "N",
    "S",
    "E",
    "W",
    "n",
    "s",
    "e",
    "w",
    "T",
    "U",
    "J",
    "X",
    "Z",
    "I",
    "O",
    "SUJ",
    "mE",
    "mN",
    "m",
    "lat",
    "lon",
    "lng",
    "latitude",
    "Long",
    ":",
    "=",
    "\xC2\xB0",
    "'",
    "\"",
    "\xE2\x80\xB2",
    "\xE2\x80\xB3",
    "\xE2\x88\x92",
    ",",
    ";",
    "|",
    "/",
    "\\",
    ".",
    " ",
    " ",
    " ",
    "  ",
    "\t",
    "\n",
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    "-",
    "x",
    "_",
    "\xC2\xBA",
};

// ASCII bytes only. One put in front of a whole character, or written over another ASCII byte,
// cannot split a multi-byte UTF-8 sequence such as the degree sign.
const std::string kMutationAlphabet = "0123456789 .,;:-+NSEWnsewTmMlat'\"()\t";

// The dump escapes line breaks and tabs, so a text that contains them still fills a single line of
// the script's input. By default it throws on invalid UTF-8, so the edits made in sampleTexts must
// keep the bytes well formed.
std::string jsonString(const std::string &text) { return nlohmann::json(text).dump(); }

// Puts the seeds first, unchanged, then adds random texts until the table holds count entries. A
// count below the number of seeds returns just the seeds. Repeated texts are not filtered out.
std::vector<std::string> sampleTexts(int count)
{
    // The constant seed makes a failing text turn up again at the next run with the same standard
    // library.
    std::mt19937_64 rng(777);
    std::vector<std::string> texts = kSeeds;
    std::uniform_int_distribution<size_t> segment(0, kSegments.size() - 1);
    std::uniform_int_distribution<size_t> seed(0, kSeeds.size() - 1);
    std::uniform_int_distribution<size_t> letter(0, kMutationAlphabet.size() - 1);
    std::uniform_int_distribution<int> small(1, 9);
    while (static_cast<int>(texts.size()) < count) {
        std::string text;
        // The table grows by one text a round, so its parity switches between the two kinds: a
        // string of random segments at an even size, an edited seed at an odd one.
        if (texts.size() % 2 == 0) {
            const int n = small(rng);
            for (int i = 0; i < n; ++i)
                text += kSegments[segment(rng)];
        } else {
            // A seed with a few single-character edits (ASCII only, so the
            // text stays valid UTF-8 wherever an edit lands).
            text = kSeeds[seed(rng)];
            // Gives one to four edits: a draw of 1 or 2 gives one, 3 to 5 two, 6 to 8 three, and 9
            // gives four.
            const int edits = small(rng) / 3 + 1;
            for (int i = 0; i < edits && !text.empty(); ++i) {
                // Built anew for each edit because the length changes. The loop's empty check
                // matters here: size() - 1 of an empty text would wrap round to a huge index.
                std::uniform_int_distribution<size_t> at(0, text.size() - 1);
                size_t pos = at(rng);
                // Bytes of the form 10xxxxxx continue a character, so step back to its first byte.
                // A position on the second byte of C2 B0 moves to the C2, and an insertion then
                // lands before the whole degree sign.
                while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
                    --pos;
                // The nine draws split evenly: 3, 6 and 9 insert, 1, 4 and 7 erase, 2, 5 and 8
                // replace.
                switch (small(rng) % 3) {
                case 0: text.insert(pos, 1, kMutationAlphabet[letter(rng)]); break;
                case 1:
                    // A lead byte of 0x80 or more is left alone, since erasing it would strand its
                    // continuation bytes. Such an edit changes nothing.
                    if (static_cast<unsigned char>(text[pos]) < 0x80)
                        text.erase(pos, 1);
                    break;
                default:
                    if (static_cast<unsigned char>(text[pos]) < 0x80)
                        text[pos] = kMutationAlphabet[letter(rng)];
                    break;
                }
            }
        }
        texts.push_back(text);
    }
    return texts;
}

} // namespace

// Sends the whole table to one run of the script and pairs the answers with the texts by index. An
// answer is a JSON array: the normalised text, then either null for a refusal or latitude,
// longitude, format name and the longitude-first flag.
TEST(CoordinateTextAgainstRegexEngine, NormalisedTextAndResultsAgree)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    const auto texts = sampleTexts(30000);
    std::vector<std::string> lines;
    for (const auto &t : texts)
        lines.push_back(jsonString(t));
    const auto answers = runNodeScript("coordinate_text.js", lines);
    ASSERT_TRUE(answers.has_value());
    // With a different count the index would pair texts with the wrong answers or run past the
    // end.
    ASSERT_EQ(answers->size(), texts.size());

    // After 25 failures the loop stops, so one broken rule does not print thousands of texts.
    int failures = 0;
    int parsed = 0;
    for (size_t i = 0; i < texts.size() && failures < 25; ++i) {
        const auto reference = nlohmann::json::parse((*answers)[i]);
        const std::string normalised = normaliseCoordinateText(texts[i]);
        const auto ours = parseCoordinate(texts[i]);
        const bool textAgrees = normalised == reference[0].get<std::string>();
        // Two refusals count as agreement. The values are looked at when both sides have one, so a
        // null answer is not indexed.
        bool resultAgrees = ours.has_value() == !reference[1].is_null();
        if (resultAgrees && ours) {
            ++parsed;
            const auto &r = reference[1];
            // A billionth of a degree is about a tenth of a millimetre on the ground; the format
            // name and the flag must match exactly.
            resultAgrees = std::fabs(ours->lat - r[0].get<double>()) < 1e-9 && std::fabs(ours->lon - r[1].get<double>()) < 1e-9 &&
                           std::string(coordFormatName(ours->format)) == r[2].get<std::string>() &&
                           ours->lonFirst == r[3].get<bool>();
        }
        if (!textAgrees || !resultAgrees) {
            ++failures;
            ADD_FAILURE() << jsonString(texts[i]) << "\n  ours:      " << jsonString(normalised) << " "
                          << (ours ? std::to_string(ours->lat) + " " + std::to_string(ours->lon) + " " +
                                         std::string(coordFormatName(ours->format))
                                   : std::string("none"))
                          << "\n  reference: " << (*answers)[i];
        }
    }
    // The table must exercise the readers, not only the refusals.
    EXPECT_GT(parsed, 1000);
}
