#pragma once

// Style documents (the Mapbox GL style layout) read into the compiled model
// that the vector tile painter draws with: one vector source, a background
// colour and the fill, line and line-label layers.

#include "base/Result.h"
#include "style/Expression.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::style {

enum class LineCap : std::int32_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : std::int32_t { Miter = 0, Round = 1, Bevel = 2 };

// One kept layer. A null expression means the property is absent; the
// accessors then give their defaults.
struct StyleLayer {
    enum class Type : std::int32_t { Fill = 1, Line = 2, Symbol = 3 };

    std::string id;
    Type type = Type::Fill;
    std::string sourceLayer;
    std::int32_t minZoom = 0;
    std::int32_t maxZoom = 24;
    ExpressionPtr filter;
    ExpressionPtr colourExpr;
    ExpressionPtr outlineColourExpr;
    ExpressionPtr opacityExpr;
    ExpressionPtr lineWidthExpr;
    ExpressionPtr lineGapWidthExpr;
    ExpressionPtr lineDashArrayExpr;
    LineCap lineCap = LineCap::Butt;
    LineJoin lineJoin = LineJoin::Miter;
    std::string textTemplate;
    ExpressionPtr textFieldExpr;
    ExpressionPtr textSizeExpr;
    ExpressionPtr textColourExpr;
    ExpressionPtr textOpacityExpr;
    ExpressionPtr textHaloColourExpr;
    ExpressionPtr textHaloWidthExpr;

    Colour colour(const EvalContext &context) const;
    double opacity(const EvalContext &context) const;
    double lineWidth(const EvalContext &context) const;
    double lineGapWidth(const EvalContext &context) const;
    std::vector<double> lineDashArray(const EvalContext &context) const;
    double textSize(const EvalContext &context) const;
    Colour textColour(const EvalContext &context) const;
    double textOpacity(const EvalContext &context) const;
    Colour textHaloColour(const EvalContext &context) const;
    double textHaloWidth(const EvalContext &context) const;
    // The first non-blank line of the label, its white space folded.
    std::string labelText(const EvalContext &context) const;
};

// A compiled style document; never changed once built.
struct VectorStyle {
    std::string name;
    std::optional<Colour> background;
    std::vector<StyleLayer> layers;
    std::string sourceId;
    std::vector<std::string> tiles;
    std::string url;
    std::int32_t minZoom = 0;
    std::int32_t maxZoom = 14;
    std::string attribution;

    // The distinct non-empty source layers of the layers, sorted byte-wise.
    std::vector<std::string> sourceLayers() const;
};

// The style of the text or file; a failure holds a lower-case sentence.
base::Result<VectorStyle> parseVectorStyle(std::string_view text);
base::Result<VectorStyle> readVectorStyleFile(const std::string &path);

// "{name}" placeholders replaced by the feature's property texts.
std::string expandTextTemplate(std::string_view textTemplate, const EvalContext &context);
std::string templatePropertyText(const EvalContext &context, std::string_view name);
// Leading and trailing white space dropped, inner runs made one space.
std::string foldWhitespace(std::string_view text);

// Paint-order key of a layer object: 0 fill, 1 water, 2 other, 3 symbol.
int layerOrderKey(const nlohmann::json &layer);

} // namespace vesk::style
