/*
 * Summarises one attribute column, cuts numbers into class breaks, and turns class and column
 * indices into colours and letters. fieldStatistics passes each chosen feature through a
 * Collector, then derives the figures from its sorted lists. classBreaks filters and sorts its own
 * copy of the values, picks bounds by method (calling jenksBreaks or spreadOf where needed), and
 * ends in one shared tail that makes the bounds ascending and distinct. classOf relies on that
 * ascending order when it looks a value up.
 */
#include "gis/measures/FieldStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vesk::gis::measures {

namespace {

// The sum, mean and population standard deviation of a list of at least one.
struct Spread {
    double sum = 0.0;
    double mean = 0.0;
    double stdDev = 0.0;
};

// Divides by the count itself, so callers check for an empty list first. For 2, 4, 4, 4, 5, 5, 7,
// 9 the sum is 40, the mean 5, the squares add up to 32, and the deviation is sqrt(32 / 8) = 2.
Spread spreadOf(const std::vector<double> &values)
{
    Spread spread;
    for (const double x : values)
        spread.sum += x;
    spread.mean = spread.sum / double(values.size());
    double squares = 0.0;
    for (const double x : values)
        squares += (x - spread.mean) * (x - spread.mean);
    spread.stdDev = std::sqrt(squares / double(values.size()));
    return spread;
}

// Running state of one fieldStatistics call. `texts` gets an entry for each non-null value,
// `numbers` only for those that convert, so the two can differ in length.
struct Collector {
    FieldStats stats;
    std::vector<std::string> texts;
    std::vector<double> numbers;
};

// stats.isNumeric must be set before the first call, because it decides whether numbers are
// gathered at all.
void collectFieldValue(Collector &c, const Feature &feature, int fieldIndex)
{
    c.stats.featureCount += 1;
    static const Value nullValue;
    // A row may be shorter than the layer's field list; a missing cell then reads as nullValue,
    // which is static so that the reference stays valid.
    const Value &value = std::size_t(fieldIndex) < feature.values.size() ? feature.values[std::size_t(fieldIndex)] : nullValue;
    if (isNull(value)) {
        c.stats.nullCount += 1;
        return;
    }
    c.texts.push_back(valueToText(value, -1));
    if (c.stats.isNumeric) {
        // A value that does not convert still counts towards uniqueCount but stays out of the sum,
        // mean and median.
        if (const auto n = toNumber(value))
            c.numbers.push_back(*n);
    }
}

} // namespace

FieldStats fieldStatistics(const FeatureSet &layer, int fieldIndex, const std::vector<std::size_t> *selection)
{
    if (fieldIndex < 0 || std::size_t(fieldIndex) >= layer.fields.size())
        return {};
    Collector c;
    const FieldType type = layer.fields[std::size_t(fieldIndex)].type;
    c.stats.isNumeric = type == FieldType::Integer || type == FieldType::Double;
    // A null selection means the whole layer, while an empty one gives zero counts. An index
    // listed twice is counted twice.
    if (selection) {
        for (const std::size_t index : *selection) {
            if (index < layer.features.size())
                collectFieldValue(c, layer.features[index], fieldIndex);
        }
    } else {
        for (const Feature &feature : layer.features)
            collectFieldValue(c, feature, fieldIndex);
    }

    // std::unique only drops equal neighbours, so the texts have to be sorted first.
    std::sort(c.texts.begin(), c.texts.end());
    c.stats.uniqueCount = int64_t(std::unique(c.texts.begin(), c.texts.end()) - c.texts.begin());

    // Without numbers the optional figures stay empty instead of reading as 0.
    if (!c.numbers.empty()) {
        std::vector<double> &v = c.numbers;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        const Spread spread = spreadOf(v);
        c.stats.min = v.front();
        c.stats.max = v.back();
        c.stats.sum = spread.sum;
        c.stats.mean = spread.mean;
        // An even count averages the two middle values: 1, 3, 5, 9 gives (3 + 5) / 2 = 4.
        c.stats.median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
        c.stats.stdDev = spread.stdDev;
    }
    return c.stats;
}

// Dynamic programming over prefixes: variances[l][j] is the least sum of squared deviations when
// the first l values form j classes, and limits[l][j] is the 1-based position where the last of
// those classes starts. Time grows with classes times the square of the count.
std::vector<double> jenksBreaks(const std::vector<double> &sorted, int classes)
{
    const std::size_t n = sorted.size();
    const std::size_t k = std::size_t(std::max(classes, 1));
    if (n == 0)
        return {};
    const double infinity = std::numeric_limits<double>::max();
    std::vector<std::vector<std::size_t>> limits(n + 1, std::vector<std::size_t>(k + 1, 0));
    std::vector<std::vector<double>> variances(n + 1, std::vector<double>(k + 1, infinity));
    // One value costs nothing in any number of classes, which gives the later rows a finite cost
    // to build on.
    for (std::size_t j = 1; j <= k; ++j) {
        limits[1][j] = 1;
        variances[1][j] = 0.0;
    }
    for (std::size_t l = 2; l <= n; ++l) {
        double s1 = 0.0;
        double s2 = 0.0;
        double w = 0.0;
        double variance = 0.0;
        // The last class grows backwards from value l, so three running totals give its cost
        // without a rescan: for 1, 2, 3 it is 14 - 36 / 3 = 2.
        for (std::size_t m = 1; m <= l; ++m) {
            const std::size_t i3 = l - m + 1;
            const double v = sorted[i3 - 1];
            w += 1.0;
            s1 += v;
            s2 += v * v;
            variance = s2 - s1 * s1 / w;
            if (i3 - 1 != 0) {
                for (std::size_t j = 2; j <= k; ++j) {
                    const double candidate = variance + variances[i3 - 1][j - 1];
                    // On a tie the later candidate wins, which is the one whose last class starts
                    // earlier.
                    if (variances[l][j] >= candidate) {
                        limits[l][j] = i3;
                        variances[l][j] = candidate;
                    }
                }
            }
        }
        // The window now spans all l values, so its cost is that of a single class.
        limits[l][1] = 1;
        variances[l][1] = variance;
    }
    std::vector<double> breaks(k, 0.0);
    breaks[k - 1] = sorted[n - 1];
    std::size_t r = n;
    // Walks back from the full list, each class ending just before the next one starts. For 1, 2,
    // 10, 11 in two classes limits[4][2] is 3, so the breaks are sorted[1] = 2 and 11.
    for (std::size_t c = k; c >= 2; --c) {
        const std::size_t lower = limits[r][c];
        breaks[c - 2] = sorted[lower >= 2 ? lower - 2 : 0];
        r = lower >= 2 ? lower - 1 : 1;
    }
    return breaks;
}

std::vector<double> classBreaks(std::vector<double> values, int classes, ClassMethod method)
{
    // NaN has to go before the sort, since it breaks the ordering std::sort requires.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }), values.end());
    if (values.empty() || classes < 1)
        return {};
    std::sort(values.begin(), values.end());
    const double min = values.front();
    const double max = values.back();
    const int k = classes;
    const std::size_t n = values.size();

    std::vector<double> breaks;
    switch (method) {
    case ClassMethod::EqualInterval:
        breaks.reserve(std::size_t(k));
        for (int i = 1; i <= k; ++i)
            breaks.push_back((max - min) * double(i) / double(k) + min);
        break;
    case ClassMethod::Quantile:
        breaks.reserve(std::size_t(k));
        for (int i = 1; i <= k; ++i) {
            // The bound is the value at the rounded-up rank: 10 values in 4 classes use indices 2,
            // 4, 7 and 9.
            const double index = std::ceil(double(n) * double(i) / double(k)) - 1.0;
            const double clamped = std::clamp(index, 0.0, double(n - 1));
            breaks.push_back(values[std::size_t(clamped)]);
        }
        break;
    case ClassMethod::NaturalBreaks: {
        constexpr std::size_t sampleSize = 1500;
        if (n > sampleSize) {
            std::vector<double> sample(sampleSize);
            for (std::size_t i = 0; i < sampleSize; ++i)
                sample[i] = values[i * (n - 1) / (sampleSize - 1)];
            values = std::move(sample);
        }
        // With at least as many classes as values, each value becomes its own bound.
        if (std::size_t(k) < values.size())
            breaks = jenksBreaks(values, k);
        else
            breaks = values;
        break;
    }
    case ClassMethod::StandardDeviation: {
        const Spread spread = spreadOf(values);
        breaks.reserve(std::size_t(k));
        // Bounds lie one deviation apart, centred on the mean: 4 classes give -1, 0 and +1
        // deviations, 5 give -1.5 to +1.5. Clamping can make some equal; the tail merges them.
        for (int i = 1; i <= k - 1; ++i)
            breaks.push_back(std::clamp((double(i) - double(k) * 0.5) * spread.stdDev + spread.mean, min, max));
        breaks.push_back(max);
        break;
    }
    default: return {};
    }
    if (breaks.empty())
        return breaks;
    // Rounding can leave the last computed bound slightly off the maximum, so it is set exactly;
    // the running maximum then restores ascending order for std::unique.
    breaks.back() = max;
    for (std::size_t i = 1; i < breaks.size(); ++i)
        breaks[i] = std::max(breaks[i], breaks[i - 1]);
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    return breaks;
}

// Bounds are inclusive: with breaks 2 and 11, the value 2 is in class 0 and 2.5 in class 1.
int classOf(double value, const std::vector<double> &breaks)
{
    if (breaks.empty())
        return -1;
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        if (value <= breaks[i])
            return int(i);
    }
    return int(breaks.size() - 1);
}

Rgb categoricalColour(std::size_t index)
{
    // Position decides the colour, so reordering entries recolours categories; index 20 starts
    // again at the first entry.
    static constexpr Rgb palette[20] = {
        {0x4e, 0x79, 0xa7}, {0xf2, 0x8e, 0x2b}, {0xe1, 0x57, 0x59}, {0x76, 0xb7, 0xb2}, {0x59, 0xa1, 0x4f},
        {0xed, 0xc9, 0x48}, {0xb0, 0x7a, 0xa1}, {0xff, 0x9d, 0xa7}, {0x9c, 0x75, 0x5f}, {0xba, 0xb0, 0xac},
        {0x1f, 0x77, 0xb4}, {0xff, 0x7f, 0x0e}, {0x2c, 0xa0, 0x2c}, {0xd6, 0x27, 0x28}, {0x94, 0x67, 0xbd},
        {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f}, {0xbc, 0xbd, 0x22}, {0x17, 0xbe, 0xcf},
    };
    return palette[index % 20];
}

std::string columnLetters(int64_t index)
{
    std::string letters;
    int64_t n = std::max<int64_t>(index, 0);
    while (true) {
        letters.insert(letters.begin(), char('A' + n % 26));
        if (n / 26 < 1)
            break;
        // There is no zero digit, so each carry gives up one: 27 yields B, then 27 / 26 - 1 = 0
        // yields A, making AB.
        n = n / 26 - 1;
    }
    return letters;
}

} // namespace vesk::gis::measures
