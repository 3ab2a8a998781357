/*
 * Declares the program's options from one table, parses them and carries them out on an
 * OptionTarget. The CommandLine constructor turns the table into parser options, and process() or
 * parse() must run before values are read. applyCommandLine() then goes through the options in its
 * own fixed order, whatever order they were typed in. A few, such as "shot" and "shot-size", are
 * declared here but not applied by it; they are read through the accessors.
 */
#include "app/shell/CommandLine.h"

#include <QCoreApplication>

#include <initializer_list>
#include <utility>

namespace vesk::app::shell {
namespace {

// One option of the table. The name must be unique, because CommandLine::option() returns the
// first match.
struct OptionRow {
    const char *name;
    // Empty for a switch that takes no value, such as "legend".
    const char *valueName;
    // Read as UTF-8, while the other three are read as Latin-1 and should stay plain ASCII.
    const char *help;
    // Empty means no default. It must not be null, since the constructor reads its first
    // character.
    const char *defaultValue;
};

// In the order of the help listing.
const OptionRow kOptionRows[] = {
    {"address-at", "text", "With --shot, print the address point nearest a coordinate.", ""},
    {"symbolise", "spec",
     "Style the last layer added: graduated:<field>[:ramp], categories:<field>[:ramp], single, or labels:<field>. "
     "Repeatable.",
     ""},
    {"open", "file", "Add GIS data: GeoJSON, KML, GPX, Shapefile, GeoPackage, CSV and more. Repeatable.", ""},
    {"project", "file", "Open a .veskproj project.", ""},
    {"tab", "name", "Show a ribbon tab: map, search, gps, server, uas, draw, range, \"search & rescue\", analysis, data or view.",
     ""},
    {"tool", "id", "Open a geoprocessing tool by id, e.g. buffer.", ""},
    {"run-tool", "id", "Open a geoprocessing tool by id and run it with its defaults.", ""},
    {"panel", "name",
     "Show a pane: contents, basemaps, viewshed, receiver, symbology, tools, identify, coordinates, teamsync, uas, "
     "table, server[:page], plugins[:get], or none.",
     ""},
    {"server", "address", "With --shot, sign in to a VESK TAK server as VESKGIS_SERVER_USER with VESKGIS_SERVER_PASSWORD.", ""},
    {"server-trust", "fingerprint",
     "With --server, trust the server's own certificate authority when its SHA-256 fingerprint is this one.", ""},
    {"goto", "text", "Go to a coordinate, e.g. \"12T 514739 4949332\".", ""},
    {"range", "meters", "Camera distance in meters, after --goto.", ""},
    {"pitch", "degrees", "Camera tilt in degrees; -90 looks straight down.", ""},
    {"overlay", "key", "Switch an overlay on: graticule, utm, slopeAngle, slopeAspect, buildings, trees or sky. Repeatable.", ""},
    {"viewshed", "text", "Compute the viewshed from a coordinate, as if it had been clicked.", ""},
    {"profile", "points",
     "Take the elevation profile along two or more coordinates separated by semicolons, as if the line had been "
     "drawn.",
     ""},
    {"measure", "tool; points",
     "Measure along coordinates separated by semicolons, after the tool's name: \"area; 43.70, -110.80; 43.72, "
     "-110.75; 43.69, -110.74\". Distance, area or bearing.",
     ""},
    {"point-info", "text", "Show Point Info for a coordinate, as if it had been clicked.", ""},
    {"download-area", "box",
     "Save an area for offline use: \"south, west, north, east\". With --shot, the picture waits for it to finish.", ""},
    {"tak", "url", "Connect to a TAK server's relay, or to the QUORVALE one when given \"vesk\".", ""},
    {"download-zoom", "range", "The map zoom range for --download-area, e.g. 0-13.", ""},
    {"download-basemap", "id", "The basemap --download-area saves, or none.", ""},
    {"download-terrain", "zoom", "The deepest terrain zoom --download-area saves, or off.", ""},
    {"download-addresses", "on|off", "Whether --download-area also saves address points: on or off.", ""},
    {"download-to", "dir", "The folder --download-area saves into.", ""},
    {"map-archive", "file", "Open a PMTiles map archive as the basemap.", ""},
    {"terrain-archive", "file", "Open a terrarium DEM archive as elevation. Repeatable.", ""},
    {"tileset", "uri", "Add a 3D Tiles tileset: a tileset.json URL or path. Repeatable.", ""},
    {"gnss-replay", "file", "Replay an NMEA log as a connected receiver.", ""},
    {"gnss-port", "port", "Connect a serial receiver, e.g. COM3.", ""},
    {"gnss-baud", "rate", "Baud rate for --gnss-port; 0 finds it (default).", "0"},
    {"shot", "file", "Render one frame to <file> and exit.", ""},
    {"uas", "link", "Connect the UAS Tool: udp[:port], udpout:host[:port], tcp:host[:port] or serial:port[:baud].", ""},
    {"shot-size", "WxH", "Window size for --shot, e.g. 1600x900.", "1600x900"},
    {"print", "file", "With --shot, also save the Print Layout of the map to <file>.", ""},
    {"night", "mode", "Night mode for this run: off, dim or red.", ""},
    {"legend", "", "Show the map legend of the GIS layers.", ""},
    {"shot-delay", "ms", "Milliseconds to settle before capturing (default 1200).", "1200"},
    {"basemap", "id", "Basemap id to open with, e.g. topo.", ""},
    {"open-link", "url", "Open a quorvale:// link: a point, or a team session invite.", ""},
};

} // namespace

CommandLine::CommandLine()
{
    m_parser.setApplicationDescription(QStringLiteral("VESK Dididovevov"));
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_options.reserve(std::size(kOptionRows));
    for (const auto &row : kOptionRows) {
        QCommandLineOption option(QString::fromLatin1(row.name), QString::fromUtf8(row.help), QString::fromLatin1(row.valueName));
        // Tests for a first character, so the text "0" of "gnss-baud" does count as a default.
        if (*row.defaultValue)
            option.setDefaultValue(QString::fromLatin1(row.defaultValue));
        m_options.push_back(option);
    }
    for (const auto &option : m_options)
        m_parser.addOption(option);
    m_parser.addPositionalArgument(QStringLiteral("link"),
                                   QStringLiteral("A quorvale:// link to open, as a URL handler passes one."), QString());
}

// QCommandLineParser::process() ends the program itself after a parse error, --help or --version;
// parse() below reports an error by returning false and leaves the rest to the caller.
void CommandLine::process(const QCoreApplication &app) { m_parser.process(app); }

bool CommandLine::parse(const QStringList &arguments) { return m_parser.parse(arguments); }

// Finds an option by its name in the table. The reference points into m_options and lives no
// longer than this object. An unknown name is a mistake in the calling code, so it ends the
// program through qFatal(), which does not return.
const QCommandLineOption &CommandLine::option(const QString &name) const
{
    for (const auto &option : m_options)
        if (option.names().constFirst() == name)
            return option;
    qFatal("unknown command-line option %s", qPrintable(name));
}

bool CommandLine::isSet(const QString &name) const { return m_parser.isSet(option(name)); }
// For a repeated option this gives the last value, and for an absent one its default. isSet()
// stays false when there is only a default.
QString CommandLine::value(const QString &name) const { return m_parser.value(option(name)); }
QStringList CommandLine::values(const QString &name) const { return m_parser.values(option(name)); }

std::optional<double> optionalNumber(const CommandLine &commandLine, const QString &name)
{
    if (!commandLine.isSet(name))
        return std::nullopt;
    bool ok = false;
    const double number = commandLine.value(name).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

// Calls the target once for each thing asked for. The order of the blocks matters, as later steps
// build on earlier ones: data before styles, the place before the camera, the view before the
// panes and analyses.
void applyCommandLine(const CommandLine &cl, OptionTarget &target, bool shotMode)
{
    auto given = [&](const char *name) { return cl.isSet(QString::fromLatin1(name)); };
    auto value = [&](const char *name) { return cl.value(QString::fromLatin1(name)); };
    auto values = [&](const char *name) { return cl.values(QString::fromLatin1(name)); };
    // Options whose one value goes straight to one operation, in this order.
    using Apply = void (OptionTarget::*)(const QString &);
    // Runs the rows in the order listed and skips options that were not given, so a default alone
    // triggers nothing.
    auto applyGiven = [&](std::initializer_list<std::pair<const char *, Apply>> rows) {
        for (const auto &[name, apply] : rows)
            if (given(name))
                (target.*apply)(value(name));
    };

    if (given("project"))
        target.openProject(value("project"));
    for (const QString &file : values("open"))
        target.openData(file);
    // Runs after the whole "open" loop, so the styles are not paired with files: with two files
    // and two specs, both specs are applied after the second file.
    for (const QString &spec : values("symbolise"))
        target.symboliseLastLayer(spec);
    applyGiven(
        {{"tab", &OptionTarget::showRibbonTab}, {"uas", &OptionTarget::connectUas}, {"night", &OptionTarget::setNightMode}});
    if (given("legend"))
        target.showLegend(true);
    // Here the tool is only opened. "run-tool" passes true and comes much later, after the data,
    // the view and the panes.
    if (given("tool"))
        target.openTool(value("tool"), false);
    if (given("basemap"))
        target.setBasemapById(value("basemap"));
    for (const QString &file : values("terrain-archive"))
        target.openTerrainArchive(file);
    for (const QString &uri : values("tileset"))
        target.addTileset(uri, QString());
    if (given("map-archive"))
        target.openMapArchive(value("map-archive"));
    if (given("goto"))
        target.goToText(value("goto"));
    for (const QString &link : values("open-link"))
        target.openLink(link);
    for (const QString &argument : cl.positionalArguments()) {
        // The prefixes are matched in lower case only, the plugin suffix in either case. An
        // argument that matches none of them is ignored.
        if (argument.startsWith(QLatin1String("quorvale://")) || argument.startsWith(QLatin1String("https://")))
            target.openLink(argument);
        // The call is put off, so the argument is captured by copy, as the loop variable will be
        // gone by then. The target is captured by reference and must outlive the delay.
        if (argument.endsWith(QLatin1String(".veskplugin"), Qt::CaseInsensitive))
            target.later(500, [&target, argument] { target.installPluginFile(argument); });
    }
    // Comes after "goto" because the range is a distance from the place gone to. If only one of
    // the two is given, the other is passed as nullopt.
    if (given("range") || given("pitch"))
        target.setCameraRangePitch(optionalNumber(cl, QStringLiteral("range")), optionalNumber(cl, QStringLiteral("pitch")));
    for (const QString &key : values("overlay"))
        target.setOverlayByName(key, true);
    // Outside shot mode "server" is ignored here. The user name and password come from the
    // environment, and an unset variable gives an empty string.
    if (shotMode && given("server"))
        target.signInToServer(value("server"), qEnvironmentVariable("VESKGIS_SERVER_USER"),
                              qEnvironmentVariable("VESKGIS_SERVER_PASSWORD"),
                              given("server-trust") ? value("server-trust") : QString());
    applyGiven({{"panel", &OptionTarget::showPaneByName},
                {"viewshed", &OptionTarget::viewshedFromText},
                {"profile", &OptionTarget::profileFromText},
                {"measure", &OptionTarget::measureFromText},
                {"point-info", &OptionTarget::inspectText}});
    if (given("run-tool"))
        target.openTool(value("run-tool"), true);
    if (given("tak")) {
        const QString url = value("tak");
        // The word "vesk" is passed as a null string in place of an address. The comparison is
        // exact, so "VESK" would be passed on as an address.
        target.connectTak(url == QLatin1String("vesk") ? QString() : url);
    }
    if (given("download-area")) {
        // Must come before the download starts. Only the exact text "off" switches the addresses
        // off; other text switches them on, and without the option the target's setting is left
        // alone.
        if (given("download-addresses"))
            target.setDownloadAddresses(value("download-addresses") != QLatin1String("off"));
        // A null string tells the target that the option was not given.
        auto optionalText = [&](const char *name) { return given(name) ? value(name) : QString(); };
        const bool started =
            target.startDownloadArea(value("download-area"), optionalText("download-zoom"), optionalText("download-basemap"),
                                     optionalText("download-terrain"), optionalText("download-to"));
        // A download that fails to start is only logged; the receiver options below are still
        // carried out.
        if (!started)
            qWarning("the download did not start");
    }
    // A replay takes precedence: with both options given, the serial port is not opened.
    if (given("gnss-replay")) {
        target.replayNmea(value("gnss-replay"));
    } else if (given("gnss-port")) {
        bool ok = false;
        int baud = value("gnss-baud").toInt(&ok, 10);
        // Text that is no decimal number falls back to 0, the value that asks for the rate to be
        // found: "9600" gives 9600, "fast" gives 0, and so does leaving the option out.
        target.connectReceiver(value("gnss-port"), ok ? baud : 0);
    }
}

} // namespace vesk::app::shell
