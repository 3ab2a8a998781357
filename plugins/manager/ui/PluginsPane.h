#pragma once

// The Plugins page of the side panel: what plugins are, the commands Get
// Plugins…, Install…, New Plugin… and Open Folder, one card per installed
// plugin (state, author, permissions, description and its buttons), the
// plugin log windows, the "Get plugins" catalogue dialog, the background
// catalogue check (take-downs and updates) and the abuse report.
//
// The pane keeps no plugin data of its own: it draws from the plugin
// manager and redraws whenever the manager changes. Addresses from outside
// (the catalogue, package and report addresses) must be https; plain http
// is taken only for a loopback host, and only when the services allow it.
// Catalogue documents and packages are capped in size and time while they
// arrive. GUI thread only.

#include "base/Result.h"
#include "plugins/catalog/PluginCatalog.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QFrame;
class QNetworkAccessManager;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace vesk::plugins::manager {
class PluginManager;
}
namespace vesk::plugins::manager::ui {

// The pane's questions and messages: each defaults to the standard Qt
// dialog; tests answer them in its place.
struct PluginsPaneDialogs {
    std::function<void(QWidget *parent, const QString &title, const QString &text)> warning;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> information;
    // Yes and No, No the default: true for Yes.
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> question;
    // One of `items` (the first selected, not editable); nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &title, const QString &label, const QStringList &items)>
        chooseItem;
    std::function<std::optional<QString>(QWidget *parent, const QString &title, const QString &label, const QString &text)>
        askText;
    // A file to open; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &filter)> openFile;
};

// What the pane reaches outside itself, handed in once.
struct PluginsPaneServices {
    // The catalogue address (read on every fetch), the one fallback, the
    // submission page and the account service's base address; the program's
    // own (VESK_PLUGIN_CATALOG, VESK_API_BASE) when empty.
    std::function<QUrl()> catalogAddress;
    QUrl fallbackAddress;
    QUrl submitAddress;
    std::function<QString()> apiBase;
    // Opens an address in the desktop's browser or file manager.
    std::function<bool(const QUrl &url)> openUrl;
    // Plain http to 127.0.0.1, ::1 or localhost is taken as well (tests).
    bool allowLoopbackHttp = false;
    // The background check: first after `firstCheckMs`, then every
    // `checkIntervalMs`; off when `backgroundChecks` is false or Qt's
    // standard-paths test mode is on.
    bool backgroundChecks = true;
    int firstCheckMs = 20'000;
    int checkIntervalMs = 21'600'000;
    PluginsPaneDialogs dialogs;
};

// Whether `url` may be fetched for the catalogue, a package or a report:
// https with a host; http only to a loopback host and only when
// `allowLoopbackHttp`. Otherwise the reason as one sentence.
std::optional<QString> pluginAddressRefusal(const QUrl &url, bool allowLoopbackHttp);

// The catalogue address: VESK_PLUGIN_CATALOG when set and not empty, else
// the plugin web site's, read on every call.
QUrl catalogAddress();

// The reason given when the catalogue and its fallback both fail: each
// source's host (its address when it has none) with its own cause, the
// first source first.
QString bothFailures(const QUrl &first, const QString &firstError, const QUrl &fallback, const QString &fallbackError);

// A push button with the text, the themed icon and the pointing-hand cursor.
QPushButton *pluginButton(const QString &text, const char *iconName);

// Puts downloaded package bytes into a temporary file named `fileName`
// ("plugin.veskplugin" when empty) and installs it with the origin record;
// "The download could not be saved." when the file cannot be written.
base::Status installDownloadedPlugin(vesk::plugins::manager::PluginManager &manager, const QByteArray &bytes,
                                     const QString &fileName, const QJsonObject &origin, bool keepState);

namespace catalog {

struct ReportReason {
    QString key;
    QString label;
};
// security, impersonation, inappropriate, broken, other; in this order.
const QList<ReportReason> &reportReasons();
// "<api base>/v1/plugins/<percent-encoded id>/report", with the program's
// account service base (VESK_API_BASE) or the one given.
QUrl reportUrl(const QString &id);
QUrl reportUrl(const QString &apiBase, const QString &id);
// {"note":…,"reason":…} as compact JSON.
QByteArray reportBody(const QString &reason, const QString &note);
// The notice of plugins taken down: "Foo was taken down … remove it in
// Plugins." for one name, "Foo, Bar were … them …" for more.
QString takeDownNotice(const QStringList &names);

} // namespace catalog

class PluginsPane : public QWidget {
    Q_OBJECT
public:
    PluginsPane(vesk::plugins::manager::PluginManager *manager, QWidget *parent = nullptr);
    PluginsPane(vesk::plugins::manager::PluginManager *manager, PluginsPaneServices services, QWidget *parent = nullptr);
    ~PluginsPane() override;

    // The "Get plugins" dialog (not modal); returns at once. Each call opens
    // another dialog, which fetches the catalogue again.
    void getPlugins();
    // Asks for a package or a folder's plugin.json and installs it.
    void installFromFile();
    // Asks for a name and makes a new plugin from the template.
    void newPlugin();
    void openPluginsFolder();
    // Redraws every installed-plugin card; follows the manager's changes.
    void rebuildCards();
    // The log window of one plugin: the lines its runtime keeps, then each
    // new line.
    void showLog(const QString &id);
    // Asks for a reason and posts the abuse report; returns at once.
    void report(const QString &id, const QString &name);
    // One background catalogue check unless one runs or in picture mode.
    void syncCatalog();

    // The network manager, made on first use.
    QNetworkAccessManager *network();
    // One GET: `done` gets the body, or empty bytes and the reason. Capped
    // (catalogueCap or packageCap by `package`); refused when the address is
    // not allowed. Called once, on the GUI thread, while the pane exists.
    void download(const QUrl &url, std::function<void(const QByteArray &bytes, const QString &error)> done, bool package = true);

    // The signed-in account's session token, or empty; may stay unset.
    std::function<QString()> accountToken;
    // Set while the program takes a picture: no background check runs.
    bool shotMode = false;
    // True while a background check is in progress.
    bool syncing() const { return m_syncing; }
    vesk::plugins::manager::PluginManager *manager() const { return m_manager; }
    // The addresses and dialogs in use; a host or a test may change them.
    PluginsPaneServices &services() { return m_services; }

private:
    void fetchCatalog(std::function<void(const QByteArray &, const QUrl &, const QString &)> done);
    QWidget *makeCard(int index);
    // The card of one catalogue entry in the Get plugins dialog, with its
    // Install, Update or Installed button (and Report for a community one).
    QFrame *makeCatalogCard(const vesk::plugins::catalog::Entry &entry, QDialog *dialog,
                            std::weak_ptr<std::function<void()>> weakRender);
    // What a background check does with the catalogue it read.
    void takeCatalog(const vesk::plugins::catalog::Catalog &read);
    QUrl fallbackAddress() const;
    QUrl submitAddress() const;
    bool openUrl(const QUrl &url);

    vesk::plugins::manager::PluginManager *m_manager;
    QVBoxLayout *m_cardsLayout = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QTimer *m_syncTimer = nullptr;
    bool m_syncing = false;
    PluginsPaneServices m_services;
};

} // namespace vesk::plugins::manager::ui
