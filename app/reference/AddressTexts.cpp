// The text of one address feature and the release names of a store listing.

#include "app/reference/AddressOverlays.h"

#include "base/BoundedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vesk::app::reference {

namespace {

// Trimming here makes a value of nothing but spaces empty, which the isEmpty tests in
// describeAddress rely on.
QString prop(const vesk::style::TileFeature &feature, const char *key)
{
    return QString::fromStdString(vesk::style::propertyText(feature, key)).trimmed();
}

// The locality (the last of two or more levels) and, into `first`, the region.
QString addressLevels(const std::string &json, QString *first)
{
    QStringList levels;
    // Depth is checked before Qt parses the text; empty or too deeply nested text leaves the list
    // empty, so region and locality stay blank.
    if (!json.empty() && base::jsonNestingWithin(json, 16)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
        for (const QJsonValue &v : doc.array()) {
            // A level is either an object with a "value" or a bare string. Anything else turns
            // into an empty string and is dropped.
            const QString text = (v.isObject() ? v.toObject().value(QLatin1String("value")) : v).toString().trimmed();
            if (!text.isEmpty())
                levels << text;
        }
    }
    if (!levels.isEmpty() && first)
        *first = levels.front();
    // A lone level is taken as the region only: ["TX", "Austin"] gives region TX and locality
    // Austin, while ["TX"] gives no locality.
    return levels.size() >= 2 ? levels.back() : QString();
}

} // namespace

bool isReleaseName(QStringView s)
{
    // dddd-dd-dd.d+
    if (s.size() < 12)
        return false;
    // The size test above makes the fixed indexes up to 10 valid and leaves at least one digit
    // after the dot, as in "2024-01-15.0".
    for (int i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? s[i] != QLatin1Char('-') : !(s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9')))
            return false;
    }
    if (s[10] != QLatin1Char('.'))
        return false;
    for (qsizetype i = 11; i < s.size(); ++i)
        if (!(s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9')))
            return false;
    return true;
}

// Number 12, Main St, unit 4, Austin, TX and 78701 give "12 Main St, Unit 4" over "Austin, TX
// 78701". Empty parts take their separators with them, and empty lines are left out.
QString describeAddress(const vesk::style::TileFeature &feature, QString *title)
{
    const QString number = prop(feature, "number"), street = prop(feature, "street"), unit = prop(feature, "unit");
    const QString postcode = prop(feature, "postcode"), country = prop(feature, "country");
    QString city = prop(feature, "postal_city");
    QString region;
    const QString locality = addressLevels(vesk::style::propertyText(feature, "address_levels"), &region);
    if (city.isEmpty())
        city = locality;
    QString one = (number + QLatin1Char(' ') + street).trimmed();
    if (!unit.isEmpty()) {
        if (!one.isEmpty())
            one += QStringLiteral(", ");
        // "4B" becomes "Unit 4B"; "#4" and "Apt 4" already say what they are and stay as written.
        if (!unit.contains(QLatin1Char(' ')) && !unit.startsWith(QLatin1Char('#')))
            one += QStringLiteral("Unit ");
        one += unit;
    }
    QString two = city;
    const QString regionPostcode = (region + QLatin1Char(' ') + postcode).trimmed();
    if (!regionPostcode.isEmpty()) {
        if (!two.isEmpty())
            two += QStringLiteral(", ");
        two += regionPostcode;
    }
    if (title)
        *title = one.isEmpty() ? two : one;
    QStringList lines;
    for (const QString &line : {one, two, country})
        if (!line.isEmpty())
            lines << line;
    return lines.join(QLatin1Char('\n'));
}

QStringList listedReleases(const QByteArray &listing)
{
    // A name cut off by the size limit has lost its closing tag, so the loop below ends there.
    const QString body = QString::fromUtf8(listing.left(kMaxListingBytes));
    const QString open = QStringLiteral("<Prefix>tiles/"), close = QStringLiteral("/</Prefix>");
    QStringList names;
    for (qsizetype at = body.indexOf(open); at >= 0; at = body.indexOf(open, at + 1)) {
        const qsizetype start = at + open.size();
        const qsizetype end = body.indexOf(close, start);
        if (end < 0)
            break;
        // A name is short; anything longer is not one.
        if (end - start <= 32 && isReleaseName(QStringView(body).mid(start, end - start)))
            names << body.mid(start, end - start);
    }
    // Dates are zero-padded, so descending text order puts the later date first. Sorting also
    // brings equal names together, which unique needs.
    std::sort(names.begin(), names.end(), std::greater<>());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace vesk::app::reference
