#include "app/reference/ArchiveOverlay.h"

#include <QDir>

namespace vesk::app::reference {
namespace {

// How long after the view settles an archive overlay is drawn again.
constexpr int kRefreshDelayMs = 350;

} // namespace

ArchiveOverlay::ArchiveOverlay(OverlayHooks hooks, const QString &archivePath, QObject *parent)
    : ReferenceOverlay(std::move(hooks), kRefreshDelayMs, parent), m_archivePath(archivePath)
{
    m_archive.open(m_archivePath);
}

bool ArchiveOverlay::archiveInstalled(const QString &what)
{
    if (m_archive.isValid())
        return true;
    sayOnce(QStringLiteral("%1 are not installed: %2 is missing.").arg(what, QDir::toNativeSeparators(m_archivePath)));
    return false;
}

} // namespace vesk::app::reference
