// The globe's picture saved as a PNG or JPEG file, and the print layout.
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchContext.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include "app/globe/GlobeView.h"
#include "app/workbench/PrintLayout.h"

namespace vesk::app::workbench {

bool WorkbenchResults::writeImageFile(const QImage &image, const QString &path)
{
    // A null picture or an empty path is turned away before anything touches the disk.
    if (image.isNull() || path.isEmpty())
        return false;
    // The suffix alone picks the format: "map.PNG" gives "png", while "map" has no suffix and is
    // refused below. The test comes before the file is opened, so an unknown format leaves no
    // trace.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        return false;
    // The picture goes to a temporary file beside the target, which replaces
    // the target only when it is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        // Drops the partial data, so a file already at the path keeps its old content.
        file.cancelWriting();
        return false;
    }
    // The target is replaced only here, and a failure at this last step is reported as false too.
    return file.commit();
}

bool WorkbenchResults::saveMapImage(const QString &path)
{
    // Without a globe the picture is null, which writeImageFile refuses, so that case ends in the
    // same status message.
    const QImage image = m_globe ? m_globe->grabImage() : QImage();
    if (!writeImageFile(image, path)) {
        status(QStringLiteral("The map image could not be saved."));
        return false;
    }
    return true;
}

void WorkbenchResults::exportMapImage()
{
    const QString path = m_ctx.dialogs().saveFileName(m_dialogParent, QStringLiteral("Export Map Image"),
                                                      QDir::home().filePath(QStringLiteral("map.png")),
                                                      QStringLiteral("PNG image (*.png);;JPEG image (*.jpg)"));
    if (path.isEmpty())
        return;
    // saveMapImage has already reported a failure, so only success is announced here.
    if (saveMapImage(path))
        status(QStringLiteral("Saved the map to %1").arg(QDir::toNativeSeparators(path)));
}

void WorkbenchResults::printLayout()
{
    // The layout's own dialogs and file questions go through the workbench's dialogs, so whatever
    // answers for the workbench also answers for printing.
    PrintDialogHooks hooks;
    hooks.exec = [this](QDialog &dialog) { return m_ctx.dialogs().runDialog(dialog); };
    hooks.saveFileName = [this](QWidget *parent, const QString &caption, const QString &start, const QString &filter) {
        return m_ctx.dialogs().saveFileName(parent, caption, start, filter);
    };
    PrintLayoutDialog(
        m_dialogParent, m_globe, m_document, m_ctx.gisMap, [this](const QString &text) { status(text); }, hooks);
}

} // namespace vesk::app::workbench
