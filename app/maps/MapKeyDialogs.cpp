/*
 * Asks for provider keys, checks and stores them, and lists the providers with the state of their
 * keys. manageMapKeys runs the list, whose row buttons call askMapKey, which runs the dialog for
 * one provider as a modal loop. There save() hands the text to MapKeys::check, and the answer
 * either stores the key and closes the dialog or arms a second press that stores it unchecked. The
 * two dialogs meet only in the MapKeys store, so the list reads the store again after a key dialog
 * closes.
 */
#include "app/maps/MapKeyDialogs.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/InterfaceFont.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/keys/MapKeys.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vesk::app::maps {
namespace {

QString fromStd(const std::string &text) { return QString::fromStdString(text); }

// The frame both dialogs share: the contents in `inner`, the buttons in the
// returned row.
QHBoxLayout *buildFrame(QDialog *dialog, QVBoxLayout *&inner)
{
    auto *outer = vesk::ui::kit::makeColumn(dialog, {18, 16, 18, 14}, 0);
    inner = vesk::ui::kit::makeColumn(nullptr, {0, 0, 0, 0}, 10);
    outer->addLayout(inner);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 16, 0, 0);
    outer->addLayout(buttons);
    return buttons;
}

QLabel *wrapped(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Copies the provider and name out of help, which is otherwise read just during construction, but
// keeps a reference to keys, so the store must outlive the dialog.
MapKeyDialog::MapKeyDialog(vesk::map::overlays::MapKeys &keys, const vesk::map::overlays::ProviderKeyHelp &help, QWidget *parent)
    : QDialog(parent), m_keys(keys), m_provider(fromStd(help.provider)), m_name(fromStd(help.name))
{
    const QString stored = keys.key(m_provider);
    setWindowTitle(QStringLiteral("%1 %2").arg(m_name, fromStd(help.keyName)));
    setMinimumWidth(560);
    QVBoxLayout *inner = nullptr;
    QHBoxLayout *buttons = buildFrame(this, inner);
    buttons->setSpacing(6);

    inner->addWidget(wrapped(QStringLiteral("%1 load with your own %2. It is kept only on this computer and sent only to %3.")
                                 .arg(vesk::map::overlays::keyedBasemapTitles(m_provider), fromStd(help.keyName), m_name)));
    inner->addWidget(wrapped(fromStd(help.instructions)));
    auto *link = new QLabel(
        QStringLiteral("<a href=\"%1\">Get a %2 from %3</a>")
            .arg(fromStd(help.signupUrl).toHtmlEscaped(), fromStd(help.keyName).toHtmlEscaped(), m_name.toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    // QLabel emits linkActivated just when it does not open links itself, so turning this on would
    // bypass the handler below.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); });
    inner->addWidget(link);
    m_field = new QLineEdit(stored);
    m_field->setPlaceholderText(QStringLiteral("Paste your %1").arg(fromStd(help.keyName)));
    m_field->setMinimumHeight(30);
    m_field->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    inner->addWidget(m_field);
    m_status = new QLabel;
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->hide();
    inner->addWidget(m_status);

    m_save = new QPushButton(QStringLiteral("Save"));
    m_save->setProperty("role", QStringLiteral("primary"));
    m_save->setDefault(true);
    m_remove = new QPushButton(QStringLiteral("Remove Key"));
    m_remove->setVisible(!stored.isEmpty());
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(m_save);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    buttons->addWidget(m_cancel);

    // A failed check speaks for the text that was checked. Editing withdraws the Save Anyway
    // permission and its message, so a changed key is checked afresh.
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        *m_saveAnyway = false;
        m_save->setText(QStringLiteral("Save"));
        m_status->hide();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // An empty key stands for no key, as refreshRow reads it. Closing with reject makes
        // askMapKey return false, since nothing was saved.
        m_keys.setKey(m_provider, QString());
        reject();
    });
    connect(m_save, &QPushButton::clicked, this, &MapKeyDialog::save);
}

// Locks the field along with the buttons, so the text on show stays the one being checked and Save
// cannot start a second check. The window itself can still be closed, which the callback in save()
// allows for.
void MapKeyDialog::setBusy(bool busy)
{
    for (QWidget *widget : {static_cast<QWidget *>(m_save), static_cast<QWidget *>(m_remove), static_cast<QWidget *>(m_cancel),
                            static_cast<QWidget *>(m_field)})
        widget->setEnabled(!busy);
}

void MapKeyDialog::save()
{
    // Trimmed so that spaces caught in pasting do not become part of the key; text of blanks alone
    // counts as empty.
    const QString key = m_field->text().trimmed();
    if (key.isEmpty()) {
        m_status->setText(QStringLiteral("Paste a key first, or choose Remove Key."));
        m_status->show();
        return;
    }
    // True after a refused check with the text unchanged since, so this press stores without
    // asking the provider again. When storing fails the flag stays set and another press tries
    // storing again.
    if (*m_saveAnyway) {
        if (!m_keys.setKey(m_provider, key)) {
            m_status->setText(QStringLiteral("The key could not be stored safely on this computer."));
            m_status->show();
            return;
        }
        accept();
        return;
    }
    m_status->setText(QStringLiteral("Checking with %1…").arg(m_name));
    m_status->show();
    setBusy(true);
    // The dialog lives on the stack of askMapKey and may be gone when the answer arrives. QPointer
    // then reads as null, and the callback leaves before it touches a member.
    QPointer<MapKeyDialog> guard(this);
    const std::shared_ptr<bool> saveAnyway = m_saveAnyway;
    m_keys.check(m_provider, key, [guard, saveAnyway, key](const QString &error) {
        if (!guard)
            return;
        guard->setBusy(false);
        if (error.isEmpty()) {
            // Stores the captured key, the very text that was checked. If storing fails the dialog
            // stays open with the flag unset, so the next press checks again.
            if (guard->m_keys.setKey(guard->m_provider, key)) {
                guard->accept();
                return;
            }
            guard->m_status->setText(QStringLiteral("The key could not be stored safely on this computer."));
            return;
        }
        guard->m_status->setText(error + QStringLiteral("\n\nSave Anyway keeps the key regardless."));
        guard->m_save->setText(QStringLiteral("Save Anyway"));
        *saveAnyway = true;
    });
}

MapProviderKeysDialog::MapProviderKeysDialog(vesk::map::overlays::MapKeys &keys, QWidget *parent) : QDialog(parent), m_keys(keys)
{
    setWindowTitle(QStringLiteral("Map Provider Keys"));
    setMinimumWidth(640);
    QVBoxLayout *inner = nullptr;
    QHBoxLayout *buttons = buildFrame(this, inner);
    inner->addWidget(
        wrapped(QStringLiteral("These map providers need your own key. Each key is kept only on this computer and sent only to "
                               "its provider. Their maps appear under Basemap ▸ With Your Own Key once a key is saved.")));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    inner->addLayout(grid);
    const auto &help = vesk::map::overlays::providerKeyHelp();
    m_rows.reserve(help.size());
    for (const vesk::map::overlays::ProviderKeyHelp &row : help) {
        Row r;
        r.provider = fromStd(row.provider);
        r.name = new QLabel(fromStd(row.name));
        r.name->setFont(uiFont(13, 600));
        r.status = wrapped(QString());
        r.button = new QPushButton;
        // Taken before the push, so it equals both the grid row and the position in m_rows: the
        // first provider gets 0. The click handler keeps this index rather than a reference, which
        // growth of the vector could invalidate.
        const int at = int(m_rows.size());
        grid->addWidget(r.name, at, 0);
        grid->addWidget(r.status, at, 1);
        grid->addWidget(r.button, at, 2);
        m_rows.push_back(r);
        refreshRow(m_rows.back());
        connect(r.button, &QPushButton::clicked, this, [this, at] {
            askMapKey(m_keys, m_rows[size_t(at)].provider, this);
            // Runs whatever askMapKey returned, because removing a key also returns false yet
            // changes the row.
            refreshRow(m_rows[size_t(at)]);
        });
    }
    auto *close = new QPushButton(QStringLiteral("Close"));
    buttons->addStretch();
    buttons->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void MapProviderKeysDialog::refreshRow(Row &row)
{
    // Example: one basemap and a stored key give "1 map · key saved" with the button Change…;
    // three and no key give "3 maps · no key" and Add Key….
    const size_t n = vesk::map::overlays::basemapsForProvider(row.provider.toStdString()).size();
    const bool hasKey = !m_keys.key(row.provider).isEmpty();
    row.status->setText(QStringLiteral("%1 map%2  ·  %3")
                            .arg(QString::number(n), n == 1 ? QString() : QStringLiteral("s"),
                                 hasKey ? QStringLiteral("key saved") : QStringLiteral("no key")));
    row.button->setText(hasKey ? QStringLiteral("Change…") : QStringLiteral("Add Key…"));
}

bool askMapKey(vesk::map::overlays::MapKeys &keys, const QString &provider, QWidget *parent)
{
    const vesk::map::overlays::ProviderKeyHelp *help = vesk::map::overlays::findProviderKeyHelp(provider.toStdString());
    if (!help)
        return false;
    MapKeyDialog dialog(keys, *help, parent);
    return dialog.exec() == QDialog::Accepted;
}

void manageMapKeys(vesk::map::overlays::MapKeys &keys, QWidget *parent)
{
    MapProviderKeysDialog dialog(keys, parent);
    dialog.exec();
}

} // namespace vesk::app::maps
