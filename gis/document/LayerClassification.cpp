/*
 * Answers selection queries for a layer and derives its style's classes from the feature values.
 * The style's renderer picks the path: 1 fills the categories, 2 fills the breaks, and other
 * renderers end with both lists empty.
 */
#include "gis/document/GisLayer.h"

#include <algorithm>

#include "gis/measures/ColourRamps.h"
#include "gis/measures/FieldStatistics.h"
#include "gis/measures/ValueLists.h"

namespace vesk::gis::document {

// The binary search relies on the selection being ascending; an unsorted list would give wrong
// answers.
bool GisLayer::isSelected(uint64_t index) const { return std::binary_search(selection.begin(), selection.end(), index); }

void GisLayer::reclassify()
{
    const int fieldIndex = features.fieldIndex(style.field.toStdString());
    // Both lists are cleared before the field check, so an unknown field or a changed renderer
    // leaves no stale classes behind.
    style.breaks.clear();
    style.categories.clear();
    if (fieldIndex < 0)
        return;

    if (style.renderer == 1) {
        const auto values = vesk::gis::measures::uniqueValues(features, fieldIndex, 256);
        const bool categorical = style.ramp == QLatin1String("Categorical");
        std::vector<vesk::gis::measures::Rgb> ramp;
        if (!categorical)
            ramp = vesk::gis::measures::colourRamp(style.ramp.toStdString(), int(values.size()));
        style.categories.reserve(values.size());
        for (std::size_t j = 0; j < values.size(); ++j) {
            const vesk::gis::measures::Rgb c = categorical ? vesk::gis::measures::categoricalColour(j) : ramp[j];
            style.categories.push_back(
                {QString::fromStdString(vesk::gis::valueToText(values[j].value, -1)), QColor(c.r, c.g, c.b)});
        }
    } else if (style.renderer == 2) {
        // A class count of zero or less is raised to 1.
        style.breaks =
            vesk::gis::measures::classBreaks(vesk::gis::measures::numericValues(features, fieldIndex), std::max(style.classes, 1),
                                             static_cast<vesk::gis::measures::ClassMethod>(style.method));
    }
}

} // namespace vesk::gis::document
