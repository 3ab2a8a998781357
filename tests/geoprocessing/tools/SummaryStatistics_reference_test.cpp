// Summary Statistics checked against GDAL's SQLite dialect (ogrinfo) on the
// same GeoJSON file: count, nulls, distinct values, range, sum, mean,
// median and population standard deviation, of all features and of a
// selection.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

#include "geoprocessing/tools/ToolRegistry.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;

namespace {

// The numbers of the first row ogrinfo prints for a query, in column order.
std::map<std::string, double> ogrRow(const QString &file, const QString &sql)
{
    // The arguments go to the program as a list, without a shell, so the spaces, brackets and
    // asterisks of the SQL need no quoting.
    QProcess p;
    p.start(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-q"), QStringLiteral("-dialect"),
                                        QStringLiteral("SQLite"), QStringLiteral("-sql"), sql, file});
    // Waits up to a minute. If the program does not start, there is no output and the map stays
    // empty, which the caller notices by the number of columns.
    p.waitForFinished(60000);
    std::map<std::string, double> row;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const QString t = line.trimmed();
        // A value line looks like "n (Integer) = 8": the bracket is at 2 and the equals sign at
        // 11, giving the key "n" and the text "8". Lines without both, or with the bracket after
        // the equals sign, are headings and are skipped.
        const int eq = t.indexOf(QStringLiteral(" = "));
        const int paren = t.indexOf('(');
        if (eq < 0 || paren < 0 || paren > eq)
            continue;
        bool ok = false;
        // ogrinfo writes a decimal point whatever the user's locale, hence the C locale. A text
        // that is no number leaves its column out of the map.
        const double v = QLocale::c().toDouble(t.mid(eq + 3), &ok);
        if (ok)
            row[t.left(paren).trimmed().toStdString()] = v;
    }
    return row;
}

// Turns the tool's message back into numbers by reading each line as alternating names and values.
std::map<std::string, double> summaryNumbers(const QString &message)
{
    // "v\nCount 7   Null 1   Unique 5\nMin …   Max …\nSum …\nMean …   Median …\nStd dev …"
    std::map<std::string, double> out;
    // The message is text for the user, so it is read with the default locale, unlike ogrinfo's
    // output above.
    const QLocale locale;
    const QStringList lines = message.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        // This name has a space in it. Left alone, "Std" would be paired with "dev" and the number
        // would have no partner.
        line.replace(QStringLiteral("Std dev"), QStringLiteral("StdDev"));
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        for (int k = 0; k + 1 < parts.size(); k += 2) {
            bool ok = false;
            const double v = locale.toDouble(parts[k + 1], &ok);
            EXPECT_TRUE(ok) << parts[k + 1].toStdString();
            out[parts[k].toStdString()] = v;
        }
    }
    return out;
}

} // namespace

TEST(SummaryStatisticsReference, AgreesWithOgrSql)
{
    VESK_REQUIRE_PROGRAM("ogrinfo", "gdal-bin");
    // Eight values with one null, one duplicate (7.0), one negative and one far from the rest.
    // That makes 7 non-null values, 6 of them distinct, and a mean well away from the median.
    const std::vector<std::optional<double>> values = {12.5, -3.25, 7.0, std::nullopt, 7.0, 1000.125, 0.5, 42.0};
    vesk::gis::FeatureSet set;
    set.name = "samples";
    set.kind = vesk::gis::GeometryKind::Point;
    set.fields = {{"v", vesk::gis::FieldType::Double}};
    // The same data is built twice, as a feature set for the tool and as GeoJSON for ogrinfo. The
    // extra idx property holds the position in the list, so SQL can name the features of a
    // selection.
    QString json = QStringLiteral("{\"type\":\"FeatureCollection\",\"features\":[");
    for (size_t i = 0; i < values.size(); ++i) {
        vesk::gis::Feature f;
        f.id = int64_t(i + 1);
        f.geometry = vesk::gis::makePoint(10 + i * 0.01, 50);
        f.values = {values[i] ? vesk::gis::Value(*values[i]) : vesk::gis::Value()};
        set.features.push_back(f);
        // 17 significant digits bring a double back unchanged, so both sides calculate from
        // identical values. A missing value is written as a JSON null, which SQL leaves out of its
        // averages.
        json += QStringLiteral("%1{\"type\":\"Feature\",\"properties\":{\"idx\":%2,\"v\":%3},"
                               "\"geometry\":{\"type\":\"Point\",\"coordinates\":[%4,50]}}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(values[i] ? QString::number(*values[i], 'g', 17) : QStringLiteral("null"))
                    .arg(10 + i * 0.01, 0, 'f', 2);
    }
    json += "]}";
    QTemporaryDir dir;
    // GDAL names the layer after the file, and the queries below rely on that with FROM samples.
    const QString file = dir.filePath("samples.geojson");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(json.toUtf8());
    // Closing flushes the text to disk before another process reads it.
    out.close();

    struct Case {
        std::vector<size_t> selection;
        QString where; // the same features in SQL
    };
    // An empty selection means all features, matched by the always true condition 1. The second
    // case picks -3.25, null, 1000.125 and 0.5, so a null is inside the selection too.
    const std::vector<Case> cases = {{{}, QStringLiteral("1")}, {{1, 3, 5, 6}, QStringLiteral("idx IN (1, 3, 5, 6)")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where.toStdString());
        const vesk::geoprocessing::tools::ToolSpec &tool = *vesk::geoprocessing::tools::findTool("summary");
        vesk::geoprocessing::tools::ToolInput in = vesk::test::defaultInput(tool, {{"input", &set}}, {{"field", "v"}});
        in.selections["input"] = c.selection;
        const vesk::geoprocessing::tools::ToolOutput result = tool.run(in);
        ASSERT_TRUE(result.error.isEmpty());
        const auto ours = summaryNumbers(result.message);

        const QString from = QStringLiteral(" FROM samples WHERE %1").arg(c.where);
        // COUNT(*) counts rows and COUNT(v) only non-null ones, so their difference is the nulls.
        // The variance is the mean of the squares minus the square of the mean, which divides by
        // the number of values, and the root is taken in the test.
        const auto ref = ogrRow(file, QStringLiteral("SELECT COUNT(*) AS n, COUNT(*) - COUNT(v) AS nulls, COUNT(DISTINCT v) "
                                                     "AS uniq, MIN(v) AS lo, MAX(v) AS hi, SUM(v) AS total, AVG(v) AS mean, "
                                                     "AVG(v * v) - AVG(v) * AVG(v) AS var") +
                                          from);
        // Each column must have come back as a number, or the lookups below would throw.
        ASSERT_EQ(ref.size(), 8u) << "ogrinfo gave no row";
        EXPECT_EQ(ours.at("Count"), ref.at("n"));
        EXPECT_EQ(ours.at("Null"), ref.at("nulls"));
        EXPECT_EQ(ours.at("Unique"), ref.at("uniq"));
        EXPECT_DOUBLE_EQ(ours.at("Min"), ref.at("lo"));
        EXPECT_DOUBLE_EQ(ours.at("Max"), ref.at("hi"));
        EXPECT_NEAR(ours.at("Sum"), ref.at("total"), 1e-9);
        EXPECT_NEAR(ours.at("Mean"), ref.at("mean"), 1e-6 * std::fabs(ref.at("mean")));
        EXPECT_NEAR(ours.at("StdDev"), std::sqrt(ref.at("var")), 1e-6 * std::sqrt(ref.at("var")));
        // The median: the middle value, or the mean of the two middle values.
        const int n = int(ref.at("n") - ref.at("nulls"));
        // Sorted positions count from 0. All features leave n = 7, so both offsets are 3 and both
        // queries give 7.0. The selection leaves n = 3 and offset 1, which is 0.5. An even n such
        // as 4 would take offsets 1 and 2 and average them.
        const auto lowMid = ogrRow(file, QStringLiteral("SELECT v AS m FROM samples WHERE v IS NOT NULL AND %1 ORDER BY v "
                                                        "LIMIT 1 OFFSET %2")
                                             .arg(c.where)
                                             .arg((n - 1) / 2));
        const auto highMid = ogrRow(file, QStringLiteral("SELECT v AS m FROM samples WHERE v IS NOT NULL AND %1 ORDER BY v "
                                                         "LIMIT 1 OFFSET %2")
                                              .arg(c.where)
                                              .arg(n / 2));
        EXPECT_NEAR(ours.at("Median"), (lowMid.at("m") + highMid.at("m")) / 2, 1e-6);
    }
}
