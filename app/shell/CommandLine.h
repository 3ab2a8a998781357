#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QCoreApplication;

namespace vesk::app::shell {

// The program's command line: the standard help and version options, the 40
// named options in the order of the help listing, and the positional "link".
class CommandLine {
public:
    CommandLine();

    // Reads the arguments; reports errors, help and version and ends the
    // process as the parser does (exit 1 for an error, 0 for help and version).
    void process(const QCoreApplication &app);
    // Reads the arguments without ending the process; false on a parse error.
    bool parse(const QStringList &arguments);
    QString errorText() const { return m_parser.errorText(); }
    QString helpText() const { return m_parser.helpText(); }

    bool isSet(const QString &name) const;
    QString value(const QString &name) const;      // last value given, or the default
    QStringList values(const QString &name) const; // every value, in command-line order
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }
    const QCommandLineOption &option(const QString &name) const;
    const std::vector<QCommandLineOption> &options() const { return m_options; }
    const QCommandLineParser &parser() const { return m_parser; }

private:
    QCommandLineParser m_parser;
    std::vector<QCommandLineOption> m_options;
};

// The option's value as a number when it was given and its whole text reads as one.
std::optional<double> optionalNumber(const CommandLine &commandLine, const QString &name);

// What the options are applied to: the main window's operations.
class OptionTarget {
public:
    virtual ~OptionTarget() = default;
    virtual void openProject(const QString &file) = 0;
    virtual void openData(const QString &file) = 0;
    virtual void symboliseLastLayer(const QString &spec) = 0;
    virtual void showRibbonTab(const QString &name) = 0;
    virtual void connectUas(const QString &link) = 0;
    virtual void setNightMode(const QString &mode) = 0;
    virtual void showLegend(bool on) = 0;
    virtual void openTool(const QString &id, bool run) = 0;
    virtual void setBasemapById(const QString &id) = 0;
    virtual void openTerrainArchive(const QString &file) = 0;
    virtual bool addTileset(const QString &uri, const QString &accessToken) = 0;
    virtual void openMapArchive(const QString &file) = 0;
    virtual void goToText(const QString &text) = 0;
    virtual void openLink(const QString &link) = 0;
    virtual void installPluginFile(const QString &path) = 0;
    virtual void setCameraRangePitch(std::optional<double> range, std::optional<double> pitch) = 0;
    virtual void setOverlayByName(const QString &key, bool on) = 0;
    virtual void signInToServer(const QString &address, const QString &user, const QString &password,
                                const QString &fingerprint) = 0;
    virtual void showPaneByName(const QString &name) = 0;
    virtual void viewshedFromText(const QString &text) = 0;
    virtual void profileFromText(const QString &points) = 0;
    virtual void measureFromText(const QString &text) = 0;
    virtual void inspectText(const QString &text) = 0;
    virtual void connectTak(const QString &url) = 0;
    virtual void setDownloadAddresses(bool on) = 0;
    virtual bool startDownloadArea(const QString &box, const QString &zoomRange, const QString &basemap, const QString &terrain,
                                   const QString &folder) = 0;
    virtual void replayNmea(const QString &file) = 0;
    virtual void connectReceiver(const QString &port, int baud) = 0;
    // Runs `call` once, `ms` milliseconds from now, on the GUI thread.
    virtual void later(int ms, std::function<void()> call) = 0;
};

// Applies the given options to the target in the program's fixed order.
// `shotMode` is whether picture mode is on (the server sign-in acts only then).
void applyCommandLine(const CommandLine &commandLine, OptionTarget &target, bool shotMode);

} // namespace vesk::app::shell
