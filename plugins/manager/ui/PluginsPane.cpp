/*
 * Shows the installed plugins as cards and turns button clicks into calls on the plugin manager.
 * The constructor fills every callable service that was left empty, builds the fixed part of the
 * page, then ties rebuildCards() to the manager's changed signal, so the handlers here need not
 * update cards themselves. Cards are thrown away and built anew at each change, and their buttons
 * therefore carry copied ids and names, not references into the manager's list. Dialogs and opened
 * addresses go through m_services, which lets a host replace them. When background checks are on,
 * two timers also start syncCatalog().
 */
#include "plugins/manager/ui/PluginsPane.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"
#include "base/net/ServiceAddresses.h"
#include "ui/kit/ExternalLinks.h"
#include "ui/kit/InterfaceFont.h"
#include "ui/kit/PaneColumn.h"
#include "plugins/manager/PluginManager.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk::plugins::manager::ui {

namespace {

constexpr const char *kSiteName = "quorvale.app";

QString qs(const std::string &s) { return QString::fromStdString(s); }

// The state colours of the cards.
constexpr const char *kStoppedColour = "#b96a6a";
constexpr const char *kRunningColour = "#7fa58a";

// Wraps a layout in a widget so that its content lines up with the cards, which use the same 14
// pixel side margins. The box takes over the layout, and has no parent itself until the caller
// adds it to another layout.
QWidget *paddedBox(QLayout *layout)
{
    auto *box = new QWidget;
    layout->setContentsMargins(14, 0, 14, 0);
    box->setLayout(layout);
    return box;
}

// Fills only the dialogs that are still empty, so those handed in by a host stay. Afterwards each
// member can be called without a check, which the pane's methods rely on.
void fillDefaults(PluginsPaneDialogs &d)
{
    if (!d.warning)
        d.warning = [](QWidget *parent, const QString &title, const QString &text) {
            QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        };
    if (!d.information)
        d.information = [](QWidget *parent, const QString &title, const QString &text) {
            QMessageBox::information(parent, title, text);
        };
    if (!d.question)
        d.question = [](QWidget *parent, const QString &title, const QString &text) {
            // No is the default button, so pressing Enter at once does not confirm. Leaving the
            // box with Escape is not Yes either and gives false.
            return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                   QMessageBox::Yes;
        };
    if (!d.chooseItem)
        d.chooseItem = [](QWidget *parent, const QString &title, const QString &label,
                          const QStringList &items) -> std::optional<QString> {
            bool ok = false;
            const QString chosen = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
            return ok ? std::optional<QString>(chosen) : std::nullopt;
        };
    if (!d.askText)
        d.askText = [](QWidget *parent, const QString &title, const QString &label,
                       const QString &text) -> std::optional<QString> {
            bool ok = false;
            // The flag, not the text, tells a cancel apart: an accepted empty line comes back as
            // an empty string, a cancel as nullopt.
            const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
            return ok ? std::optional<QString>(answer) : std::nullopt;
        };
    if (!d.openFile)
        d.openFile = [](QWidget *parent, const QString &caption, const QString &filter) {
            return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
        };
}

} // namespace

QUrl catalogAddress() { return QUrl(vesk::base::net::pluginCatalogAddress()); }

QPushButton *pluginButton(const QString &text, const char *iconName)
{
    auto *button = new QPushButton(vesk::ui::kit::themedIcon(QString::fromLatin1(iconName)), text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

PluginsPane::PluginsPane(vesk::plugins::manager::PluginManager *manager, QWidget *parent)
    : PluginsPane(manager, PluginsPaneServices{}, parent)
{}

// The manager must not be null and must outlive the pane: it is kept as a plain pointer and
// already used by the rebuildCards() call below. Empty services are replaced before any widget
// exists, so no handler can meet an empty function.
PluginsPane::PluginsPane(vesk::plugins::manager::PluginManager *manager, PluginsPaneServices services, QWidget *parent)
    : QWidget(parent), m_manager(manager), m_services(std::move(services))
{
    if (!m_services.catalogAddress)
        m_services.catalogAddress = [] { return catalogAddress(); };
    if (!m_services.apiBase)
        m_services.apiBase = [] { return vesk::base::net::apiBase(); };
    if (!m_services.openUrl)
        m_services.openUrl = [](const QUrl &url) { return vesk::ui::kit::openExternalUrl(url); };
    fillDefaults(m_services.dialogs);

    auto *layout = vesk::ui::kit::makePaneColumn(this);
    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("Plugins")));
    auto *intro = new QVBoxLayout;
    intro->addWidget(vesk::ui::kit::makeHintLabel(
        tr("Plugins add tools to VESK Dididovevov: buttons on the Plugins tab, panes, map layers, TAK messages. Get "
           "Plugins lists the official plugins and the community ones that passed an automatic check; you can also "
           "install a .veskplugin file, or drop a plugin's folder into the plugins folder, and it starts. Submit your "
           "own on %1 to list it for everyone.")
            .arg(QString::fromLatin1(kSiteName))));
    layout->addWidget(paddedBox(intro));
    layout->addSpacing(8);
    auto *commands = new QHBoxLayout;
    commands->setSpacing(6);
    QPushButton *get = pluginButton(tr("Get Plugins…"), "extension");
    get->setProperty("role", "primary");
    QPushButton *install = pluginButton(tr("Install…"), "download");
    QPushButton *create = pluginButton(tr("New Plugin…"), "add");
    QPushButton *folder = pluginButton(tr("Open Folder"), "folder_open");
    // Equal stretch factors let the four buttons share the width of the row.
    for (QPushButton *button : {get, install, create, folder})
        commands->addWidget(button, 1);
    connect(get, &QPushButton::clicked, this, &PluginsPane::getPlugins);
    connect(install, &QPushButton::clicked, this, &PluginsPane::installFromFile);
    connect(create, &QPushButton::clicked, this, &PluginsPane::newPlugin);
    connect(folder, &QPushButton::clicked, this, &PluginsPane::openPluginsFolder);
    layout->addWidget(paddedBox(commands));
    layout->addSpacing(10);
    auto *cards = new QWidget;
    m_cardsLayout = new QVBoxLayout(cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(8);
    layout->addWidget(cards);
    // Takes up the spare height, so that a few cards stay at the top and are not spread over the
    // page.
    layout->addStretch(1);

    connect(m_manager, &vesk::plugins::manager::PluginManager::changed, this, &PluginsPane::rebuildCards);
    rebuildCards();

    // A repeating QTimer first fires after a whole interval, by default 21,600,000 ms or six
    // hours, hence the separate single shot after 20 seconds. Both are bound to this pane and end
    // with it. The delays are copied into the timers here, so changing them later through
    // services() does not move a running timer.
    if (m_services.backgroundChecks && !QStandardPaths::isTestModeEnabled()) {
        m_syncTimer = new QTimer(this);
        m_syncTimer->setInterval(m_services.checkIntervalMs);
        connect(m_syncTimer, &QTimer::timeout, this, &PluginsPane::syncCatalog);
        m_syncTimer->start();
        QTimer::singleShot(m_services.firstCheckMs, this, &PluginsPane::syncCatalog);
    }
}

PluginsPane::~PluginsPane() = default;

QUrl PluginsPane::fallbackAddress() const
{
    // Decided at each call, so an address set later through services() takes effect at once, and
    // clearing it brings back the built-in one.
    return m_services.fallbackAddress.isEmpty() ? QUrl(vesk::base::net::pluginIndexUrl) : m_services.fallbackAddress;
}

QUrl PluginsPane::submitAddress() const
{
    return m_services.submitAddress.isEmpty() ? QUrl(vesk::base::net::pluginSubmitUrl) : m_services.submitAddress;
}

bool PluginsPane::openUrl(const QUrl &url) { return m_services.openUrl(url); }

// Empties the layout and makes one card per plugin, in the manager's order. It may run while a
// card's own button is still handling its click, for instance when Turn Off changes the manager,
// so old cards must not be deleted on the spot.
void PluginsPane::rebuildCards()
{
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater() waits for the event loop, and a widget taken out of its layout stays
            // visible where it was. Hiding it keeps old cards from showing through the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // A layout item does not own its widget, so this frees only the item that takeAt() handed
        // over.
        delete item;
    }
    if (m_manager->plugins().empty()) {
        auto *box = new QVBoxLayout;
        box->addWidget(vesk::ui::kit::makeHintLabel(tr("No plugins yet. New Plugin… makes a working one to start from.")));
        m_cardsLayout->addWidget(paddedBox(box));
        return;
    }
    for (int i = 0; i < int(m_manager->plugins().size()); ++i)
        m_cardsLayout->addWidget(makeCard(i));
}

// Builds the card for one position in the manager's list; the index must be valid at the time of
// the call. The card has no parent until rebuildCards() adds it to the layout.
QWidget *PluginsPane::makeCard(int index)
{
    const vesk::plugins::manager::InstalledPlugin &plugin = m_manager->plugins()[std::size_t(index)];
    // The reference above may dangle once the manager's list changes, while the button handlers
    // live on. They capture copies of the folder, id and name for that reason.
    const QString folder = plugin.folder;
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("PluginCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->setSpacing(3);
    // Without a manifest there is no id to act on, so such a card shows the last part of the
    // folder path as its title, "foo" for "/plugins/foo", and offers just the Folder button.
    const bool valid = plugin.manifest.has_value();
    const QString id = valid ? qs(plugin.manifest->id) : QString();
    const QString name = valid ? qs(plugin.manifest->name) : QFileInfo(folder).fileName();
    // Both values go into one arg() call, which replaces the markers in a single pass: a plugin
    // name containing "%2" is shown as it is.
    auto *title = new QLabel(valid ? QStringLiteral("%1  %2").arg(name, qs(plugin.manifest->version)) : name);
    title->setObjectName(QStringLiteral("PluginCardTitle"));
    title->setFont(uiFont(13, 600));
    // By default QLabel guesses the format and would render markup found in a plugin's name. The
    // other labels filled from plugin data are set to plain text too.
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    const vesk::plugins::manager::PluginState state = m_manager->state(plugin);
    QLabel *stateLabel = vesk::ui::kit::makeHintLabel(m_manager->stateText(plugin));
    stateLabel->setObjectName(QStringLiteral("PluginCardState"));
    stateLabel->setTextFormat(Qt::PlainText);
    // States not named here, or in the branch below, keep the normal hint colour.
    if (state == vesk::plugins::manager::PluginState::Stopped || state == vesk::plugins::manager::PluginState::CannotLoad ||
        state == vesk::plugins::manager::PluginState::TakenDown)
        stateLabel->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(kStoppedColour)));
    else if (state == vesk::plugins::manager::PluginState::Running)
        stateLabel->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(kRunningColour)));
    layout->addWidget(stateLabel);
    if (valid) {
        const vesk::plugins::PluginManifest &m = *plugin.manifest;
        QStringList facts;
        if (!m.author.empty())
            facts << tr("by %1").arg(qs(m.author));
        if (m_manager->isCommunity(id))
            facts << tr("community plugin");
        QStringList uses;
        for (const int p : m.permissions)
            uses << qs(vesk::plugins::permissionName(p)); // a std::set: enumeration order
        // The permissions part is added even when there are none, so the line is never empty. With
        // an author A, a community plugin and two permissions it reads "by A · community plugin ·
        // uses x, y".
        facts << (uses.isEmpty() ? tr("no special permissions") : tr("uses %1").arg(uses.join(QStringLiteral(", "))));
        QLabel *info = vesk::ui::kit::makeHintLabel(facts.join(QStringLiteral(" \u00b7 ")));
        info->setObjectName(QStringLiteral("PluginCardInfo"));
        info->setTextFormat(Qt::PlainText);
        layout->addWidget(info);
        if (!m.description.empty()) {
            QLabel *description = vesk::ui::kit::makeHintLabel(qs(m.description));
            description->setObjectName(QStringLiteral("PluginCardDescription"));
            description->setTextFormat(Qt::PlainText);
            layout->addWidget(description);
        }
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    QPointer<PluginsPane> self(this);
    if (valid) {
        if (state == vesk::plugins::manager::PluginState::Running) {
            QPushButton *off = pluginButton(tr("Turn Off"), "pause_circle");
            connect(off, &QPushButton::clicked, this, [this, id] { m_manager->setEnabled(id, false); });
            buttons->addWidget(off);
        } else {
            QPushButton *on = pluginButton(tr("Turn On"), "play_arrow");
            // The button of a plugin that was taken down stays visible but cannot be pressed.
            on->setEnabled(state != vesk::plugins::manager::PluginState::TakenDown);
            connect(on, &QPushButton::clicked, this, [this, id] { m_manager->setEnabled(id, true); });
            buttons->addWidget(on);
        }
        QPushButton *reload = pluginButton(tr("Reload"), "refresh");
        connect(reload, &QPushButton::clicked, this, [this, id] { m_manager->reload(id); });
        buttons->addWidget(reload);
        QPushButton *log = pluginButton(tr("Log"), "terminal");
        connect(log, &QPushButton::clicked, this, [this, id] { showLog(id); });
        buttons->addWidget(log);
        QPushButton *remove = pluginButton(tr("Remove"), "delete");
        connect(remove, &QPushButton::clicked, this, [this, id, name] {
            // The question can stay open for a while, and positions in the list may shift
            // meanwhile. The plugin is therefore removed by id and not by index.
            if (m_services.dialogs.question(this, tr("Remove plugin"), tr("Remove %1 and delete its folder?").arg(name)))
                m_manager->remove(id);
        });
        buttons->addWidget(remove);
        if (m_manager->isCommunity(id)) {
            QPushButton *flag = pluginButton(tr("Report"), "flag");
            connect(flag, &QPushButton::clicked, this, [this, id, name] { report(id, name); });
            buttons->addWidget(flag);
        }
    }
    QPushButton *open = pluginButton(tr("Folder"), "folder_open");
    // Needs only the path, so this button is there for a folder without a valid manifest as well.
    connect(open, &QPushButton::clicked, this, [this, folder] { openUrl(QUrl::fromLocalFile(folder)); });
    buttons->addWidget(open);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return card;
}

void PluginsPane::installFromFile()
{
    const QString path = m_services.dialogs.openFile(this, tr("Install plugin"),
                                                     tr("VESK Dididovevov plugins (*.veskplugin plugin.json);;All files (*)"));
    if (path.isEmpty())
        return;
    const base::Status installed = m_manager->install(path, QJsonObject(), false);
    if (!installed.ok())
        m_services.dialogs.warning(this, tr("Install plugin"), QString::fromStdString(installed.error()));
}

void PluginsPane::newPlugin()
{
    // Only a cancel stops here. An accepted empty name goes on to createPlugin(), whose error, if
    // it returns one, is shown as a warning. On success the new folder is opened.
    const std::optional<QString> name =
        m_services.dialogs.askText(this, tr("New plugin"), tr("Name"), QStringLiteral("My Plugin"));
    if (!name)
        return;
    const base::Result<QString> made = m_manager->createPlugin(*name);
    if (!made.ok())
        m_services.dialogs.warning(this, tr("New plugin"), QString::fromStdString(made.error()));
    else
        openUrl(QUrl::fromLocalFile(*made.value()));
}

void PluginsPane::openPluginsFolder()
{
    // The folder may not exist yet, and a file manager cannot open a missing one. mkpath() does
    // nothing when it is already there.
    QDir().mkpath(m_manager->pluginsDir());
    openUrl(QUrl::fromLocalFile(m_manager->pluginsDir()));
}

// Opens a separate, non-modal window per call, so several logs can be read side by side. The
// plugin pointer is used only during this call; the live part works with the copied id.
void PluginsPane::showLog(const QString &id)
{
    vesk::plugins::manager::InstalledPlugin *plugin = m_manager->find(id);
    if (!plugin)
        return;
    auto *dialog = new QDialog(window());
    // Nobody keeps a pointer to the dialog, so it frees itself when closed. That also destroys the
    // text box and with it the connection made below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("PluginLog"));
    dialog->setWindowTitle(tr("%1 log").arg(qs(plugin->manifest->name)));
    dialog->resize(720, 420);
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setFont(vesk::ui::kit::monoFont(11, 400));
    // A plugin without a runtime has no kept lines, and its window starts empty.
    if (plugin->runtime)
        for (const QString &line : plugin->runtime->logLines())
            text->appendPlainText(line);
    layout->addWidget(text);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close);
    // A Close button has the reject role, so the box reports it through rejected and not accepted.
    connect(close, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(close);
    // The signal carries the lines of all plugins, hence the comparison of ids. Listening to the
    // manager instead of the runtime keeps the window working when the plugin's runtime is
    // replaced.
    connect(m_manager, &vesk::plugins::manager::PluginManager::logged, text,
            [text, id](const QString &from, const QString &line) {
                if (from == id)
                    text->appendPlainText(line);
            });
    dialog->show();
}

} // namespace vesk::plugins::manager::ui
