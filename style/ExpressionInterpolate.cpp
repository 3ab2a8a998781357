// "interpolate": the stops' outputs and the growth across each span worked
// out when compiled, numbers and colours mixed without building values.

#include "style/ExpressionNodes.h"
#include "style/ExpressionOperands.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::style {

namespace {

using namespace leaf;

class Interpolate final : public Expression {
public:
    Interpolate(double base, ExpressionPtr input, std::vector<nodes::Stop> stops)
        : base_(base), exponential_(base != 1.0 && base > 0.0), input_(std::move(input))
    {
        stops_.reserve(stops.size());
        for (nodes::Stop &stop : stops) {
            // Exponential growth across the span that ends at this stop, so
            // evaluation raises the base once instead of twice.
            const double span = stops_.empty() ? 0.0 : stop.input - stops_.back().input;
            Stop compiled{stop.input, Operand(std::move(stop.output)), std::pow(base_, span) - 1.0, Mix::Unknown,
                          0.0, Colour{}};
            if (const Constant *constant = compiled.output.constant()) {
                compiled.number = constant->number().value_or(0.0);
                compiled.colour = constant->colour().value_or(Colour{});
            }
            if (!stops_.empty())
                compiled.mix = mixOf(stops_.back().output.constant(), compiled.output.constant());
            stops_.push_back(std::move(compiled));
            inputs_.push_back(stop.input);
        }
        // Every output a constant number (no colour), or every output a
        // constant colour: every span mixes, every end gives its own.
        const auto every = [this](auto &&test) {
            return !stops_.empty() && std::all_of(stops_.begin(), stops_.end(), [&](const Stop &stop) {
                       const Constant *constant = stop.output.constant();
                       return constant && test(*constant);
                   });
        };
        allNumbers_ = every([](const Constant &c) { return c.number() && !c.colour(); });
        allColours_ = every([](const Constant &c) { return c.colour().has_value(); });
    }
    Value evaluate(const EvalContext &context) const override
    {
        if (stops_.empty())
            return Value();
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.evaluate(context);
        const Span span = spanAt(x);
        switch (span.upper->mix) {
        case Mix::Colours:
            return Value(mixColours(span.lower->colour, span.upper->colour, span.t));
        case Mix::Numbers:
            return Value(span.lower->number + (span.upper->number - span.lower->number) * span.t);
        case Mix::Lower:
            return span.lower->output.constant()->value();
        case Mix::Unknown:
            break;
        }
        Value lowStorage, highStorage;
        const Value &low = span.lower->output.read(context, lowStorage);
        const Value &high = span.upper->output.read(context, highStorage);
        const Typed lowTyped = typed(*span.lower, low);
        const Typed highTyped = typed(*span.upper, high);
        if (lowTyped.colour && highTyped.colour)
            return Value(mixColours(*lowTyped.colour, *highTyped.colour, span.t));
        if (lowTyped.number && highTyped.number)
            return Value(*lowTyped.number + (*highTyped.number - *lowTyped.number) * span.t);
        return low;
    }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const override
    {
        if (allNumbers_)
            return numberAt(numericInput(input_, context));
        if (stops_.empty())
            return std::nullopt;
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.number(context);
        const Span span = spanAt(x);
        switch (span.upper->mix) {
        case Mix::Colours:
            return std::nullopt; // a colour is no number
        case Mix::Numbers:
            return span.lower->number + (span.upper->number - span.lower->number) * span.t;
        case Mix::Lower:
            return span.lower->output.constant()->number();
        case Mix::Unknown:
            break;
        }
        const Typed low = typed(*span.lower, context);
        const Typed high = typed(*span.upper, context);
        if (low.colour && high.colour)
            return std::nullopt;
        if (low.number && high.number)
            return *low.number + (*high.number - *low.number) * span.t;
        return low.number;
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const override
    {
        if (allColours_)
            return colourAt(numericInput(input_, context));
        if (stops_.empty())
            return std::nullopt;
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.colour(context);
        const Span span = spanAt(x);
        switch (span.upper->mix) {
        case Mix::Colours:
            return mixColours(span.lower->colour, span.upper->colour, span.t);
        case Mix::Numbers:
            return std::nullopt; // a number is no colour
        case Mix::Lower:
            return span.lower->output.constant()->colour();
        case Mix::Unknown:
            break;
        }
        const Typed low = typed(*span.lower, context);
        const Typed high = typed(*span.upper, context);
        if (low.colour && high.colour)
            return mixColours(*low.colour, *high.colour, span.t);
        if (low.number && high.number)
            return std::nullopt;
        return low.colour;
    }

private:
    // What mixing the outputs of a span's two ends gives: colours when both
    // are colours, else numbers when both are numbers, else the lower end's
    // output whole. Known when compiled where both ends are constants.
    enum class Mix : std::uint8_t { Unknown, Colours, Numbers, Lower };
    struct Stop {
        double input;
        Operand output;
        double growth; // base^(input - previous input) - 1; unused for the first stop
        Mix mix = Mix::Unknown; // of the span that ends at this stop
        // A constant output's number and colour, where it has them.
        double number = 0.0;
        Colour colour;
    };
    struct Span {
        const Stop *lower;
        const Stop *upper;
        double t;
    };
    // A stop output as a number and as a colour.
    struct Typed {
        std::optional<double> number;
        std::optional<Colour> colour;
    };

    static Mix mixOf(const Constant *lower, const Constant *upper)
    {
        if (!lower || !upper)
            return Mix::Unknown;
        if (lower->colour() && upper->colour())
            return Mix::Colours;
        if (lower->number() && upper->number())
            return Mix::Numbers;
        return Mix::Lower;
    }
    static Typed typed(const Stop &stop, const Value &value)
    {
        if (const Constant *constant = stop.output.constant())
            return Typed{constant->number(), constant->colour()};
        return Typed{toNumber(value), toColour(value)};
    }
    static Typed typed(const Stop &stop, const EvalContext &context)
    {
        if (const Constant *constant = stop.output.constant())
            return Typed{constant->number(), constant->colour()};
        Value storage;
        return typed(stop, stop.output.read(context, storage));
    }

    // The number at x where every output is a constant number.
    double numberAt(double x) const
    {
        if (const Stop *edge = edgeStop(x))
            return edge->number;
        const Span span = spanAt(x);
        return span.lower->number + (span.upper->number - span.lower->number) * span.t;
    }
    // The colour at x where every output is a constant colour.
    Colour colourAt(double x) const
    {
        if (const Stop *edge = edgeStop(x))
            return edge->colour;
        const Span span = spanAt(x);
        return mixColours(span.lower->colour, span.upper->colour, span.t);
    }

    // The stop whose output is given whole: at or beyond either end (a NaN
    // input is neither at or below the first stop nor at or above the last;
    // a single stop has no pair to mix), else null. Requires stops.
    [[gnu::always_inline]] const Stop *edgeStop(double x) const
    {
        if (x <= inputs_.front() || inputs_.size() == 1)
            return &stops_.front();
        if (x >= inputs_.back())
            return &stops_.back();
        return nullptr;
    }

    // The pair of stops around x and the fraction of the way between them.
    [[gnu::always_inline]] Span spanAt(double x) const
    {
        const double *inputs = inputs_.data();
        const std::size_t last = inputs_.size() - 1;
        std::size_t upperIndex = 1;
        while (upperIndex < last && !(x <= inputs[upperIndex]))
            ++upperIndex;
        const Stop &lowerStop = stops_[upperIndex - 1];
        const Stop &upperStop = stops_[upperIndex];
        const double lower = inputs[upperIndex - 1];
        const double upper = inputs[upperIndex];
        const double t = exponential_ ? (std::pow(base_, x - lower) - 1.0) / upperStop.growth
                         : upper > lower ? (x - lower) / (upper - lower)
                                         : 0.0;
        return Span{&lowerStop, &upperStop, t};
    }

    double base_;
    bool exponential_;
    bool allNumbers_ = false;
    bool allColours_ = false;
    Operand input_;
    std::vector<Stop> stops_;
    std::vector<double> inputs_; // the stops' inputs, ascending
};

} // namespace

ExpressionPtr nodes::interpolate(double base, ExpressionPtr input, std::vector<Stop> stops)
{
    return std::make_shared<Interpolate>(base, std::move(input), std::move(stops));
}

} // namespace vesk::style
