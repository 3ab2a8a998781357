/*
 * Checks how a credit text is cut down to one short provider name. A known provider found in the
 * text wins even when it is not the first word; otherwise the first word left after markup,
 * lead-ins, signs and numbers is taken, and a text with no such word gives an empty name.
 */
#include "map/overlays/catalogue/Attribution.h"

#include <gtest/gtest.h>

using vesk::map::overlays::cleanAttribution;

TEST(Attribution, ShortProviderNames)
{
    // In the second row USGS is chosen although USDA comes first, because known names are looked
    // for before the leading word.
    const std::pair<const char *, const char *> cases[] = {
        {"Map data © OpenStreetMap contributors, SRTM · Map style © OpenTopoMap (CC-BY-SA)", "OpenStreetMap"},
        {"USDA, USGS The National Map: Orthoimagery", "USGS"},
        {"Sentinel-2 cloudless 2024 by EOX IT Services GmbH (CC BY 4.0) · contains modified Copernicus Sentinel data 2024",
         "EOX"},
        {"Federal Aviation Administration, Aeronautical Information Services · public domain", "FAA"},
        {"© Microsoft Corporation · Bing Maps", "Microsoft"},
        {"Powered by Esri · Source: Esri, Vantor", "Esri"},
        {"Imagery © GOOGLE", "Google"},
        {"Geoboxes Ltd tiles", "Geoboxes"}, // "eox" inside a word does not count
        {"tiles by Acme", "by"},            // only the leading word is dropped
        {"© BLM", "BLM"},
        {"© Problmatic", "Problmatic"}, // "blm" inside a word does not count
        {"POWERED BY  Acme-Maps Inc", "Acme-Maps"},
        {"Map data   ©  Foo_Bar 2024", "Foo_Bar"},
        {"Tiles Courtesy of Example", "Courtesy"},
        {"<a href=\"https://x\">© <b>OpenSeaMap</b></a>", "OpenSeaMap"},
        {"<p>© <i>Nordic</i> Charts</p>", "Nordic"},
        {"Hydrography: esrigrid data", "Esri"}, // plain patterns match inside words
        {"<span> </span>", ""},
        {"   ©  ", ""},
        {"", ""},
        {"© 2024 123", ""},
    };
    for (const auto &[text, name] : cases)
        EXPECT_EQ(cleanAttribution(QString::fromUtf8(text)), QString::fromUtf8(name)) << text;
}

TEST(Attribution, VeryLongCreditIsSearchedOnlyAtItsStart)
{
    // Esri begins only at character 10006, past the part that is searched, so the result falls
    // back to the leading word.
    const QString longCredit = QStringLiteral("Acme ") + QString(10000, QLatin1Char('x')) + QStringLiteral(" Esri");
    EXPECT_EQ(cleanAttribution(longCredit), QStringLiteral("Acme"));
}
