// The catalogue half of the Plugins pane: fetching the catalogue with its
// one fallback, the "Get plugins" dialog and its cards, downloading and
// checking a package against its published digest, the background check
// (take-downs, their lifting, updates) and the abuse report.
#include "plugins/manager/ui/PluginsPane.h"

#include "ui/kit/Kit.h"
#include "base/net/ServiceAddresses.h"
#include "ui/kit/InterfaceFont.h"
#include "base/FetchCaps.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"
#include "plugins/catalog/CatalogListModel.h"
#include "plugins/manager/PluginManager.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace vesk::plugins::manager::ui {

namespace {

constexpr const char *kSiteName = "quorvale.app";

// Catalog texts come from the network: shown as plain text, never markup.
QLabel *hint(const QString &text)
{
    QLabel *label = vesk::ui::kit::makeHintLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Names each source by its host, or by the whole address without user name and password where
// there is no host. The result reads like "a.example: timed out; the fallback b.example: not
// found". One arg() call fills all four places, so a percent sign in an error text isn't taken for
// a placeholder.
QString bothFailures(const QUrl &first, const QString &firstError, const QUrl &fallback, const QString &fallbackError)
{
    return QStringLiteral("%1: %2; the fallback %3: %4")
        .arg(first.host().isEmpty() ? first.toDisplayString(QUrl::RemoveUserInfo) : first.host(), firstError,
             fallback.host().isEmpty() ? fallback.toDisplayString(QUrl::RemoveUserInfo) : fallback.host(), fallbackError);
}

// Returns nothing when the address may be used, otherwise the reason as text, so a result that
// holds a value means refusal. https passes for any host, http just for a loopback host and with
// allowLoopbackHttp set. download() and report() both ask here before they send anything.
std::optional<QString> pluginAddressRefusal(const QUrl &url, bool allowLoopbackHttp)
{
    const QString scheme = url.scheme().toLower();
    const bool web =
        scheme == QLatin1String("https") || (scheme == QLatin1String("http") && allowLoopbackHttp && isLoopbackHost(url.host()));
    if (web && url.isValid() && !url.host().isEmpty())
        return std::nullopt;
    // The scheme was fine here, so the address is malformed or has no host.
    if (web)
        return QStringLiteral("%1 is not a web address").arg(url.toDisplayString(QUrl::RemoveUserInfo));
    return QStringLiteral("only https addresses are accepted, not %1").arg(url.toDisplayString(QUrl::RemoveUserInfo));
}

namespace catalog {

// The key goes to the server and the label to the user. report() finds the key again by comparing
// labels, so the labels must differ from each other. The list is static, which keeps the returned
// reference valid.
const QList<ReportReason> &reportReasons()
{
    static const QList<ReportReason> reasons = {
        {QStringLiteral("security"), QStringLiteral("It is unsafe or takes data it should not")},
        {QStringLiteral("impersonation"), QStringLiteral("It pretends to be someone else")},
        {QStringLiteral("inappropriate"), QStringLiteral("It is offensive or inappropriate")},
        {QStringLiteral("broken"), QStringLiteral("It does not work")},
        {QStringLiteral("other"), QStringLiteral("Something else")},
    };
    return reasons;
}

// The id is percent-encoded so that it stays one path segment: a slash in it becomes %2F. Both
// values go in with one arg() call, which leaves that "%2" alone. Strict parsing turns a malformed
// base into an invalid address, which pluginAddressRefusal then turns down.
QUrl reportUrl(const QString &apiBase, const QString &id)
{
    return QUrl(QStringLiteral("%1/v1/plugins/%2/report").arg(apiBase, QString::fromLatin1(QUrl::toPercentEncoding(id))),
                QUrl::StrictMode);
}

QUrl reportUrl(const QString &id) { return reportUrl(vesk::base::net::apiBase(), id); }

QByteArray reportBody(const QString &reason, const QString &note)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("reason"), reason}, {QStringLiteral("note"), note}})
        .toJson(QJsonDocument::Compact);
}

// Singular and plural differ in three places: one name gives "was", "it has" and "it", several
// give "were", "they have" and "them". An empty list would read as plural with no name, so the
// caller checks for that first.
QString takeDownNotice(const QStringList &names)
{
    const bool one = names.size() == 1;
    return QStringLiteral("%1 %2 taken down from the community plugin list after reports or a failed safety check, so %3 been "
                          "turned off. You can remove %4 in Plugins.")
        .arg(names.join(QStringLiteral(", ")), one ? QStringLiteral("was") : QStringLiteral("were"),
             one ? QStringLiteral("it has") : QStringLiteral("they have"), one ? QStringLiteral("it") : QStringLiteral("them"));
}

} // namespace catalog

// Saves the bytes to a temporary file because the manager installs from a path. The folder is
// deleted when this returns, so the install must be finished with the file by then. Nothing is
// checked against the published digest here; callers do that with entry.matches() beforehand.
base::Status installDownloadedPlugin(vesk::plugins::manager::PluginManager &manager, const QByteArray &bytes,
                                     const QString &fileName, const QJsonObject &origin, bool keepState)
{
    QTemporaryDir temp;
    // Only the last path component of the name counts: the file stays in
    // the temporary folder.
    QString name = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    // An empty name or a dot name would point at a folder instead of a file in it; a fixed file
    // name takes its place.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("plugin.veskplugin");
    if (temp.isValid()) {
        const QString path = temp.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) {
            // Closing flushes the buffered bytes to disk before the manager opens the file by its
            // path.
            file.close();
            return manager.install(path, origin, keepState);
        }
    }
    // Reached when the temporary folder couldn't be made, the file couldn't be opened or fewer
    // bytes were written than given.
    return base::Status::failure("The download could not be saved.");
}

// Made at the first request and then shared by all downloads and reports of this pane, which owns
// it as parent.
QNetworkAccessManager *PluginsPane::network()
{
    if (!m_network)
        m_network = vesk::base::net::makeNetworkAccess(this);
    return m_network;
}

// Calls done with the bytes and an empty text, or with no bytes and the reason. Callers tell
// success by the empty text, not by the bytes, since a reply may be empty. The answer comes on a
// later turn of the event loop, and not at all once the pane is gone, because the pane is the
// context object of the connection and the timer.
void PluginsPane::download(const QUrl &url, std::function<void(const QByteArray &, const QString &)> done, bool package)
{
    if (const std::optional<QString> refusal = pluginAddressRefusal(url, m_services.allowLoopbackHttp)) {
        // Answered on a later turn, as a reply would be.
        QTimer::singleShot(0, this, [done = std::move(done), reason = *refusal] { done(QByteArray(), reason); });
        return;
    }
    QNetworkRequest request(url);
    // Goes past any cache, so a take-down or a new version isn't hidden by an older copy.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects are followed, but not from https to http, which would undo the address check
    // above.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network()->get(request);
    // The limit depends on what is fetched: a package and a catalogue have separate kinds.
    vesk::base::net::capReply(reply, package ? base::FetchKind::PluginPackage : base::FetchKind::PluginCatalogue);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            // A reply stopped by the limit has its own explanation; it is preferred to the general
            // network error text.
            const QString capped = vesk::base::net::capFailure(reply);
            done(QByteArray(), capped.isEmpty() ? reply->errorString() : capped);
            return;
        }
        done(reply->readAll(), QString());
    });
}

// Tries the chosen address and, if that fails, the fallback once. done also gets the address that
// answered, because the parser needs to know where the bytes came from. Only a failed download
// leads to the fallback: a catalogue that arrives but reads badly doesn't.
void PluginsPane::fetchCatalog(std::function<void(const QByteArray &, const QUrl &, const QString &)> done)
{
    const QUrl first = m_services.catalogAddress();
    QPointer<PluginsPane> self(this);
    download(
        first,
        [self, first, done = std::move(done)](const QByteArray &bytes, const QString &error) mutable {
            // The lambda is mutable because done is moved on into the second download; without
            // that the move would be a copy.
            if (error.isEmpty()) {
                done(bytes, first, QString());
                return;
            }
            if (!self)
                return;
            const QUrl fallback = self->fallbackAddress();
            // When both fail, the first source's own cause leads: the fallback's
            // failure alone would hide why the chosen catalogue was not read.
            self->download(
                fallback,
                [first, error, fallback, done = std::move(done)](const QByteArray &again, const QString &second) {
                    done(again, fallback, second.isEmpty() ? QString() : bothFailures(first, error, fallback, second));
                },
                false);
        },
        false);
}

namespace {

// One catalogue row as the cards draw an entry, without widgets: the name
// and version in bold, then the description, what it needs and, for a
// community plugin, its facts, each a hint line cut to the row's width.
class CatalogRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kPadding = 8;

    // sizeHint() and paint() both take their lines from here, so a row reserves exactly the height
    // it draws. Empty texts are left out and take no space.
    static QStringList hintLines(const QModelIndex &index)
    {
        QStringList lines;
        for (const int role : {int(vesk::plugins::catalog::CatalogListModel::DescriptionRole),
                               int(vesk::plugins::catalog::CatalogListModel::NeedsRole),
                               int(vesk::plugins::catalog::CatalogListModel::FactsRole)}) {
            const QString text = index.data(role).toString();
            if (!text.isEmpty())
                lines << text;
        }
        return lines;
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int lines = 1 + static_cast<int>(hintLines(index).size());
        // Padding above and below, the lines, and 2 pixels between them. With three hint lines and
        // a font height of 16 that is 16 + 4 * 16 + 3 * 2 = 86. The width of 400 stands in while
        // the view has given none.
        return QSize(option.rect.width() > 0 ? option.rect.width() : 400,
                     2 * kPadding + lines * option.fontMetrics.height() + (lines - 1) * 2);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background(option);
        initStyleOption(&background, index);
        // With the text emptied, the style draws the background and selection but not the name,
        // which is drawn in bold further down.
        background.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        // The view uses the same painter for other rows, so font and pen are put back at the end.
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        // The vertical inset has to equal the padding counted in sizeHint(), or the last line
        // would leave the row.
        const QRect area = option.rect.adjusted(12, kPadding, -12, -kPadding);
        const int line = option.fontMetrics.height();
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics boldMetrics(bold);
        painter->drawText(QRect(area.left(), area.top(), area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                          boldMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
        painter->setFont(option.font);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        // The step of one line and 2 pixels matches the spacing in sizeHint(); change both
        // together.
        int top = area.top() + line + 2;
        for (const QString &text : hintLines(index)) {
            painter->drawText(QRect(area.left(), top, area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
            top += line + 2;
        }
        painter->restore();
    }
};

} // namespace

// Builds the card without a parent; the layout it is added to takes it over. The state of the main
// button is fixed while the card is built, so a change in what is installed shows only after a new
// card has been drawn through weakRender.
QFrame *PluginsPane::makeCatalogCard(const vesk::plugins::catalog::Entry &entry, QDialog *dialog,
                                     std::weak_ptr<std::function<void()>> weakRender)
{
    QPointer<QDialog> watched(dialog);
    QPointer<PluginsPane> self(this);
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("pluginCard"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    // This label is rich text, so the name and version from the catalogue are escaped; the hint
    // lines below are plain text and need no escaping.
    auto *title = new QLabel(QStringLiteral("<b>%1</b> %2").arg(entry.name.toHtmlEscaped(), entry.version.toHtmlEscaped()));
    title->setTextFormat(Qt::RichText);
    text->addWidget(title);
    if (!entry.description.isEmpty())
        text->addWidget(hint(entry.description));
    if (const QString needs = vesk::plugins::catalog::entryNeeds(entry); !needs.isEmpty())
        text->addWidget(hint(needs));
    if (const QString facts = vesk::plugins::catalog::entryFacts(entry); !facts.isEmpty())
        text->addWidget(hint(facts));
    text->addStretch(1);
    row->addLayout(text, 1);
    const vesk::plugins::manager::InstalledPlugin *installed = m_manager->find(entry.id);
    QPushButton *action = nullptr;
    // Three cases: not installed, installed in an older version, and installed in the same or a
    // newer one. With 1.2.0 installed and 1.3.0 listed the button says Update; with 1.3.0 or later
    // installed it is disabled.
    if (!installed) {
        action = pluginButton(QObject::tr("Install"), "download");
    } else if (vesk::plugins::comparePluginVersions(installed->manifest->version, entry.version.toStdString()) < 0) {
        action = pluginButton(QObject::tr("Update"), "download");
    } else {
        action = pluginButton(QObject::tr("Installed"), "check");
        action->setEnabled(false);
    }
    if (action->isEnabled()) {
        action->setProperty("role", "primary");
        // The entry is captured by value because the download may outlast the model's copy of it.
        QObject::connect(action, &QPushButton::clicked, this, [self, watched, action, entry, weakRender] {
            if (!self)
                return;
            // Keeps a second click from starting the same download again while this one runs.
            action->setEnabled(false);
            action->setText(QObject::tr("Installing…"));
            // Taken as a strong reference for the length of the download, so the function still
            // exists when the result arrives, even if the dialog has been closed.
            const std::shared_ptr<std::function<void()>> again = weakRender.lock();
            self->download(entry.url, [self, watched, entry, again](const QByteArray &bytes, const QString &failure) {
                if (!self)
                    return;
                QString error;
                // The order matters: the bytes are compared with the published digest only if the
                // download succeeded, and installed only if they match. The last branch takes the
                // status text as it is, where empty means installed.
                if (!failure.isEmpty())
                    error = QObject::tr("The download failed: %1").arg(failure);
                else if (!entry.matches(bytes))
                    error = QObject::tr("The download does not match the published plugin. Try again later.");
                else
                    error = QString::fromStdString(installDownloadedPlugin(*self->m_manager, bytes,
                                                                           entry.url.fileName(QUrl::FullyDecoded),
                                                                           vesk::plugins::catalog::originRecord(entry), false)
                                                       .error());
                // The message needs the dialog as its parent, so after the dialog is closed a
                // failure isn't shown.
                if (!error.isEmpty() && watched)
                    self->m_services.dialogs.warning(watched, QObject::tr("Get plugins"), error);
                // Drawing again replaces the card and its "Installing…" button after success and
                // failure alike, so a failed install can be tried again.
                if (again && *again)
                    (*again)();
            });
        });
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(action);
    if (entry.community) {
        QPushButton *flag = pluginButton(QObject::tr("Report"), "flag");
        const QString id = entry.id;
        const QString name = entry.name;
        QObject::connect(flag, &QPushButton::clicked, this, [self, id, name] {
            if (self)
                self->report(id, name);
        });
        column->addWidget(flag);
    }
    column->addStretch(1);
    row->addLayout(column, 0);
    return card;
}

// Sets up the dialog and shows it at once with a loading text; the list is filled in later by two
// steps, the fetch and the parse in the background. The user may close the dialog or the pane may
// go in between, so each step first checks that both still exist.
void PluginsPane::getPlugins()
{
    auto *dialog = new QDialog(window());
    // The dialog deletes itself on closing, which is why the callbacks hold it through a QPointer
    // and not a plain pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("GetPlugins"));
    dialog->setWindowTitle(tr("Get plugins"));
    dialog->resize(640, 600);
    auto *layout = new QVBoxLayout(dialog);
    QLabel *status = vesk::ui::kit::makeHintLabel(tr("Loading the plugin list…"));
    status->setObjectName(QStringLiteral("GetPluginsStatus"));
    status->setTextFormat(Qt::PlainText); // it may carry a server's error text
    layout->addWidget(status);
    // The entries are rows of a list view: only the rows in sight are drawn,
    // and the chosen entry gets the one card with its buttons.
    auto *model = new vesk::plugins::catalog::CatalogListModel(dialog);
    auto *view = new QListView;
    view->setObjectName(QStringLiteral("GetPluginsList"));
    view->setModel(model);
    view->setItemDelegate(new CatalogRowDelegate(view));
    // Batched layout places the rows 200 at a time, so a long catalogue doesn't block the window
    // while it is laid out.
    view->setLayoutMode(QListView::Batched);
    view->setBatchSize(200);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setFrameShape(QFrame::NoFrame);
    layout->addWidget(view, 1);
    auto *cardBox = new QVBoxLayout;
    cardBox->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(cardBox);
    auto *footerBox = new QVBoxLayout;
    footerBox->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(footerBox);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);

    QPointer<QDialog> watched(dialog);
    QPointer<PluginsPane> self(this);
    auto render = std::make_shared<std::function<void()>>();
    // The dialog keeps the render function; it holds itself only weakly, and
    // a download in flight holds it until it has drawn its result.
    connect(dialog, &QObject::destroyed, [render] {});
    // A strong reference captured by the function itself would be a cycle, and neither the
    // function nor what it captures would ever be freed.
    std::weak_ptr<std::function<void()>> weakRender = render;
    *render = [self, watched, model, view, cardBox, weakRender] {
        if (!watched || !self)
            return;
        // takeAt() hands over the layout item, which is deleted here, but not its widget. The old
        // card is hidden right away and deleted on a later turn, so it doesn't show beside the new
        // one.
        while (QLayoutItem *item = cardBox->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        // Without a current row the index is invalid and its row is -1; a null entry then leaves
        // the card area empty.
        const vesk::plugins::catalog::Entry *entry = model->entry(view->currentIndex().row());
        if (entry)
            cardBox->addWidget(self->makeCatalogCard(*entry, watched, weakRender));
    };
    // Choosing another row by mouse, by keys or from code comes through here, so the card follows
    // the current row.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, dialog, [weakRender] {
        if (const auto again = weakRender.lock(); again && *again)
            (*again)();
    });

    fetchCatalog([self, watched, status, model, view, footerBox, render](const QByteArray &bytes, const QUrl &address,
                                                                         const QString &error) {
        if (!watched || !self)
            return;
        if (!error.isEmpty()) {
            status->setText(
                QObject::tr("The plugin list could not be loaded (%1). Check the connection and try again.").arg(error));
            return;
        }
        vesk::plugins::catalog::parseCatalogInBackground(
            bytes, address, watched,
            [self, watched, status, model, view, footerBox, render](vesk::plugins::catalog::Catalog read) {
                if (!watched || !self)
                    return;
                // Entries the parser left out are mentioned in the log and not in the dialog.
                if (const QString left = vesk::plugins::catalog::leftOutText(read); !left.isEmpty() && self->m_manager->hooks.log)
                    self->m_manager->hooks.log(left);
                // Done before the first card is built, so that card sees the plugins as they are
                // after any take-down. Skipped in shotMode, as the background check is.
                if (read.revoked && !self->shotMode)
                    self->m_manager->applyRevocations(*read.revoked);
                // Has to be read before the next line, which moves the entries away.
                const bool none = read.entries.isEmpty();
                model->setEntries(std::move(read.entries));
                status->setText(none ? QObject::tr("No plugins are published yet.")
                                     : QObject::tr("Official plugins and community plugins that passed an automatic "
                                                   "check. Each one asks before it uses anything beyond its own "
                                                   "tools."));
                auto *footer = new QWidget;
                auto *footerRow = new QHBoxLayout(footer);
                footerRow->addWidget(
                    vesk::ui::kit::makeHintLabel(QObject::tr("Made a plugin? Submit it on %1. It is checked automatically and "
                                                             "reaches every QUORVALE app when it passes.")
                                                     .arg(QString::fromLatin1(kSiteName))),
                    1);
                QPushButton *submit = pluginButton(QObject::tr("Submit a Plugin"), "upload");
                QObject::connect(submit, &QPushButton::clicked, self, [self] {
                    if (self)
                        self->openUrl(self->submitAddress());
                });
                footerRow->addWidget(submit, 0, Qt::AlignVCenter);
                footerBox->addWidget(footer);
                // Making the first row current triggers currentChanged and so draws its card. An
                // empty list has no row to change to, so the function is called directly.
                if (!none)
                    view->setCurrentIndex(model->index(0, 0));
                else
                    (*render)();
            });
    });
    // Doesn't block: the fetch started above answers once the event loop runs again.
    dialog->show();
}

// Starts the background check unless one is still running. m_syncing stays set through the fetch,
// the parse and all update downloads, and each way out has to clear it, or no later check would
// start. A failed fetch ends the check without a message.
void PluginsPane::syncCatalog()
{
    if (m_syncing || shotMode)
        return;
    m_syncing = true;
    QPointer<PluginsPane> self(this);
    fetchCatalog([self](const QByteArray &bytes, const QUrl &address, const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            self->m_syncing = false;
            return;
        }
        vesk::plugins::catalog::parseCatalogInBackground(bytes, address, self, [self](vesk::plugins::catalog::Catalog read) {
            if (self)
                self->takeCatalog(read);
        });
    });
}

// Applies the take-downs first and then looks for updates, so the update list is worked out from
// the state after them. Runs with m_syncing set and clears it at once when there is nothing to
// update, otherwise after the last download.
void PluginsPane::takeCatalog(const vesk::plugins::catalog::Catalog &read)
{
    QPointer<PluginsPane> self(this);
    vesk::plugins::manager::PluginManager *manager = m_manager;
    if (read.revoked) {
        const QStringList names = manager->applyRevocations(*read.revoked);
        // The names come back from the manager, and an empty list means there is nothing to tell
        // the user.
        if (!names.isEmpty() && manager->hooks.notify)
            manager->hooks.notify(QStringLiteral("Plugin turned off"),
                                  vesk::plugins::manager::ui::catalog::takeDownNotice(names));
    }
    const QList<vesk::plugins::catalog::Entry> updates = manager->catalogUpdates(read.entries);
    if (updates.isEmpty()) {
        m_syncing = false;
        return;
    }
    // Shared by all the callbacks and set to the full number before the first download starts.
    // With three updates it goes 3, 2, 1, 0, in whatever order they finish.
    auto left = std::make_shared<int>(int(updates.size()));
    for (const vesk::plugins::catalog::Entry &entry : updates) {
        download(entry.url, [self, entry, left](const QByteArray &package, const QString &failure) {
            if (!self)
                return;
            vesk::plugins::manager::PluginManager *m = self->m_manager;
            // A package that failed to download or doesn't match its digest is passed over, and
            // the installed version stays. In contrast to the Install button, the install here is
            // asked to keep the plugin's state.
            if (failure.isEmpty() && entry.matches(package)) {
                const base::Status installed = installDownloadedPlugin(*m, package, entry.url.fileName(QUrl::FullyDecoded),
                                                                       vesk::plugins::catalog::originRecord(entry), true);
                if (!installed.ok() && m->hooks.log)
                    m->hooks.log(
                        QStringLiteral("%1 could not be updated: %2").arg(entry.name, QString::fromStdString(installed.error())));
            }
            // Counted down after failures too; a missed one would leave m_syncing set for good.
            if (--*left == 0)
                self->m_syncing = false;
        });
    }
}

// Asks for a reason, posts it and tells the user how it went. Cancelling the choice sends nothing.
void PluginsPane::report(const QString &id, const QString &name)
{
    QStringList labels;
    for (const vesk::plugins::manager::ui::catalog::ReportReason &reason : vesk::plugins::manager::ui::catalog::reportReasons())
        labels << reason.label;
    const std::optional<QString> chosen =
        m_services.dialogs.chooseItem(this, tr("Report %1").arg(name), tr("What is wrong?"), labels);
    if (!chosen)
        return;
    // The dialog gives back the label the user saw, so the key to send is looked up by it.
    QString key;
    for (const vesk::plugins::manager::ui::catalog::ReportReason &reason : vesk::plugins::manager::ui::catalog::reportReasons())
        if (reason.label == *chosen)
            key = reason.key;
    QPointer<PluginsPane> self(this);
    // Used by the early refusal and by the finished reply. It checks the pane itself, because both
    // call it on a later turn.
    const auto answer = [self](bool sent) {
        if (!self)
            return;
        if (sent)
            self->m_services.dialogs.information(self, tr("Report"), tr("Thank you. The report was sent."));
        else
            self->m_services.dialogs.warning(self, tr("Report"), tr("The report could not be sent. Try again later."));
    };
    const QUrl url = vesk::plugins::manager::ui::catalog::reportUrl(m_services.apiBase(), id);
    // The session token goes over https only (or to this computer in tests).
    if (pluginAddressRefusal(url, m_services.allowLoopbackHttp)) {
        // Deferred so that the message comes after this method has returned, as it does with a
        // real reply.
        QTimer::singleShot(0, this, [answer] { answer(false); });
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The callback may be unset and the token empty, for example with nobody signed in; the report
    // then goes out without an Authorization header.
    const QString token = accountToken ? accountToken() : QString();
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The dialog asks for no further text, so the note is sent empty.
    QNetworkReply *reply = network()->post(request, vesk::plugins::manager::ui::catalog::reportBody(key, QString()));
    vesk::base::net::capReply(reply, base::FetchKind::Report);
    connect(reply, &QNetworkReply::finished, this, [reply, answer] {
        reply->deleteLater();
        // Only the success of the request counts; the body of the answer isn't read.
        answer(reply->error() == QNetworkReply::NoError);
    });
}

} // namespace vesk::plugins::manager::ui
