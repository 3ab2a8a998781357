// The window's side of the status bar (its owner in owners/StatusBarOwner),
// the basemap's menu row and caption when the globe changes basemap, and the
// search box's submit and flash.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/GlobeCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/ReceiverWiring.h"

#include "app/globe/GlobeView.h"
#include "app/kit/CommandBar.h"
#include "app/kit/LayersPanel.h"
#include "app/workbench/GisWorkbench.h"
#include "geo/CoordinateParser.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QStyle>
#include <QTimer>

namespace vesk::app::mainwindow {

// Sets up the status bar, passes basemap changes on to the menu, status bar and layers panel, and
// sorts search text into coordinates and place names. The bar needs the log view and command bar
// widgets, so buildShell must run first, and onBasemapChanged needs the bar's owner in turn.
void MainWindow::buildStatusBar()
{
    StatusBarParts parts;
    parts.bar = statusBar();
    parts.globe = m_globe;
    parts.logView = m_shell.logView;
    parts.clock = m_clock;
    parts.trailing = {m_shell.commandBar->connectedButton(), m_shell.commandBar->clockLabel()};
    // Looked up on each call, so a changed shortcut shows; without the action the text is empty.
    parts.offlineMapKeys = [this] {
        const QAction *open = action(QString::fromUtf8("Open &Offline Map\u2026"));
        return open ? open->shortcut().toString(QKeySequence::NativeText) : QString();
    };
    parts.earlyLines = m_earlyLines.take();
    m_status = new StatusBarOwner(std::move(parts), this);
    m_receiver->setStatusLabel(m_status->receiverLabel());
}

void MainWindow::onBasemapChanged(const QString &id)
{
    for (QAction *choice : m_menus.basemapGroup->actions())
        if (choice->data().toString() == id) {
            choice->setChecked(true);
            break;
        }
    // A statement of its own, so showBasemap has run before basemapName is read.
    const QString detail = m_status->showBasemap(id);
    m_shell.layersPanel->setBasemapCaption(m_status->basemapName(), detail);
}

void MainWindow::onSearchSubmitted(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Text over 256 characters is never parsed and goes to the place search. A coordinate that
    // parses but cannot be reached flashes the field instead of being searched as a name.
    if (trimmed.size() <= 256 && geo::parseCoordinate(trimmed.toStdString())) {
        if (m_globeCommands->goToText(text))
            m_globe->setFocus(Qt::OtherFocusReason);
        else
            flagSearch();
        return;
    }
    // Any other text is a place name; the focus stays in the field.
    if (m_workbench)
        m_workbench->searchPlaces(trimmed, m_shell.searchEdit);
}

// Qt does not restyle a widget when a dynamic property changes, hence unpolish and polish. The
// field is the timer's context, so the callback is dropped if the field is destroyed.
void MainWindow::flagSearch()
{
    const auto polish = [this](bool invalid) {
        m_shell.searchEdit->setProperty("invalid", invalid);
        m_shell.searchEdit->style()->unpolish(m_shell.searchEdit);
        m_shell.searchEdit->style()->polish(m_shell.searchEdit);
    };
    polish(true);
    QTimer::singleShot(900, m_shell.searchEdit, [polish] { polish(false); });
}

} // namespace vesk::app::mainwindow
