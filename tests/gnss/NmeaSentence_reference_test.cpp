// The typed sentence reader against npm nmea-simple: every value our reader
// fills in must equal nmea-simple's reading of the same sentence. Where the
// two read by different rules (nmea-simple turns empty fields into 0 and
// puts two-digit years below 73 in 2000, ours below 80), only what ours
// fills in, and dates outside 1973-1979, are compared. Not compared at all:
// leap-second times (nmea-simple rolls 23:59:60.5 over to 00:00:00.5) and
// lower-case hemisphere letters (nmea-simple reads "n" and "e" as south and
// west); the codec tests cover ours.
#include "gnss/NmeaParser.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

using namespace vesk::gnss;
using nlohmann::json;

using vesk::gnss::test::withChecksum;
namespace {

std::filesystem::path referenceFolder() { return vesk::test::sourceDir() / "tests/reference/gnss"; }

std::vector<json> runReference(const std::vector<std::string> &sentences)
{
    const auto dir = vesk::test::makeTempDir("nmea");
    std::string input;
    for (const auto &s : sentences)
        input += json(s).dump() + "\n";
    vesk::test::writeFile(dir / "in.txt", input);
    std::string out;
    const std::string command = "cd " + vesk::test::shellQuote(referenceFolder().string()) + " && node nmea_simple.js < " +
                                vesk::test::shellQuote((dir / "in.txt").string());
    if (vesk::test::runCommand(command, &out) != 0)
        return {};
    std::vector<json> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            answers.push_back(json::parse(line));
    return answers;
}

// The comma-separated fields of a sentence body; [0] is the address.
std::vector<std::string> fieldsOf(const std::string &body)
{
    std::vector<std::string> fields(1);
    for (char c : body) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Compares both ways: a value ours reads must equal nmea-simple's, and ours
// may leave a value out only where the sentence's `field` is empty (which
// nmea-simple reads as 0) or where ours `refuses` the field by its own rules,
// so a field ours drops does not pass unnoticed.
void expectSame(const std::optional<double> &ours, const json &theirs, const std::string &field, bool refuses,
                const std::string &what, const std::string &s)
{
    ASSERT_TRUE(theirs.is_number()) << what << " in " << s;
    if (refuses) {
        EXPECT_FALSE(ours) << what << " is read from " << s;
        return;
    }
    if (!ours) {
        EXPECT_EQ(field, "") << what << " left out of " << s;
        EXPECT_EQ(theirs.get<double>(), 0.0) << what << " in " << s;
        return;
    }
    EXPECT_NEAR(*ours, theirs.get<double>(), 1e-9 * std::max(1.0, std::abs(*ours))) << what << " in " << s;
}

} // namespace

TEST(NmeaSentenceReference, PopulatedFieldsAgreeWithNmeaSimple)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("node") && std::filesystem::exists(referenceFolder() / "node_modules/nmea-simple"),
                      "node and the pinned nmea-simple package (scripts/setup installs them)");
    const std::vector<std::string> bodies = {
        "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
        "GNGGA,235959.5,0745.1234,S,12000.5,W,2,12,1.25,-12.5,M,-30.1,M,1.5,0001",
        "GPGGA,000000,4807.038,N,01131.000,E,9,,,,,,,,",
        "GPGGA,123519,07.5,N,4860.000,E,6,04,2.0,10,M,,M,,",
        "GPGGA,123519.25,8959.9999,N,17959.9999,W,4,30,0.5,8848.86,M,1.0,M,,",
        "GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E",
        "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,290224,003.1,W",
        "GPRMC,123519.50,V,4807.038,S,01131.000,W,10.0,359.9,010180,,,N",
        "GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E",
        "GNRMC,235959,A,0000.001,N,00000.001,E,0.0,0.0,311299,,",
        "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1",
        "GNGSA,M,2,01,02,03,04,05,06,07,08,09,10,11,12,1.0,0.8,0.6",
        "GPGSA,A,1,,,,,,,,,,,,,,,",
        "GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00",
        "GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00",
        "GLGSV,1,1,04,65,10,100,30,66,20,200,35,67,30,300,40,68,40,50,45",
        "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A",
        "GNVTG,359.9,T,,M,0.02,N,0.04,K,D",
    };
    std::vector<std::string> sentences;
    for (const auto &b : bodies)
        sentences.push_back(withChecksum(b));
    const auto answers = runReference(sentences);
    ASSERT_EQ(answers.size(), sentences.size()) << "the reference script failed";

    // Values nmea-simple reads that ours refuses by its own rules.
    const std::set<std::pair<std::string, std::string>> refusedByUs = {
        // Fewer than three integer digits, and 60 minutes.
        {"GPGGA,123519,07.5,N,4860.000,E,6,04,2.0,10,M,,M,,", "latitude"},
        {"GPGGA,123519,07.5,N,4860.000,E,6,04,2.0,10,M,,M,,", "longitude"},
    };
    for (size_t i = 0; i < sentences.size(); ++i) {
        const std::string &s = sentences[i];
        const json &ref = answers[i];
        const std::vector<std::string> f = fieldsOf(bodies[i]);
        const auto same = [&](const std::optional<double> &ours, const json &theirs, size_t k, const std::string &what) {
            expectSame(ours, theirs, k < f.size() ? f[k] : std::string(), refusedByUs.count({bodies[i], what}) > 0, what, s);
        };
        const auto field = [&](size_t k) { return k < f.size() ? f[k] : std::string(); };
        const auto message = NmeaParser::parseSentence(s, true);
        ASSERT_TRUE(message) << s;
        ASSERT_EQ(ref.value("type", ""), nmeaMessageTypeName(*message)) << s << " " << ref.dump();
        EXPECT_EQ(ref.value("talker", ""), message->talker) << s;
        if (const auto *g = std::get_if<GgaData>(&message->data)) {
            same(g->timeOfDay, ref["time"], 1, "time");
            same(g->latitude, ref["latitude"], 2, "latitude");
            same(g->longitude, ref["longitude"], 4, "longitude");
            // nmea-simple names the qualities 1 to 8 and reads any other as
            // -1 or 0; ours keeps 1 to 8 and reads any other as 0.
            const int theirs = ref["quality"].get<int>();
            if (theirs >= 1 && theirs <= 8)
                EXPECT_EQ(g->quality, theirs) << s;
            else
                EXPECT_EQ(g->quality, 0) << s;
            same(g->satellitesUsed, ref["satellites"], 7, "satellites");
            same(g->hdop, ref["hdop"], 8, "hdop");
            same(g->altitudeMsl, ref["altitude"], 9, "altitude");
            same(g->geoidSeparation, ref["geoid"], 11, "geoid");
        } else if (const auto *r = std::get_if<RmcData>(&message->data)) {
            if (r->date)
                same(r->timeOfDay, ref["time"], 1, "time");
            EXPECT_EQ(r->active, ref["active"].get<bool>()) << s;
            same(r->latitude, ref["latitude"], 3, "latitude");
            same(r->longitude, ref["longitude"], 5, "longitude");
            same(r->speedKnots, ref["knots"], 7, "knots");
            same(r->course, ref["course"], 8, "course");
            same(r->magneticVariation, ref["variation"], 10, "variation");
            EXPECT_EQ(r->date.has_value(), !field(9).empty()) << s;
            if (r->date && !(r->date->year >= 1973 && r->date->year <= 1979) && r->date->year < 2073) {
                EXPECT_EQ(r->date->year, ref["year"].get<int>()) << s;
                EXPECT_EQ(r->date->month, ref["month"].get<int>()) << s;
                EXPECT_EQ(r->date->day, ref["day"].get<int>()) << s;
            }
        } else if (const auto *a = std::get_if<GsaData>(&message->data)) {
            EXPECT_EQ(a->automatic, ref["automatic"].get<bool>()) << s;
            const int theirs = ref["fix"].get<int>();
            EXPECT_EQ(static_cast<int>(a->fixType), theirs == 3 ? 2 : theirs == 2 ? 1 : 0) << s;
            EXPECT_EQ(a->satelliteIds, ref["satellites"].get<std::vector<double>>()) << s;
            same(a->pdop, ref["pdop"], 15, "pdop");
            same(a->hdop, ref["hdop"], 16, "hdop");
            same(a->vdop, ref["vdop"], 17, "vdop");
        } else if (const auto *v = std::get_if<GsvData>(&message->data)) {
            same(v->messageCount, ref["messages"], 1, "messages");
            same(v->messageNumber, ref["number"], 2, "number");
            same(v->satellitesInView, ref["inView"], 3, "in view");
            ASSERT_EQ(v->satellites.size(), ref["satellites"].size()) << s;
            for (size_t k = 0; k < v->satellites.size(); ++k) {
                const auto &sat = v->satellites[k];
                const size_t at = 4 + 4 * k;
                EXPECT_EQ(sat.id, ref["satellites"][k][0].get<double>()) << s;
                same(sat.elevation, ref["satellites"][k][1], at + 1, "elevation");
                same(sat.azimuth, ref["satellites"][k][2], at + 2, "azimuth");
                same(sat.snr, ref["satellites"][k][3], at + 3, "snr");
            }
        } else if (const auto *t = std::get_if<VtgData>(&message->data)) {
            same(t->courseTrue, ref["courseTrue"], 1, "course true");
            same(t->courseMagnetic, ref["courseMagnetic"], 3, "course magnetic");
            same(t->speedKnots, ref["knots"], 5, "knots");
            same(t->speedMps ? std::optional<double>(*t->speedMps * 3.6) : std::nullopt, ref["kmh"], 7, "km/h");
        }
    }

    // A wrong checksum is refused by both.
    const auto refused = runReference({"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48"});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].contains("error"));
    EXPECT_FALSE(NmeaParser::parseSentence("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", false));
}
