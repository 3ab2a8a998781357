/*
 * Selects features by a condition or by position, and reports statistics of a field. The two
 * selecting tools return no layer: they put feature indices into the output's selections, under
 * the key of the parameter whose layer they refer to, plus a message with the count. The summary
 * works the other way round, reading an existing selection and returning only text. Failed engine
 * calls end the run as a toolError.
 */
#include <QLocale>

#include <algorithm>

#include "geoprocessing/engine/AttributeSql.h"
#include "geoprocessing/engine/Buffer.h"
#include "gis/measures/FieldStatistics.h"
#include "geoprocessing/engine/Selection.h"
#include "geoprocessing/tools/ToolRunners.h"

namespace vesk::geoprocessing::tools {

using vesk::gis::FeatureSet;

namespace {
const QString kInput = QStringLiteral("input");

QString selectedMessage(std::size_t count) { return QStringLiteral("%1 features selected").arg(count); }
} // namespace

ToolOutput runSelectByAttributes(const ToolInput &in)
{
    std::vector<std::int64_t> indices;
    const auto result =
        vesk::geoprocessing::selectWhere(*in.layer(kInput), in.textValue(QStringLiteral("where")).toStdString(), indices);
    if (result.failed())
        return toolError(QString::fromStdString(result.error()));
    ToolOutput out;
    std::vector<std::size_t> list;
    list.reserve(indices.size());
    for (const std::int64_t i : indices) {
        // Negative indices are dropped before the cast, since they would wrap to huge unsigned
        // values. The message counts the list after this step.
        if (i >= 0)
            list.push_back(std::size_t(i));
    }
    out.message = selectedMessage(list.size());
    out.selections[kInput] = std::move(list);
    return out;
}

// Finds the target features that intersect a source feature, or that lie within a distance of one.
// The distance is handled by growing the sources with buffer first, after which both cases share
// the same intersection loop.
ToolOutput runSelectByLocation(const ToolInput &in)
{
    FeatureSet scratch;
    const FeatureSet *source = in.selectedOrAll(QStringLiteral("source"), scratch);
    const double distance = in.realValue(QStringLiteral("distance"));
    // Declared outside the branch because source may point to it until the loop below has
    // finished.
    FeatureSet buffered;
    // Zero or a negative distance skips the buffer and tests the source shapes as they are.
    if (distance > 0.0) {
        auto result = vesk::geoprocessing::buffer(*source, distance, 8, false);
        if (!result.value())
            return toolError(QString::fromStdString(result.error()));
        buffered = std::move(*result.value());
        source = &buffered;
    }
    const FeatureSet &target = *in.layer(QStringLiteral("target"));
    std::vector<std::size_t> list;
    for (const auto &feature : source->features) {
        const auto hits = vesk::geoprocessing::selectIntersecting(target, feature.geometry);
        list.insert(list.end(), hits.begin(), hits.end());
    }
    // One target can be hit by several sources, and unique only removes neighbours, so the list is
    // sorted first: hits 4, 7 and then 2, 4 become 2, 4, 4, 7 and end as 2, 4, 7.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    ToolOutput out;
    out.message = selectedMessage(list.size());
    out.selections[QStringLiteral("target")] = std::move(list);
    return out;
}

ToolOutput runSummary(const ToolInput &in)
{
    const FeatureSet &layer = *in.layer(kInput);
    const auto sel = in.selections.find(kInput);
    // An empty selection is passed as null, just like a missing one, so it is not taken as a
    // request for statistics over no features.
    const std::vector<std::size_t> *selection = sel != in.selections.end() && !sel->second.empty() ? &sel->second : nullptr;
    const auto stats = vesk::gis::measures::fieldStatistics(layer, in.fieldIndex(kInput, QStringLiteral("field")), selection);
    // The four texts go in through one arg call, which fills the markers in a single pass; a field
    // name that contains "%2" therefore stays as typed.
    QString text = QStringLiteral("%1\nCount %2   Null %3   Unique %4")
                       .arg(in.textValue(QStringLiteral("field")), QString::number(stats.featureCount),
                            QString::number(stats.nullCount), QString::number(stats.uniqueCount));
    // The minimum stands for the whole numeric block: without it only the counts are shown, and no
    // row of zeros from the fallbacks appears.
    if (stats.min) {
        const QLocale locale;
        text += QStringLiteral("\nMin %1   Max %2\nSum %3\nMean %4   Median %5\nStd dev %6")
                    .arg(locale.toString(*stats.min, 'g', 10), locale.toString(stats.max.value_or(0), 'g', 10),
                         locale.toString(stats.sum.value_or(0), 'g', 12), locale.toString(stats.mean.value_or(0), 'g', 8),
                         locale.toString(stats.median.value_or(0), 'g', 8), locale.toString(stats.stdDev.value_or(0), 'g', 8));
    }
    ToolOutput out;
    out.message = text;
    return out;
}

} // namespace vesk::geoprocessing::tools
