// The basemap menu, the settings menu and the application menu.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "app/kit/Ribbon.h"
#include "app/shell/ErrorReporter.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchStyling.h"
#include "app/maps/MapKeyDialogs.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/catalogue/MapServiceUrls.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QMenu>
#include <QWidgetAction>

#include <map>

namespace vesk::app::mainwindow {

// Adds one checkable basemap row and returns its action. A null menu means the main basemap menu.
// The menu and the action group must exist already, and the caller sets basemapIconName
// beforehand, since a row without its own thumbnail takes that icon unless it is an offline map.
QAction *MainWindow::addBasemapChoice(const QString &id, const QString &title, QMenu *menu)
{
    const bool archive = id.startsWith(QLatin1String("archive:")) || id == globe::GlobeView::worldOverviewId();
    // The heading is made with the first offline row and its pointer is kept, so later archives do
    // not add a second one. Rows are appended, so offline rows sit under it only while nothing
    // else is added to the main menu after them.
    if (archive && !m_menus.offlineHeading)
        m_menus.offlineHeading = addMenuHeading(m_menus.basemapMenu, tr("Offline"));
    QMenu *target = menu ? menu : m_menus.basemapMenu;
    QAction *choice = target->addAction(title);
    // replace() changes the string in place, so it works on a copy and the id stays intact for the
    // action and the globe. Colons become underscores: "archive:abc" looks for
    // ":/ui/basemaps/archive_abc.png".
    const QString thumbnail = QStringLiteral(":/ui/basemaps/%1.png").arg(QString(id).replace(QLatin1Char(':'), QLatin1Char('_')));
    if (QFile::exists(thumbnail))
        choice->setIcon(QIcon(thumbnail));
    else
        choice->setIcon(vesk::ui::kit::themedIcon(archive ? QStringLiteral("download_for_offline") : m_menus.basemapIconName));
    choice->setCheckable(true);
    choice->setData(id);
    // Joining the exclusive group before the check mark is set lets the group clear the mark on
    // the previous row.
    m_menus.basemapGroup->addAction(choice);
    choice->setChecked(id == m_globe->basemapId());
    // triggered fires when the user picks the row, not on setChecked(), so marking the current
    // basemap above does not set it again. With the globe as context, the connection ends when the
    // globe is destroyed.
    connect(choice, &QAction::triggered, m_globe, [this, id] { m_globe->setBasemap(id); });
    return choice;
}

// Fills the menu from top to bottom: vector styles, keyless catalogue entries by category, one
// submenu for each provider that needs a key, then the offline maps. The offline part has to stay
// last because archives opened later are appended to the end of the menu.
void MainWindow::buildBasemapMenu()
{
    m_menus.basemapMenu = new QMenu(tr("&Basemap"), this);
    m_menus.basemapGroup = new QActionGroup(this);
    m_menus.basemapGroup->setExclusive(true);

    // The map is ordered by category number, which sets the order of the sections; inside a
    // section the rows keep catalogue order. It holds pointers into the catalogue, so the specs
    // must stay in place until the rows are added.
    std::map<int, std::pair<QString, std::vector<const vesk::map::overlays::BasemapSpec *>>> categories;
    for (const vesk::map::overlays::BasemapSpec &spec : vesk::map::overlays::basemapCatalog()) {
        if (spec.needsKey()) // listed under their provider below
            continue;
        // The first spec of a category creates its entry, so a category whose specs all need a key
        // gets no heading here.
        auto &entry = categories[spec.category];
        entry.first = QString::fromUtf8(vesk::map::overlays::basemapCategoryName(spec.category));
        entry.second.push_back(&spec);
    }
    // The built-in vector styles first, then the catalogue by category.
    const std::vector<std::pair<QString, QString>> vectors = globe::GlobeView::vectorBasemaps();
    if (!vectors.empty()) {
        addMenuHeading(m_menus.basemapMenu, tr("Vector"));
        // Set before the rows are added, because addBasemapChoice() reads the icon name while it
        // builds each row.
        m_menus.basemapIconName = QStringLiteral("layers");
        for (const auto &[id, title] : vectors)
            addBasemapChoice(id, title, nullptr);
    }
    for (const auto &[category, entry] : categories) {
        addMenuHeading(m_menus.basemapMenu, entry.first);
        // The icon is picked by parts of the lower-cased category name, and the first match wins:
        // a name with both "imag" and "topo" gets satellite_alt. A name that matches nothing gets
        // the plain map icon, so a renamed category may change its icon.
        const QString name = entry.first.toLower();
        if (name.contains(QLatin1String("imag")))
            m_menus.basemapIconName = QStringLiteral("satellite_alt");
        else if (name.contains(QLatin1String("topo")))
            m_menus.basemapIconName = QStringLiteral("landscape");
        else if (name.contains(QLatin1String("aero")))
            m_menus.basemapIconName = QStringLiteral("air");
        else if (name.contains(QLatin1String("water")) || name.contains(QLatin1String("naut")) ||
                 name.contains(QLatin1String("marine")))
            m_menus.basemapIconName = QStringLiteral("waves");
        else
            m_menus.basemapIconName = QStringLiteral("map");
        for (const vesk::map::overlays::BasemapSpec *spec : entry.second)
            addBasemapChoice(QString::fromStdString(spec->id), QString::fromStdString(spec->title), nullptr);
    }

    // Providers that need the user's own key: their entries, and the way to give it.
    addMenuHeading(m_menus.basemapMenu, tr("With Your Own Key"));
    for (const vesk::map::overlays::ProviderKeyHelp &help : vesk::map::overlays::providerKeyHelp()) {
        const QString provider = QString::fromStdString(help.provider);
        const QString name = QString::fromStdString(help.name);
        QMenu *submenu = m_menus.basemapMenu->addMenu(vesk::ui::kit::themedIcon(QStringLiteral("key")), name);
        // These are the specs the catalogue loop skipped. Their rows sit in a submenu but join the
        // same exclusive group, so one check mark is shared by the main menu and the submenus.
        for (const vesk::map::overlays::BasemapSpec *spec : vesk::map::overlays::basemapsForProvider(help.provider)) {
            // The icon follows the category number here, spec by spec, because one provider's
            // submenu can mix categories.
            m_menus.basemapIconName = spec->category == 1   ? QStringLiteral("satellite_alt")
                                      : spec->category == 0 ? QStringLiteral("landscape")
                                                            : QStringLiteral("map");
            addBasemapChoice(QString::fromStdString(spec->id), QString::fromStdString(spec->title), submenu);
        }
        submenu->addSeparator();
        // The two-argument arg() fills both places in one pass, so a percent mark inside the
        // provider's name is not taken for a second placeholder.
        QAction *ask = submenu->addAction(vesk::ui::kit::themedIcon(QStringLiteral("key")),
                                          tr("%1 %2…").arg(name, QString::fromStdString(help.keyName)));
        // The provider is captured by value, as the loop's variable is gone by the time the user
        // clicks.
        connect(ask, &QAction::triggered, this, [this, provider] { maps::askMapKey(*m_mapKeys, provider, this); });
    }
    QAction *keys = m_menus.basemapMenu->addAction(vesk::ui::kit::themedIcon(QStringLiteral("key")), tr("Map Provider Keys…"));
    connect(keys, &QAction::triggered, this, [this] { maps::manageMapKeys(*m_mapKeys, this); });
    // The world overview the build ships heads the offline maps.
    if (!globe::GlobeView::worldOverviewPath().isEmpty())
        addBasemapChoice(globe::GlobeView::worldOverviewId(), globe::GlobeView::worldOverviewTitle(), nullptr);
}

// Gathers actions that are made elsewhere, so the unit, colour, layout and ribbon actions must
// exist before this runs. Only the error report switch is created here. buildAppMenu() adds the
// finished menu as a submenu and so has to come later.
void MainWindow::buildSettingsMenu()
{
    m_menus.settingsMenu = new QMenu(tr("&Settings"), this);
    addMenuHeading(m_menus.settingsMenu, tr("Units"));
    // A menu row shows an action's icon in place of its check mark: here
    // the check mark tells which units are chosen.
    for (QAction *unit : {m_menus.imperialAction, m_menus.metricAction}) {
        // This is a property of the action itself, so the icon is hidden in any other menu that
        // shows the same action too.
        unit->setIconVisibleInMenu(false);
        m_menus.settingsMenu->addAction(unit);
    }
    // The same action as the View ribbon's button: a change in either shows in both.
    addMenuHeading(m_menus.settingsMenu, tr("Display"));
    m_menus.settingsMenu->addAction(m_menus.colourBlindAction);
    m_menus.settingsMenu->addSeparator();
    auto *errorReports = new QAction(tr("Send &Error Reports"), m_menus.settingsMenu);
    errorReports->setCheckable(true);
    // The stored choice is applied before the connection is made. toggled, unlike triggered, also
    // fires on setChecked(), so the other order would write the setting back during start-up.
    errorReports->setChecked(shell::autoErrorReportsEnabled());
    errorReports->setStatusTip(tr("Send crashes and errors to the developers automatically, with the app and system version"));
    connect(errorReports, &QAction::toggled, this, [](bool on) { shell::setAutoErrorReports(on); });
    m_menus.settingsMenu->addAction(errorReports);
    m_menus.settingsMenu->addAction(m_menus.resetLayoutAction);
    m_menus.settingsMenu->addAction(m_menus.collapseRibbonAction);
}

// Puts together the application menu, mostly from shared actions looked up by their translated
// text. The texts listed here must match those the actions were made with, including the ampersand
// and the ellipsis. An entry for which action() gives null is left out without a message, which is
// how an optional feature drops its row.
QMenu *MainWindow::buildAppMenu()
{
    m_menus.appMenu = new QMenu(this);
    // Project and data: the workbench's entries.
    m_workbench->parts().styling->fillApplicationMenu(m_menus.appMenu);
    // Map sources (the download area only where the build has it).
    for (const char *text : {"Open &Offline Map…", "Open &Terrain Archive…", "&Download Area…", "Add &3D Tiles…"})
        if (QAction *entry = action(tr(text)))
            m_menus.appMenu->addAction(entry);
    m_menus.appMenu->addSeparator();
    // Made here with makeAction() and not looked up like its neighbours, so this method should run
    // once for a window.
    QAction *account = makeAction(tr("&Account…"));
    account->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("account_circle")));
    connect(account, &QAction::triggered, this, [this] { showAccountWindow(); });
    m_menus.appMenu->addAction(account);
    // The settings menu must have been built by now; it is the same menu object, not a copy.
    m_menus.appMenu->addMenu(m_menus.settingsMenu);
    m_menus.appMenu->addSeparator();
    for (const char *text :
         {"&Plugins…", "&Documentation", "&Keyboard Shortcuts", "Send &Feedback…", "&About VESK Dididovevov", "E&xit"})
        if (QAction *entry = action(tr(text)))
            m_menus.appMenu->addAction(entry);
    return m_menus.appMenu;
}

} // namespace vesk::app::mainwindow
