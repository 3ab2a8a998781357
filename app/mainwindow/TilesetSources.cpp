// Tilesets the user added, remembered across runs with their tokens sealed.
#include "app/mainwindow/TilesetSources.h"

#include "base/secrets/SecretStore.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

namespace vesk::app::mainwindow {

namespace {

// Checks tileset sources and their tokens, hands them to the globe and remembers those it
// accepted. The dialog collects a source and a token, add() refuses or shows them, and only after
// success are the address listed in the settings and the token put in the secret store. On a later
// run restore() sends each listed address through the same add(), with the token tokenFor() finds.
// The source text is the key in all these places, so it must be passed in exactly the same
// spelling.
const QString kListKey = QStringLiteral("archives/tilesets");
// A map from source to token. Entries are only read and taken out here, never added.
const QString kPlainTokensKey = QStringLiteral("archives/tilesetTokens");
// Longer addresses are no tileset anyone typed or pasted.
constexpr int kMaxSourceLength = 4096;

// "localhost" is compared as text because QHostAddress reads only numeric addresses and looks up
// no names. Another name that happens to lead to this computer is therefore not accepted.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

// The three hooks filled in here are called without a test. By default settings may be written; a
// window that must write nothing has to supply its own keepSettings.
TilesetSources::TilesetSources(TilesetHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    if (!m_hooks.runDialog)
        m_hooks.runDialog = [](QDialog *dialog) { return dialog->exec(); };
    if (!m_hooks.openFileName)
        m_hooks.openFileName = [](QWidget *parent, const QString &caption, const QString &folder, const QString &filter) {
            return QFileDialog::getOpenFileName(parent, caption, folder, filter);
        };
    if (!m_hooks.keepSettings)
        m_hooks.keepSettings = [] { return true; };
}

// The prefix is part of the stored name, so changing it would leave tokens saved earlier out of
// reach.
QString TilesetSources::secretName(const QString &source) { return QStringLiteral("tileset-token:") + source; }

// Answers the reason for refusing, or nothing when the pair is acceptable; an empty token is
// acceptable with any source.
std::optional<QString> TilesetSources::tokenRefusal(const QString &source, const QString &token)
{
    if (token.isEmpty())
        return std::nullopt;
    // A line break pasted along with the token (0x0a) is caught here, as is delete (0x7f).
    for (const QChar c : token)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return tr("The access token holds control characters, which no request can carry.");
    const QUrl url(source);
    // Only plain http is held back. https passes, and so do ion assets and local files, whose text
    // has no http scheme.
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !isLoopbackHost(url.host()))
        return tr("An access token is sent only over https, or to this computer: %1").arg(source);
    return std::nullopt;
}

std::optional<QString> TilesetSources::sourceRefusal(const QString &source)
{
    if (source.size() > kMaxSourceLength)
        return tr("The tileset address is too long (over %1 characters).").arg(kMaxSourceLength);
    if (!source.contains(QLatin1String("://")))
        return std::nullopt; // an ion asset or a local file: the engine decides
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl url(source, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return tr("A tileset address must start with http:// or https:// and name a host: %1").arg(source);
    return std::nullopt;
}

// Writes no settings, so that restore() can use it for addresses already listed without listing
// them twice. Both checks come before the globe sees the source, and false means that no row was
// added.
bool TilesetSources::add(const QString &source, const QString &token)
{
    if (const auto refusal = sourceRefusal(source)) {
        if (m_hooks.log)
            m_hooks.log(*refusal);
        return false;
    }
    if (const auto refusal = tokenRefusal(source, token)) {
        if (m_hooks.log)
            m_hooks.log(*refusal);
        return false;
    }
    // Without the globe hook the title stays empty, and the source counts as not added.
    const std::optional<QString> title = m_hooks.addToGlobe ? m_hooks.addToGlobe(source, token) : std::nullopt;
    if (!title)
        return false;
    if (m_hooks.showRow)
        m_hooks.showRow(source, *title);
    if (m_hooks.log)
        m_hooks.log(tr("3D Tiles: %1").arg(*title));
    return true;
}

void TilesetSources::showAddDialog()
{
    QDialog dialog(m_hooks.dialogParent);
    dialog.setObjectName(QStringLiteral("AddTilesetDialog"));
    dialog.setWindowTitle(tr("Add 3D Tiles"));
    auto *form = new QFormLayout(&dialog);
    auto *sourceEdit = new QLineEdit;
    sourceEdit->setObjectName(QStringLiteral("TilesetSource"));
    sourceEdit->setPlaceholderText(tr("https://\u2026/tileset.json, a local tileset.json, or ion:<asset id>"));
    sourceEdit->setMinimumWidth(360);
    auto *browse = new QPushButton(tr("Browse\u2026"));
    auto *sourceRow = new QHBoxLayout;
    sourceRow->addWidget(sourceEdit, 1);
    sourceRow->addWidget(browse);
    form->addRow(tr("Tileset"), sourceRow);
    auto *tokenEdit = new QLineEdit;
    tokenEdit->setObjectName(QStringLiteral("TilesetToken"));
    tokenEdit->setEchoMode(QLineEdit::Password);
    tokenEdit->setPlaceholderText(tr("Only for tilesets that need one, such as Cesium ion"));
    form->addRow(tr("Access token"), tokenEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(browse, &QPushButton::clicked, &dialog, [this, sourceEdit] {
        const QString file =
            m_hooks.openFileName(m_hooks.dialogParent, tr("Choose a tileset"),
                                 QSettings().value(QStringLiteral("archives/lastDir")).toString(), tr("3D Tiles (*.json)"));
        // A cancelled file dialog gives an empty name; what was typed before then stays.
        if (!file.isEmpty())
            sourceEdit->setText(file);
    });
    if (m_hooks.runDialog(&dialog) != QDialog::Accepted)
        return;
    const QString source = sourceEdit->text().trimmed();
    const QString token = tokenEdit->text();
    // A source that was refused or could not be added is not remembered, so it does not come back
    // at the next start.
    if (source.isEmpty() || !add(source, token))
        return;
    if (m_hooks.remember)
        m_hooks.remember(kListKey, source);
    // The secret store is written directly and not through a hook of the window, so the permission
    // to write has to be asked here.
    if (!token.isEmpty() && m_hooks.keepSettings())
        vesk::base::secrets::storeSecret(secretName(source), token.toUtf8());
}

// The sealed token wins; the clear map is read only when there is none. No token at all gives an
// empty string, which add() accepts.
QString TilesetSources::tokenFor(const QString &source)
{
    if (const auto sealed = vesk::base::secrets::loadSecret(secretName(source)))
        return QString::fromUtf8(*sealed);
    QSettings settings;
    QVariantMap plain = settings.value(kPlainTokensKey).toMap();
    const auto found = plain.find(source);
    if (found == plain.end())
        return {};
    // Copied out first, because erasing the entry below makes `found` invalid.
    const QString token = found.value().toString();
    // An earlier version kept tokens in the clear: seal this one and take
    // the clear copy out, unless the window writes nothing.
    if (m_hooks.keepSettings() && vesk::base::secrets::storeSecret(secretName(source), token.toUtf8())) {
        // Reached only once sealing has succeeded; after a failure the clear copy remains and is
        // tried again at the next call.
        plain.erase(found);
        if (plain.isEmpty())
            settings.remove(kPlainTokensKey);
        else
            settings.setValue(kPlainTokensKey, plain);
    }
    return token;
}

// Removes both copies. If the clear one stayed, the next tokenFor() would find it and seal it
// again.
void TilesetSources::forgetToken(const QString &source)
{
    if (!m_hooks.keepSettings())
        return;
    vesk::base::secrets::removeSecret(secretName(source));
    QSettings settings;
    QVariantMap plain = settings.value(kPlainTokensKey).toMap();
    if (plain.remove(source) == 0)
        return;
    if (plain.isEmpty())
        settings.remove(kPlainTokensKey);
    else
        settings.setValue(kPlainTokensKey, plain);
}

// A source that fails now stays in the list and is tried again at the next restore; the others are
// still added.
void TilesetSources::restore()
{
    for (const QString &source : QSettings().value(kListKey).toStringList())
        add(source, tokenFor(source));
}

} // namespace vesk::app::mainwindow
