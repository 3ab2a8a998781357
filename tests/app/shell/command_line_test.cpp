// The command line: option vocabulary, value rules and the fixed order in
// which the options reach the main window.
#include "app/shell/CommandLine.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdlib>
#include <deque>

using vesk::app::shell::applyCommandLine;
using vesk::app::shell::optionalNumber;

using vesk::app::shell::CommandLine;
using vesk::app::shell::OptionTarget;

namespace {

// Writes every call as one line, in order; deferred calls run at once but
// are marked with their delay.
class RecordingTarget : public OptionTarget {
public:
    // Holds one line per call in the order received. Tests compare the complete list, so an extra
    // call fails just as a missing or misplaced one does.
    QStringList calls;
    bool downloadResult = true;

    // Text arguments are written unquoted and untouched, so blanks and empty values stay visible
    // in the expected lines.
    void openProject(const QString &f) override { calls << "openProject(" + f + ")"; }
    // Called once for each --open in the order given, b.gpx before a.kml in the first case, and
    // after the project even if --project comes later on the command line.
    void openData(const QString &f) override { calls << "openData(" + f + ")"; }
    void symboliseLastLayer(const QString &s) override { calls << "symbolise(" + s + ")"; }
    void showRibbonTab(const QString &n) override { calls << "tab(" + n + ")"; }
    void connectUas(const QString &l) override { calls << "uas(" + l + ")"; }
    void setNightMode(const QString &m) override { calls << "night(" + m + ")"; }
    // A bool is written as 1 or 0, here and in the other calls that take one.
    void showLegend(bool on) override { calls << QString("legend(%1)").arg(on); }
    // The flag separates --tool (0) from --run-tool (1). The two are applied at different points:
    // opening comes right after the legend, running only after the point inspection.
    void openTool(const QString &id, bool run) override { calls << QString("tool(%1,%2)").arg(id).arg(run); }
    // A single option given twice keeps its last value: topo followed by dark gives one call with
    // dark.
    void setBasemapById(const QString &id) override { calls << "basemap(" + id + ")"; }
    void openTerrainArchive(const QString &f) override { calls << "terrain(" + f + ")"; }
    bool addTileset(const QString &u, const QString &t) override
    {
        calls << "tileset(" + u + "," + t + ")";
        return true;
    }
    void openMapArchive(const QString &f) override { calls << "mapArchive(" + f + ")"; }
    void goToText(const QString &t) override { calls << "goto(" + t + ")"; }
    void openLink(const QString &l) override { calls << "link(" + l + ")"; }
    void installPluginFile(const QString &p) override { calls << "plugin(" + p + ")"; }
    // A dash marks a value that is absent, which keeps it apart from 0. QString::number writes six
    // significant digits by default, so 5000 is recorded exactly but 1234567 would read
    // 1.23457e+06; expected lines should use short numbers.
    void setCameraRangePitch(std::optional<double> r, std::optional<double> p) override
    {
        calls << QString("camera(%1,%2)").arg(r ? QString::number(*r) : QString("-"), p ? QString::number(*p) : QString("-"));
    }
    void setOverlayByName(const QString &k, bool on) override { calls << QString("overlay(%1,%2)").arg(k).arg(on); }
    // Writes all four values even when they are empty, so three commas in a row show that no user,
    // password or trust value was passed.
    void signInToServer(const QString &a, const QString &u, const QString &p, const QString &f) override
    {
        calls << "server(" + a + "," + u + "," + p + "," + f + ")";
    }
    void showPaneByName(const QString &n) override { calls << "pane(" + n + ")"; }
    void viewshedFromText(const QString &t) override { calls << "viewshed(" + t + ")"; }
    void profileFromText(const QString &t) override { calls << "profile(" + t + ")"; }
    void measureFromText(const QString &t) override { calls << "measure(" + t + ")"; }
    void inspectText(const QString &t) override { calls << "inspect(" + t + ")"; }
    // Exactly "vesk" arrives here as empty text, which stands for the own relay. Any other
    // spelling, such as VESK or Vesk, is passed on as an address.
    void connectTak(const QString &u) override { calls << "tak(" + u + ")"; }
    // Only the exact text "off" gives 0; "OFF" and "yes" both give 1. The call comes before the
    // download starts, and it is left out when the option or the area is not given.
    void setDownloadAddresses(bool on) override { calls << QString("addresses(%1)").arg(on); }
    // Bars separate the five values because an area such as 1,2,3,4 contains commas itself.
    // Options not given leave their places empty, hence 1,2,3,4 followed by four bars.
    bool startDownloadArea(const QString &b, const QString &z, const QString &m, const QString &t, const QString &f) override
    {
        calls << "download(" + b + "|" + z + "|" + m + "|" + t + "|" + f + ")";
        return downloadResult;
    }
    void replayNmea(const QString &f) override { calls << "replay(" + f + ")"; }
    // Reached only when no replay file is given, since --gnss-replay wins over --gnss-port. A baud
    // text that is no integer arrives as 0, so "fast" gives receiver(COM3,0).
    void connectReceiver(const QString &p, int b) override { calls << QString("receiver(%1,%2)").arg(p).arg(b); }
    // Runs the call at once, so the test needs no event loop, and the delay line lands directly
    // before the work it delays. A plugin file gives later(500) and then plugin(...).
    void later(int ms, std::function<void()> call) override
    {
        calls << QString("later(%1)").arg(ms);
        call();
    }
};

// Parses the arguments, applies them to a fresh recorder and returns its calls. The program name
// is put in front because parsing expects it as the first entry. A parse failure is reported with
// EXPECT, since gtest's ASSERT cannot be used in a function returning a value.
QStringList applied(const QStringList &args, bool shot = false)
{
    CommandLine cl;
    QStringList full = QStringList{"VESKGIS"} + args;
    EXPECT_TRUE(cl.parse(full)) << cl.errorText().toStdString();
    RecordingTarget target;
    applyCommandLine(cl, target, shot);
    return target.calls;
}

// One row of the table. The name becomes part of the gtest name, so it must be unique and use only
// letters, digits and underscores. The shot flag is handed to applyCommandLine separately and does
// not come from the arguments.
struct ApplyCase {
    const char *name;
    QStringList args;
    bool shot;
    QStringList expected;
};

class ApplyOrder : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyOrder, CallsTheWindowInTheFixedOrder)
{
    const ApplyCase &c = GetParam();
    EXPECT_EQ(applied(c.args, c.shot), c.expected);
}

// Each row pairs arguments with the complete list of calls they must cause. An empty list means
// the options have no effect alone, such as a baud rate without a port or download settings
// without an area. The full_order row passes its options in a jumbled order and fixes the whole
// sequence; a new option that calls the window belongs there too. A range that is not a number is
// dropped while the pitch beside it still applies, giving camera(-,-90).
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyOrder,
    ::testing::Values(
        ApplyCase{"ordered_regardless_of_argument_order",
                  {"--symbolise", "single", "--open", "b.gpx", "--project", "p.veskproj", "--open", "a.kml"},
                  false,
                  {"openProject(p.veskproj)", "openData(b.gpx)", "openData(a.kml)", "symbolise(single)"}},
        ApplyCase{"last_value_wins_for_single_options", {"--basemap", "topo", "--basemap", "dark"}, false, {"basemap(dark)"}},
        ApplyCase{"repeatable_overlays_in_order",
                  {"--overlay", "graticule", "--overlay", "trees"},
                  false,
                  {"overlay(graticule,1)", "overlay(trees,1)"}},
        ApplyCase{"open_link_is_a_list",
                  {"--open-link", "quorvale://a", "--open-link", "quorvale://b"},
                  false,
                  {"link(quorvale://a)", "link(quorvale://b)"}},
        ApplyCase{"range_not_a_number_applies_only_pitch", {"--range", "abc", "--pitch", "-90"}, false, {"camera(-,-90)"}},
        ApplyCase{"range_alone", {"--range", "5000"}, false, {"camera(5000,-)"}},
        ApplyCase{"tak_vesk_is_own_relay", {"--tak", "vesk"}, false, {"tak()"}},
        ApplyCase{"tak_other_case_is_an_address", {"--tak", "VESK"}, false, {"tak(VESK)"}},
        ApplyCase{"tak_capital_is_an_address", {"--tak", "Vesk"}, false, {"tak(Vesk)"}},
        ApplyCase{"positional_link_same_as_open_link",
                  {"quorvale://p?lat=1&lon=2", "--open-link", "quorvale://p?lat=1&lon=2"},
                  false,
                  {"link(quorvale://p?lat=1&lon=2)", "link(quorvale://p?lat=1&lon=2)"}},
        ApplyCase{"download_addresses_on",
                  {"--download-area", "1,2,3,4", "--download-addresses", "on"},
                  false,
                  {"addresses(1)", "download(1,2,3,4||||)"}},
        ApplyCase{"download_before_receiver",
                  {"--download-area", "bad", "--gnss-replay", "r.nmea"},
                  false,
                  {"download(bad||||)", "replay(r.nmea)"}},
        ApplyCase{"values_are_not_trimmed",
                  {"--basemap", " topo ", "--panel", "server:users"},
                  false,
                  {"basemap( topo )", "pane(server:users)"}},
        ApplyCase{"server_without_shot_does_nothing", {"--server", "https://s", "--server-trust", "AB"}, false, {}},
        ApplyCase{"download_addresses_upper_off_is_on",
                  {"--download-area", "1,2,3,4", "--download-addresses", "OFF"},
                  false,
                  {"addresses(1)", "download(1,2,3,4||||)"}},
        ApplyCase{"download_addresses_off",
                  {"--download-area", "1,2,3,4", "--download-addresses", "off"},
                  false,
                  {"addresses(0)", "download(1,2,3,4||||)"}},
        ApplyCase{"download_addresses_yes_is_on",
                  {"--download-area", "1,2,3,4", "--download-addresses", "yes"},
                  false,
                  {"addresses(1)", "download(1,2,3,4||||)"}},
        ApplyCase{
            "download_options_without_area_do_nothing", {"--download-addresses", "off", "--download-zoom", "0-13"}, false, {}},
        ApplyCase{"download_all_values",
                  {"--download-area", "1,2,3,4", "--download-zoom", "0-13", "--download-basemap", "none", "--download-terrain",
                   "off", "--download-to", "/tmp/x"},
                  false,
                  {"download(1,2,3,4|0-13|none|off|/tmp/x)"}},
        ApplyCase{
            "replay_wins_over_port", {"--gnss-port", "/dev/ttyUSB0", "--gnss-replay", "log.nmea"}, false, {"replay(log.nmea)"}},
        ApplyCase{"baud_text_no_integer_is_zero", {"--gnss-port", "COM3", "--gnss-baud", "fast"}, false, {"receiver(COM3,0)"}},
        ApplyCase{"baud_integer", {"--gnss-port", "COM3", "--gnss-baud", "4800"}, false, {"receiver(COM3,4800)"}},
        ApplyCase{"baud_without_port_does_nothing", {"--gnss-baud", "4800"}, false, {}},
        ApplyCase{"positional_https_plugin_in_capitals",
                  {"https://example.org/A.VESKPLUGIN"},
                  false,
                  {"link(https://example.org/A.VESKPLUGIN)", "later(500)", "plugin(https://example.org/A.VESKPLUGIN)"}},
        ApplyCase{"positional_upper_scheme_is_not_a_link", {"QUORVALE://x"}, false, {}},
        ApplyCase{"positional_local_plugin", {"/tmp/p.veskplugin"}, false, {"later(500)", "plugin(/tmp/p.veskplugin)"}},
        ApplyCase{"positional_other_ignored", {"notes.txt"}, false, {}},
        ApplyCase{"legend_switch_and_tools",
                  {"--legend", "--run-tool", "buffer", "--tool", "clip"},
                  false,
                  {"legend(1)", "tool(clip,0)", "tool(buffer,1)"}},
        ApplyCase{"equals_form", {"--goto=12T 514739 4949332"}, false, {"goto(12T 514739 4949332)"}},
        ApplyCase{"full_order",
                  {"--gnss-replay",
                   "r",
                   "--download-area",
                   "b",
                   "--tak",
                   "t",
                   "--run-tool",
                   "rt",
                   "--point-info",
                   "pi",
                   "--measure",
                   "m",
                   "--profile",
                   "pr",
                   "--viewshed",
                   "v",
                   "--panel",
                   "p",
                   "--overlay",
                   "o",
                   "--pitch",
                   "-45",
                   "quorvale://pos",
                   "--open-link",
                   "quorvale://l",
                   "--goto",
                   "g",
                   "--map-archive",
                   "ma",
                   "--tileset",
                   "ts",
                   "--terrain-archive",
                   "ta",
                   "--basemap",
                   "bm",
                   "--tool",
                   "tl",
                   "--legend",
                   "--night",
                   "red",
                   "--uas",
                   "udp",
                   "--tab",
                   "map",
                   "--symbolise",
                   "single",
                   "--open",
                   "o.gpx",
                   "--project",
                   "p.veskproj"},
                  false,
                  {"openProject(p.veskproj)",
                   "openData(o.gpx)",
                   "symbolise(single)",
                   "tab(map)",
                   "uas(udp)",
                   "night(red)",
                   "legend(1)",
                   "tool(tl,0)",
                   "basemap(bm)",
                   "terrain(ta)",
                   "tileset(ts,)",
                   "mapArchive(ma)",
                   "goto(g)",
                   "link(quorvale://l)",
                   "link(quorvale://pos)",
                   "camera(-,-45)",
                   "overlay(o,1)",
                   "pane(p)",
                   "viewshed(v)",
                   "profile(pr)",
                   "measure(m)",
                   "inspect(pi)",
                   "tool(rt,1)",
                   "tak(t)",
                   "download(b||||)",
                   "replay(r)"}}),
    [](const ::testing::TestParamInfo<ApplyCase> &info) { return std::string(info.param.name); });

// The user and password come from the environment, not from options, and sign-in happens only with
// the shot flag set; the table above covers the case without it.
TEST(CommandLineServer, ShotSignsInWithEnvironmentCredentials)
{
    // Cleared first, so that values inherited from the developer's shell cannot change the first
    // expectation.
    unsetenv("VESKGIS_SERVER_USER");
    unsetenv("VESKGIS_SERVER_PASSWORD");
    EXPECT_EQ(applied({"--shot", "a.png", "--server", "https://tak.example"}, true),
              QStringList{"server(https://tak.example,,,)"});
    // The last argument 1 makes setenv replace an existing value. The second run sees the new
    // values, so they are read again each time the options are applied.
    setenv("VESKGIS_SERVER_USER", "ann", 1);
    setenv("VESKGIS_SERVER_PASSWORD", "s3cret", 1);
    EXPECT_EQ(applied({"--shot", "a.png", "--server", "https://tak.example", "--server-trust", "AB:CD"}, true),
              QStringList{"server(https://tak.example,ann,s3cret,AB:CD)"});
    // Environment changes last as long as the process, so they are removed to keep them from
    // reaching tests that run later in it.
    unsetenv("VESKGIS_SERVER_USER");
    unsetenv("VESKGIS_SERVER_PASSWORD");
}

TEST(CommandLineParse, ErrorsAreRefused)
{
    struct Bad {
        QStringList args;
    };
    const Bad cases[] = {
        {{"--legend=on"}},      // a switch takes no value
        {{"--shot"}},           // a value is missing
        {{"--no-such-option"}}, // unknown
        {{"--open"}},           // value missing at the end
    };
    for (const auto &c : cases) {
        // A new parser for each case keeps an error text from one case from standing in for the
        // next.
        CommandLine cl;
        EXPECT_FALSE(cl.parse(QStringList{"VESKGIS"} + c.args)) << c.args.join(' ').toStdString();
        EXPECT_FALSE(cl.errorText().isEmpty());
    }
}

TEST(CommandLineParse, VocabularyMatchesTheHelpListing)
{
    CommandLine cl;
    // The order matters: the option list is compared as a whole, and the help text is checked
    // against the same sequence. A new option has to be added here at the place it has in the
    // table.
    const QStringList expected = {"address-at",
                                  "symbolise",
                                  "open",
                                  "project",
                                  "tab",
                                  "tool",
                                  "run-tool",
                                  "panel",
                                  "server",
                                  "server-trust",
                                  "goto",
                                  "range",
                                  "pitch",
                                  "overlay",
                                  "viewshed",
                                  "profile",
                                  "measure",
                                  "point-info",
                                  "download-area",
                                  "tak",
                                  "download-zoom",
                                  "download-basemap",
                                  "download-terrain",
                                  "download-addresses",
                                  "download-to",
                                  "map-archive",
                                  "terrain-archive",
                                  "tileset",
                                  "gnss-replay",
                                  "gnss-port",
                                  "gnss-baud",
                                  "shot",
                                  "uas",
                                  "shot-size",
                                  "print",
                                  "night",
                                  "legend",
                                  "shot-delay",
                                  "basemap",
                                  "open-link"};
    QStringList names;
    for (const auto &option : cl.options()) {
        // One name per option means there are no short forms or aliases, and it makes taking the
        // first name below complete.
        ASSERT_EQ(option.names().size(), 1);
        names << option.names().first();
    }
    EXPECT_EQ(names, expected);
    // Defaults are kept as text. The baud default "0" is the same value that a text which is no
    // integer ends up as.
    EXPECT_EQ(cl.option("gnss-baud").defaultValues(), QStringList{"0"});
    EXPECT_EQ(cl.option("shot-size").defaultValues(), QStringList{"1600x900"});
    EXPECT_EQ(cl.option("shot-delay").defaultValues(), QStringList{"1200"});
    // An empty value name marks a switch, which is why --legend=on is refused in the test above.
    EXPECT_TRUE(cl.option("legend").valueName().isEmpty());
    EXPECT_EQ(cl.option("download-addresses").valueName(), "on|off");
    EXPECT_EQ(cl.option("measure").valueName(), "tool; points");
    EXPECT_EQ(cl.option("tak").description(), "Connect to a TAK server's relay, or to the QUORVALE one when given \"vesk\".");
    // The help text lists the options in table order.
    ASSERT_TRUE(cl.parse({"VESKGIS"}));
    const QString help = cl.helpText();
    EXPECT_TRUE(help.contains("VESK Dididovevov"));
    // Starts below the first valid index, so that a match at position 0 would still count as
    // later.
    qsizetype last = -1;
    for (const QString &name : expected) {
        // The name must be followed by a blank or a line end. Otherwise --open could match inside
        // --open-link, or --server inside --server-trust, and the order check would use the wrong
        // position.
        const qsizetype at =
            help.indexOf("--" + name + " ") >= 0 ? help.indexOf("--" + name + " ") : help.indexOf("--" + name + "\n");
        // A name that is not found gives -1, which is never greater than last, so this one check
        // catches both a missing option and one out of order.
        ASSERT_GT(at, last) << name.toStdString();
        last = at;
    }
}

TEST(CommandLineParse, OptionalNumberNeedsTheWholeText)
{
    struct Case {
        const char *text;
        std::optional<double> expected;
    };
    // Signs, fractions and exponents are accepted, so 1e3 gives 1000. Trailing letters spoil the
    // whole value instead of yielding 12, and a comma is not taken as a decimal point.
    const Case cases[] = {{"5000", 5000.0},   {"-90", -90.0},        {"1e3", 1000.0}, {"12abc", std::nullopt},
                          {"", std::nullopt}, {"1,5", std::nullopt}, {"0.5", 0.5}};
    for (const auto &c : cases) {
        CommandLine cl;
        // The form with an equals sign keeps option and value in one argument, which lets the
        // empty text be passed as a value too.
        ASSERT_TRUE(cl.parse({"VESKGIS", QString("--range=") + c.text}));
        EXPECT_EQ(optionalNumber(cl, "range"), c.expected) << c.text;
    }
    // An option that was not given looks the same as one with an unusable number, so callers
    // cannot tell the two apart from this result.
    CommandLine none;
    ASSERT_TRUE(none.parse({"VESKGIS"}));
    EXPECT_EQ(optionalNumber(none, "range"), std::nullopt);
}

} // namespace
