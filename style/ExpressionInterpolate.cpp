// "interpolate": the stops' outputs and the growth across each span worked
// out when compiled, numbers and colours mixed without building values.

#include "style/ExpressionNodes.h"
#include "style/ExpressionOperands.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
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
            Stop compiled{stop.input, Operand(std::move(stop.output)), std::pow(m_base, span) - 1.0, Mix::Unknown, 0.0, Colour{}};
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
        case Mix::Colours: return Value(mixColours(span.lower->colour, span.upper->colour, span.t));
        case Mix::Numbers: return Value(span.lower->number + (span.upper->number - span.lower->number) * span.t);
        case Mix::Lower: return span.lower->output.constant()->value();
        case Mix::Unknown: break;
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
    std::optional<double> evaluateAsNumber(const EvalContext &context) const override { return evaluateAs<double>(context); }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const override { return evaluateAs<Colour>(context); }

private:
    // What mixing the outputs of a span's two ends gives: colours when both
    // are colours, else numbers when both are numbers, else the lower end's
    // output whole. Known when compiled where both ends are constants.
    enum class Mix : std::uint8_t { Unknown, Colours, Numbers, Lower };
    struct Stop {
        double input;
        Operand output;
        double growth;          // base^(input - previous input) - 1; unused for the first stop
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

    // The stop's or the typed output's own number (T double) or colour (T Colour).
    template <class T>
    static const auto &own(const auto &holder)
    {
        if constexpr (std::is_same_v<T, Colour>)
            return holder.colour;
        else
            return holder.number;
    }

    // The output at the input as a number or a colour. A span whose ends mix
    // as the other kind gives nothing: a colour is no number, a number no
    // colour.
    template <class T>
    std::optional<T> evaluateAs(const EvalContext &context) const
    {
        constexpr bool wantColour = std::is_same_v<T, Colour>;
        if (wantColour ? m_allColours : m_allNumbers)
            return at<T>(numericInput(m_input, context));
        if (m_stops.empty())
            return std::nullopt;
        const double x = numericInput(m_input, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.template as<T>(context);
        const Span span = spanAt(x);
        switch (span.upper->mix) {
        case Mix::Colours:
        case Mix::Numbers:
            if ((span.upper->mix == Mix::Colours) != wantColour)
                return std::nullopt;
            return ReadAs<T>::mix(own<T>(*span.lower), own<T>(*span.upper), span.t);
        case Mix::Lower: return ReadAs<T>::of(*span.lower->output.constant());
        case Mix::Unknown: break;
        }
        const Typed low = typed(*span.lower, context);
        const Typed high = typed(*span.upper, context);
        const bool colours = low.colour && high.colour;
        if (colours || (low.number && high.number)) {
            if (colours != wantColour)
                return std::nullopt;
            return ReadAs<T>::mix(*own<T>(low), *own<T>(high), span.t);
        }
        return own<T>(low);
    }

    // The output at x where every output is a constant of T.
    template <class T>
    T at(double x) const
    {
        if (const Stop *edge = edgeStop(x))
            return own<T>(*edge);
        const Span span = spanAt(x);
        return ReadAs<T>::mix(own<T>(*span.lower), own<T>(*span.upper), span.t);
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
        const double t = m_exponential   ? (std::pow(m_base, x - lower) - 1.0) / upperStop.growth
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
