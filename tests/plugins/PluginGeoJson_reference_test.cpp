// The shapes the map draws of GeoJSON fixtures, counted against the
// geometry walk of @turf/turf (tests/reference/plugins/geojson-counts.mjs).

#include "plugins/api/PluginGeoJson.h"
#include "PluginTestTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>

using namespace vesk::gis::document;
using namespace vesk::app::test;

TEST(PluginGeoJsonReference, ShapeCountsMatchTurf)
{
    const QString folder = referenceFolder("plugins");
    VESK_REQUIRE_TOOL(QDir(folder + "/node_modules/@turf/turf").exists(), "@turf/turf (scripts/setup installs it)");
    const QDir fixtures(QStringLiteral(VESK_TEST_SOURCE_DIR "/geojson"));
    // The names are sorted, which fixes the order in which files are sent and replies are matched.
    const QStringList names = fixtures.entryList({"*.geojson"}, QDir::Files, QDir::Name);
    // Without this, a missing or empty fixture folder would let the test pass with nothing
    // compared.
    ASSERT_GE(names.size(), 3);
    QByteArray input;
    QList<QJsonValue> values;
    for (const QString &name : names) {
        QFile f(fixtures.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        ASSERT_FALSE(doc.isNull()) << name.toStdString();
        values << QJsonValue(doc.object());
        // Compact JSON has no line breaks of its own, so each file takes exactly one line. That
        // lets reply line i be matched with names[i] further down.
        input += doc.toJson(QJsonDocument::Compact) + "\n";
    }
    const std::optional<QByteArray> output = runNode(folder, "geojson-counts.mjs", input);
    ASSERT_TRUE(output) << "node could not run geojson-counts.mjs";
    const QList<QByteArray> lines = output->trimmed().split('\n');
    ASSERT_EQ(lines.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QJsonObject turf = QJsonDocument::fromJson(lines[i]).object();
        // The lists are new for each file, so the counts do not add up across fixtures.
        std::vector<LiveShape> points, lines_, areas;
        vesk::plugins::readPluginGeoJson(values[i], QJsonObject(), points, lines_, areas);
        // Counts the coordinates in every part of every shape, so lost or doubled vertices show
        // even when the number of shapes is right. A shape with parts of 4 and 3 positions adds 7.
        std::size_t positions = 0;
        for (const auto *list : {&points, &lines_, &areas})
            for (const LiveShape &s : *list)
                for (const auto &part : s.parts)
                    positions += part.size();
        // A key that the script left out reads as 0, so it matches only if no such shape was
        // found.
        EXPECT_EQ(points.size(), std::size_t(turf["points"].toInt())) << names[i].toStdString();
        EXPECT_EQ(lines_.size(), std::size_t(turf["lines"].toInt())) << names[i].toStdString();
        EXPECT_EQ(areas.size(), std::size_t(turf["areas"].toInt())) << names[i].toStdString();
        EXPECT_EQ(positions, std::size_t(turf["positions"].toInt())) << names[i].toStdString();
    }
}
