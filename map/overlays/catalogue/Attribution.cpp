/*
 * Shortens a credit in two stages: a search for known providers, then a fallback to the first word
 * left after a stock opening.
 */
#include "map/overlays/catalogue/Attribution.h"

#include "base/Utf8Text.h"

#include <QRegularExpression>
#include <QTextDocumentFragment>

namespace vesk::map::overlays {
namespace {

constexpr qsizetype kSearchedCharacters = 4096;

struct KnownProvider {
    const char *name;
    const char *pattern;
};

constexpr KnownProvider kKnownProviders[] = {
    {"Google", "google"},
    {"Esri", "esri"},
    {"OpenStreetMap", "openstreetmap"},
    {"USGS", "usgs"},
    {"USDA", "usda"},
    {"FAA", "federal aviation"},
    {"NOAA", "noaa"},
    {"EOX", "\\beox\\b"},
    {"EMODnet", "emodnet"},
    {"BLM", "\\bblm\\b"},
    {"OpenSeaMap", "openseamap"},
    {"OpenTopoMap", "opentopomap"},
    {"VersaTiles", "versatiles"},
};

} // namespace

QString cleanAttribution(const QString &text)
{
    QString plain = QTextDocumentFragment::fromHtml(text).toPlainText().simplified();
    if (plain.isEmpty())
        return {};
    const QStringView view(plain);
    // The cut comes after the HTML is stripped, so markup does not use up the limit. The view
    // reads the buffer of plain, so it must not be used after this line.
    plain.truncate(qsizetype(vesk::base::utf16PrefixLength({view.utf16(), std::size_t(view.size())}, kSearchedCharacters)));
    // Compiled once, in table order: index i here must stay index i in kKnownProviders.
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> compiled;
        for (const KnownProvider &provider : kKnownProviders)
            compiled.emplace_back(QString::fromLatin1(provider.pattern), QRegularExpression::CaseInsensitiveOption);
        return compiled;
    }();
    // Table order decides, so a credit naming both Esri and USGS gives "Esri".
    for (size_t i = 0; i < patterns.size(); ++i)
        if (patterns[i].match(plain).hasMatch())
            return QString::fromLatin1(kKnownProviders[i].name);

    static const QRegularExpression lead(QStringLiteral("^(powered by|map data|tiles)\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The word must start with an ASCII letter, so "© HERE" skips the sign and gives "HERE".
    static const QRegularExpression word(QStringLiteral("[A-Za-z][\\w-]*"));
    plain.remove(lead);
    const QRegularExpressionMatch first = word.match(plain);
    return first.hasMatch() ? first.captured(0) : QString();
}

} // namespace vesk::map::overlays
