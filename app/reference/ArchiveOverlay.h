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
    // How long after the view settles the overlay is drawn again.
    static constexpr int kRefreshDelayMs = 350;

    // Over the caller's hooks and archive (the overlays inherit it; tests
    // make them so).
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
