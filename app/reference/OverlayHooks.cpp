/*
 * Binds the overlays' function hooks to one workbench and one globe view, and works out where data
 * files lie on disk. The hooks hold plain pointers and forward each call as it comes, so every
 * read sees the view of that moment. Both file lookups try the executable's folder first and
 * differ in what they return when nothing is found there.
 */
#include "app/reference/OverlayHooks.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vesk::app::reference {

OverlayHooks hooksFor(workbench::GisWorkbench *workbench, globe::GlobeView *globe)
{
    OverlayHooks hooks;
    hooks.metresPerPixel = [globe] { return globe->metresPerPixel(); };
    // Latitude comes first here, while tile geometry in the overlays is longitude first.
    hooks.target = [globe] { return std::pair{globe->latitude(), globe->longitude()}; };
    hooks.groundBox = [globe] { return globe->groundBox(); };
    hooks.setLivePoints = [workbench](const QString &name, const std::vector<vesk::gis::document::LivePoint> &points, bool listed,
                                      double size, int labelSize,
                                      bool halo) { workbench->setLivePoints(name, points, listed, size, labelSize, halo); };
    hooks.setLiveLines = [workbench](const QString &name, const std::vector<vesk::gis::document::LiveLine> &lines,
                                     const QColor &colour, double width,
                                     bool listed) { workbench->setLiveLines(name, lines, colour, width, listed); };
    hooks.removeLiveLayer = [workbench](const QString &name) { workbench->removeLiveLayer(name); };
    return hooks;
}

QString shippedDataFile(const QString &name)
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/") + name);
    if (QFileInfo::exists(beside))
        return beside;
    const QString second = QDir(QStringLiteral(VESK_SECOND_DATA_DIR)).filePath(name);
    if (QFileInfo::exists(second))
        return second;
    // RangeArchive tests for this empty path and then opens no local file.
    return {};
}

QString builtDataFile(const QString &name)
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/") + name);
    if (QFileInfo::exists(beside))
        return beside;
    // Returned without a check, so the caller must cope with a file that is missing.
    return QDir(QStringLiteral(VESK_BUILD_DATA_DIR)).filePath(name);
}

} // namespace vesk::app::reference
