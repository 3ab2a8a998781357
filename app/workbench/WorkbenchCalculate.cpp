// Calculate Field: one attribute filled for every feature of a layer, from
// an SQL expression over its fields or from a geometric measure.
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/WorkbenchContext.h"

#include "geoprocessing/engine/AttributeSql.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/document/GisDocument.h"
#include "gis/document/OfflineGdalScope.h"

namespace vesk::app::workbench {

namespace {

// Serves both as the last item of the list and as the text the choice is compared with, so the two
// cannot drift apart.
const char *const newFieldEntry = "(new field)";

// The measure `name` (lower case, without the "$") of one feature; nothing
// for a name that is not a measure.
std::optional<double> measure(const QString &name, const vesk::gis::Geometry &geometry, vesk::gis::GeometryKind kind)
{
    // For a polygon layer the length measures give the perimeter, so $length_km and $perimeter_km
    // agree there.
    const auto length = [&] {
        return kind == vesk::gis::GeometryKind::Polygon ? vesk::gis::measures::perimeter(geometry)
                                                        : vesk::gis::measures::lineLength(geometry);
    };
    // The measures come in square metres and metres and are divided by the size of the wanted
    // unit: 2,500,000 m² gives 2.5 km², and 3,218.688 m gives 2 miles.
    if (name == QLatin1String("area_km2"))
        return vesk::gis::measures::polygonArea(geometry) / 1'000'000.0;
    if (name == QLatin1String("area_acres"))
        return vesk::gis::measures::polygonArea(geometry) / 4'046.8564224;
    if (name == QLatin1String("area_m2"))
        return vesk::gis::measures::polygonArea(geometry);
    if (name == QLatin1String("length_km"))
        return length() / 1'000.0;
    if (name == QLatin1String("length_mi"))
        return length() / 1'609.344;
    if (name == QLatin1String("perimeter_km"))
        return vesk::gis::measures::perimeter(geometry) / 1'000.0;
    if (name == QLatin1String("x") || name == QLatin1String("y")) {
        const std::optional<vesk::gis::Coord> centre = vesk::gis::measures::centroidOf(geometry);
        // A geometry without a centroid gives 0 rather than nothing, because the caller takes
        // nothing for an unknown name and gives up the whole calculation.
        if (!centre)
            return 0.0;
        return name == QLatin1String("x") ? centre->lon : centre->lat;
    }
    return std::nullopt;
}

// The type a new field gets for SQL results: text when there are no values
// or any value is text, integer when every non-null value is an integer
// (all null included), else double.
vesk::gis::FieldType typeFor(const std::vector<vesk::gis::Value> &values)
{
    if (values.empty())
        return vesk::gis::FieldType::Text;
    bool allIntegers = true;
    for (const vesk::gis::Value &value : values) {
        if (std::holds_alternative<vesk::gis::Text>(value))
            return vesk::gis::FieldType::Text;
        // The loop goes on after a double, since a later text value still decides the type: 1,
        // null, 2.5 gives double, but 2.5 followed by a text gives text.
        if (!vesk::gis::isNull(value) && !std::holds_alternative<std::int64_t>(value))
            allIntegers = false;
    }
    return allIntegers ? vesk::gis::FieldType::Integer : vesk::gis::FieldType::Double;
}

} // namespace

// Asks for the field, the name if it is a new one, and the expression, then leaves the work to
// calculateFieldValues. A cancelled choice or an empty answer ends it with nothing changed.
void WorkbenchResults::calculateField(std::uint64_t layerId)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    if (!layer)
        return;
    QStringList items;
    for (const vesk::gis::Field &field : layer->features.fields)
        items << QString::fromStdString(field.name);
    items << QLatin1String(newFieldEntry);

    const QString title = QStringLiteral("Calculate Field");
    const QString chosen = m_ctx.dialogs().chooseItem(m_dialogParent, title, QStringLiteral("Field to set"), items);
    if (chosen.isNull())
        return;
    QString target = chosen;
    if (chosen == QLatin1String(newFieldEntry)) {
        target =
            m_ctx.dialogs().askText(m_dialogParent, title, QStringLiteral("New field name"), QStringLiteral("value")).trimmed();
        if (target.isEmpty())
            return;
    }
    const QString label = QStringLiteral("SQL expression over the fields, for example  pop / area_km2  or  upper(name)\n"
                                         "or a measure:  $area_km2  $area_acres  $length_km  $length_mi  $perimeter_km  $x  $y");
    const QString expression = m_ctx.dialogs().askText(m_dialogParent, title, label, QString()).trimmed();
    if (expression.isEmpty())
        return;
    // The layer is passed by id and looked up again there, so the pointer from before the dialogs
    // is not used after them.
    calculateFieldValues(layerId, target, expression);
}

// Works without dialogs and returns true only once the values have been handed to the document. It
// trims and checks its arguments itself, so it does not depend on calculateField having done so.
bool WorkbenchResults::calculateFieldValues(std::uint64_t layerId, const QString &target, const QString &rawExpression)
{
    const vesk::gis::document::GisLayer *layer = m_document->layer(layerId);
    const QString expression = rawExpression.trimmed();
    const QString fieldName = target.trimmed();
    if (!layer || expression.isEmpty() || fieldName.isEmpty())
        return false;
    const vesk::gis::FeatureSet &set = layer->features;

    // Every value is computed before anything is written.
    std::vector<vesk::gis::Value> values;
    // Stays double for the measures, which yield nothing else; only the SQL branch derives the
    // type from its results.
    vesk::gis::FieldType type = vesk::gis::FieldType::Double;
    // A leading "$" makes the whole text a measure name, in any letter case. It cannot be mixed
    // with SQL: "$area_km2 * 2" is looked up as one name and reported as unknown.
    if (expression.startsWith(QLatin1Char('$'))) {
        const QString name = expression.mid(1).toLower();
        values.reserve(set.features.size());
        for (const vesk::gis::Feature &feature : set.features) {
            const std::optional<double> value = measure(name, feature.geometry, set.kind);
            // Leaving here discards the values gathered so far, and the layer is untouched.
            if (!value) {
                status(QStringLiteral("Unknown measure %1").arg(expression));
                return false;
            }
            values.emplace_back(*value);
        }
    } else {
        vesk::base::Result<std::vector<vesk::gis::Value>> evaluated;
        {
            // The inner braces limit this scope object to the evaluation; it has ended before the
            // result is looked at.
            vesk::gis::document::OfflineGdalScope offline;
            evaluated = vesk::geoprocessing::evaluateExpression(set, expression.toStdString());
        }
        if (!evaluated.ok()) {
            const std::string &error = evaluated.error();
            // An error without text still gets a reason, so the status line never ends at the
            // colon.
            const QString reason =
                error.empty() ? QStringLiteral("the expression could not be read") : QString::fromStdString(error);
            status(QStringLiteral("Calculate Field: %1").arg(reason));
            return false;
        }
        values = evaluated.takeValue().value_or(std::vector<vesk::gis::Value>());
        type = typeFor(values);
    }

    // The count is taken first because the values are moved away in the next statement.
    const std::size_t computed = values.size();
    m_document->setFieldValues(layerId, fieldName, type, std::move(values));
    // The pane pointer becomes null when the window deletes the table, and the calculation counts
    // as done without it.
    if (m_ctx.panes.attributeTable)
        m_ctx.panes.attributeTable->showLayer(layerId);
    // Both arguments go into one arg call, which fills the places in a single pass, so a field
    // name that itself contains "%2" is left as it is.
    status(QStringLiteral("Calculated %1 for %2 features").arg(fieldName, QString::number(computed)));
    return true;
}

} // namespace vesk::app::workbench
