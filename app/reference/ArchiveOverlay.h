#pragma once

// A reference overlay drawn from one local tile archive, opened when the
// overlay is made. Used on the GUI thread only.

#include "app/reference/OverlayArchive.h"
#include "app/reference/ReferenceOverlay.h"

#include <QString>

namespace vesk::app::reference {

class ArchiveOverlay : public ReferenceOverlay {
    Q_OBJECT
public:
    // Over the caller's hooks and archive (the overlays inherit it; tests
    // make them so). The overlay is drawn again 350 ms after the view
    // settles.
    ArchiveOverlay(OverlayHooks hooks, const QString &archivePath, QObject *parent);

    OverlayArchive &archive() { return m_archive; }

protected:
    // The archive opened. When it did not, says once "<what> are not
    // installed: <file> is missing."
    bool archiveInstalled(const QString &what);

    OverlayArchive m_archive;

private:
    QString m_archivePath;
};

} // namespace vesk::app::reference
