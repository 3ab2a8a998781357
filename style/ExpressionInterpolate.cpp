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
        : m_base(base), m_exponential(base != 1.0 && base > 0.0), m_input(std::move(input))
    {
        m_stops.reserve(stops.size());
        for (nodes::Stop &stop : stops) {
            // Exponential growth across the span that ends at this stop, so
            // evaluation raises the base once instead of twice.
            const double span = m_stops.empty() ? 0.0 : stop.input - m_stops.back().input;
            Stop compiled{stop.input, Operand(std::move(stop.output)), std::pow(m_base, span) - 1.0, Mix::Unknown,
                          0.0, Colour{}};
            if (const Constant *constant = compiled.output.constant()) {
                compiled.number = constant->number().value_or(0.0);
                compiled.colour = constant->colour().value_or(Colour{});
            }
            if (!m_stops.empty())
                compiled.mix = mixOf(m_stops.back().output.constant(), compiled.output.constant());
            m_stops.push_back(std::move(compiled));
            m_inputs.push_back(stop.input);
        }
        // Every output a constant number (no colour), or every output a
        // constant colour: every span mixes, every end gives its own.
        const auto every = [this](auto &&test) {
            return !m_stops.empty() && std::all_of(m_stops.begin(), m_stops.end(), [&](const Stop &stop) {
                       const Constant *constant = stop.output.constant();
                       return constant && test(*constant);
                   });
        };
        m_allNumbers = every([](const Constant &c) { return c.number() && !c.colour(); });
        m_allColours = every([](const Constant &c) { return c.colour().has_value(); });
    }
    Value evaluate(const EvalContext &context) const override
    {
        if (m_stops.empty())
            return Value();
        const double x = numericInput(m_input, context);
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
        if (m_allNumbers)
            return numberAt(numericInput(m_input, context));
        if (m_stops.empty())
            return std::nullopt;
        const double x = numericInput(m_input, context);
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
        if (m_allColours)
            return colourAt(numericInput(m_input, context));
        if (m_stops.empty())
            return std::nullopt;
        const double x = numericInput(m_input, context);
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
        if (x <= m_inputs.front() || m_inputs.size() == 1)
            return &m_stops.front();
        if (x >= m_inputs.back())
            return &m_stops.back();
        return nullptr;
    }

    // The pair of stops around x and the fraction of the way between them.
    [[gnu::always_inline]] Span spanAt(double x) const
    {
        const double *inputs = m_inputs.data();
        const std::size_t last = m_inputs.size() - 1;
        std::size_t upperIndex = 1;
        while (upperIndex < last && !(x <= inputs[upperIndex]))
            ++upperIndex;
        const Stop &lowerStop = m_stops[upperIndex - 1];
        const Stop &upperStop = m_stops[upperIndex];
        const double lower = inputs[upperIndex - 1];
        const double upper = inputs[upperIndex];
        const double t = m_exponential ? (std::pow(m_base, x - lower) - 1.0) / upperStop.growth
                         : upper > lower ? (x - lower) / (upper - lower)
                                         : 0.0;
        return Span{&lowerStop, &upperStop, t};
    }

    double m_base;
    bool m_exponential;
    bool m_allNumbers = false;
    bool m_allColours = false;
    Operand m_input;
    std::vector<Stop> m_stops;
    std::vector<double> m_inputs; // the stops' inputs, ascending
};

} // namespace

ExpressionPtr nodes::interpolate(double base, ExpressionPtr input, std::vector<Stop> stops)
{
    return std::make_shared<Interpolate>(base, std::move(input), std::move(stops));
}

} // namespace vesk::style
