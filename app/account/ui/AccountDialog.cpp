/*
 * Builds the account window from a painted header band over a two-page stack (sign-in form,
 * account page) and wires it to the shared Account object. User input goes out through Account
 * calls. Their callbacks restore the form and show errors, while the Account's changed signal is
 * what switches pages, through refreshFromAccount. In prompt mode the system's network report and
 * a repeating probe set two flags, offline and serverUnreachable, which updateOfflineBanner
 * combines. Callbacks handed to the Account hold a QPointer to the dialog, because an answer can
 * arrive after the window is gone.
 */
#include "app/account/ui/AccountDialog.h"

#include "app/account/AccountItems.h"
#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "app/shell/AppConstants.h"
#include "base/net/ServiceAddresses.h"
#include "ui/kit/ExternalLinks.h"
#include "ui/kit/InterfaceFont.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLineEdit>
#include <QNetworkInformation>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace vesk::app::account::ui {

namespace {

// Tint of the icons on the "Forgot password?" and "Exit" links. The band icons in setMode and
// refreshFromAccount write the same value out as a literal, so a new accent has to be changed
// there too.
const QColor kAccent(0xd9, 0x78, 0x24);

// The system's network report, when a backend of QNetworkInformation loads.
class SystemReachability : public AccountReachability {
public:
    SystemReachability(QNetworkInformation *info, QObject *parent) : AccountReachability(parent), m_info(info)
    {
        // Only Disconnected counts as offline. Unknown, Local, Site and Online all give false, so
        // a machine with a local network but no route to the service is left for the probe to
        // detect. The same test is used in offline(), which keeps the first reading and later
        // signals consistent.
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
            emit offlineChanged(r == QNetworkInformation::Reachability::Disconnected);
        });
    }
    bool available() const override { return true; }
    bool offline() const override { return m_info->reachability() == QNetworkInformation::Reachability::Disconnected; }

private:
    // Not owned: this is Qt's process-wide QNetworkInformation instance, so it must not be deleted
    // here.
    QNetworkInformation *m_info;
};

// The header band: the terrain picture, darkened towards its foot, with the
// accent strip along its top.
class TerrainBand : public QWidget {
public:
    explicit TerrainBand(QWidget *parent) : QWidget(parent), terrain(QStringLiteral(":/ui/auth-terrain.png"))
    {
        setMinimumHeight(156);
    }

protected:
    // The picture is scaled to cover the whole band and centred, so the axis that overflows gets a
    // negative offset and is cropped evenly on both sides. For example, a 1000x500 picture in a
    // 460x156 band becomes 460x230 and is drawn at y = (156 - 230) / 2 = -37. If the picture fails
    // to load, the dark fill beneath remains, and the shade and strip are still painted.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.fillRect(rect(), QColor(0x0E, 0x0F, 0x11));
        if (!terrain.isNull()) {
            const QSize scaled = terrain.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
            p.drawPixmap(target, terrain);
        }
        // The alpha rises from 120 at the top through 150 half way to 240 at the foot, so the
        // white title and subtitle at the bottom stay legible over a bright picture. It must be
        // painted after the picture and before the strip, which would otherwise be dimmed.
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, QColor(11, 12, 14, 120));
        shade.setColorAt(0.5, QColor(11, 12, 14, 150));
        shade.setColorAt(1, QColor(11, 12, 14, 240));
        p.fillRect(rect(), shade);
        p.fillRect(QRect(0, 0, width(), 3), QColor(0xF8, 0x55, 0x00));
    }

private:
    QPixmap terrain;
};

QLabel *makeTextLabel(const QString &text, int pixelSize)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(uiFont(pixelSize, 400));
    return label;
}

QPushButton *makeLinkButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("role", "link");
    button->setAutoDefault(false);
    return button;
}

// Stacks a caption over the field and returns the containing row with the caption. Hiding the row
// hides both at once, which is how setMode removes the callsign. The row's layout takes the edit
// in, so the caller keeps only a plain pointer to it.
std::pair<QWidget *, QLabel *> makeFieldRow(const QString &labelText, QLineEdit *edit, const char *iconName)
{
    auto *row = new QWidget;
    row->setProperty("role", "accountBox");
    auto *box = vesk::ui::kit::makeColumn(row, {0, 0, 0, 0}, 4);
    auto *label = new QLabel(labelText);
    label->setProperty("role", "fieldLabel");
    label->setFont(uiFont(12, 600));
    box->addWidget(label);
    edit->setProperty("role", "accountField");
    edit->setFont(uiFont(13, 400));
    edit->addAction(vesk::ui::kit::themedIcon(QString::fromLatin1(iconName)), QLineEdit::LeadingPosition);
    box->addWidget(edit);
    return {row, label};
}

void setSyncHint(QLabel *hint, bool on)
{
    hint->setText(on ? QStringLiteral("Map Items stay the same on every device signed in to this account.")
                     : QStringLiteral("Map Items stay on this computer only."));
}

// Looks for a bundled picture named after the provider id and falls back to the generic login
// icon. A provider that only the service knows about therefore still gets a usable button.
QIcon providerIcon(const QString &id)
{
    const QString path = QStringLiteral(":/ui/provider-%1.svg").arg(id);
    if (QFile::exists(path))
        return QIcon(path);
    const QColor ink(0x1F, 0x1F, 0x1F);
    return vesk::ui::kit::tintedIcon(QStringLiteral("login"), ink, ink, ink);
}

// The rules are joined first and the four colours filled in once over the whole sheet, since no
// single rule uses all four markers: %1 is the field caption, %2 the accent, %3 its hover shade
// and %4 the background. A literal percent sign followed by a digit would be taken as a marker.
// The role selectors match dynamic properties, which Qt reads when it polishes a widget, so a role
// changed later needs a repolish to show.
QString styleSheetText()
{
    const QStringList rules = {
        QStringLiteral("QDialog#AccountDialog, #AccountBody, #AccountBody QStackedWidget, #AccountBody "
                       "QStackedWidget > QWidget { background: %4; }"),
        QStringLiteral("QLabel[role=\"hint\"] { color: #A9AEB6; }"),
        QStringLiteral("QPushButton[role=\"link\"] { color: %2; }"),
        QStringLiteral("QPushButton[role=\"link\"]:hover { color: %3; }"),
        QStringLiteral("#AccountBand QLabel { background: transparent; color: #FFFFFF; }"),
        QStringLiteral("#AccountBand QLabel[role=\"bandSub\"] { color: #D5D8DD; }"),
        QStringLiteral("#AccountBand QLabel[role=\"bandTag\"] { color: #A9AEB6; }"),
        QStringLiteral("QLabel[role=\"fieldLabel\"] { color: %1; }"),
        QStringLiteral("QLineEdit[role=\"accountField\"] { min-height: 34px; max-height: 34px; padding: 0px 6px; "
                       "background: #17181B; border: 1px solid #3D424A; border-radius: 4px; }"),
        QStringLiteral("QLineEdit[role=\"accountField\"]:focus { border: 1px solid %2; }"),
        QStringLiteral("QPushButton#AccountSubmit { min-height: 40px; max-height: 40px; font-weight: 700; "
                       "background: %2; border: 1px solid %2; border-radius: 4px; color: #FFFFFF; }"),
        QStringLiteral("QPushButton#AccountSubmit:hover { background: %3; border: 1px solid %3; }"),
        QStringLiteral("QPushButton#AccountSkip { min-height: 34px; }"),
        QStringLiteral("QPushButton[role=\"provider\"] { min-height: 40px; max-height: 40px; text-align: left; "
                       "padding-left: 14px; background: #FFFFFF; color: #1F1F1F; border: 1px solid #DADCE0; "
                       "border-radius: 4px; font-weight: 600; }"),
        QStringLiteral("QPushButton[role=\"provider\"]:hover { background: #F1F3F4; }"),
        QStringLiteral("QPushButton[role=\"provider\"]:disabled { background: #D7D9DC; color: #5F6368; }"),
        QStringLiteral("QWidget[role=\"accountBox\"], QWidget[role=\"accountBox\"] QLabel { background: "
                       "transparent; }"),
        QStringLiteral("#AccountLinkHelp { background: #17181B; border: 1px solid #2A2D33; border-radius: 6px; }"),
        QStringLiteral("#AccountLinkHelp QLabel { color: #D5D8DD; background: transparent; }"),
    };
    return rules.join(QLatin1Char(' '))
        .arg(QColor(0xff, 0xff, 0xff).name(), QColor(0xf8, 0x55, 0x00).name(), QStringLiteral("#FF6A1A"),
             QColor(0x0e, 0x0f, 0x11).name());
}

// The 32x32 size matches the fixed size of bandIcon, so the two have to change together.
QPixmap accentPixmap(const QString &name, const QColor &colour)
{
    return vesk::ui::kit::tintedIcon(name, colour, colour, colour).pixmap(32, 32, QIcon::Normal, QIcon::Off);
}

} // namespace

AccountDialogServices defaultAccountDialogServices()
{
    AccountDialogServices s;
    s.reachability = [](QObject *parent) -> AccountReachability * {
        // The backend has to be loaded before instance() can return an object. Both failures yield
        // null, and the constructor then leaves offline false and relies on the probe alone.
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            return nullptr;
        QNetworkInformation *info = QNetworkInformation::instance();
        return info ? new SystemReachability(info, parent) : nullptr;
    };
    s.openUrl = [](const QUrl &url) { return vesk::ui::kit::openExternalUrl(url); };
    s.webSite = shell::webSiteUrl;
    return s;
}

AccountServices defaultAccountServices()
{
    AccountServices s;
    // The API base is handed over as a function and so is looked up whenever it is called, whereas
    // the web site is copied once, here.
    s.apiBase = [] { return vesk::base::net::apiBase(); };
    s.webSite = shell::webSiteUrl;
    s.openUrl = [](const QUrl &url) { return vesk::ui::kit::openExternalUrl(url); };
    return s;
}

// Widgets are built first, signals connected next, and the state filled in last, because setMode
// and refreshFromAccount write to widgets without checking that they exist. The account pointer is
// used without a null check, so it must be valid.
AccountDialog::AccountDialog(Account *m_account, QWidget *parent, bool signInPrompt_, AccountDialogServices services)
    : QDialog(parent), m_services(std::move(services)), account(m_account), signInPrompt(signInPrompt_)
{
    // 1. Window.
    setWindowTitle(signInPrompt ? QStringLiteral("Sign in to QUORVALE") : QStringLiteral("Account"));
    setMinimumWidth(460);
    setObjectName(QStringLiteral("AccountDialog"));
    setStyleSheet(styleSheetText());

    // 2. Root layout.
    auto *root = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 0);

    // 3. Header band.
    auto *band = new TerrainBand(this);
    band->setObjectName(QStringLiteral("AccountBand"));
    auto *bandBox = vesk::ui::kit::makeColumn(band, {22, 16, 22, 16}, 10);
    auto *markRow = new QHBoxLayout;
    markRow->setSpacing(12);
    auto *mark = new QLabel;
    mark->setPixmap(QIcon(QStringLiteral(":/ui/vesk-mark.svg")).pixmap(36, 28));
    mark->setFixedSize(36, 28);
    markRow->addWidget(mark, 0, Qt::AlignVCenter);
    auto *wordBox = new QVBoxLayout;
    wordBox->setSpacing(0);
    auto *word = new QLabel(QStringLiteral("QUORVALE"));
    QFont wordFont = uiFont(15, 600);
    wordFont.setLetterSpacing(QFont::PercentageSpacing, 122);
    word->setFont(wordFont);
    wordBox->addWidget(word);
    auto *tag = new QLabel(QStringLiteral("MAPS · TERRAIN · FIELD"));
    QFont tagFont = uiFont(9, 600);
    tagFont.setLetterSpacing(QFont::PercentageSpacing, 130);
    tag->setFont(tagFont);
    tag->setProperty("role", "bandTag");
    wordBox->addWidget(tag);
    markRow->addLayout(wordBox);
    markRow->addStretch(1);
    bandBox->addLayout(markRow);
    bandBox->addStretch(1);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    bandIcon = new QLabel;
    bandIcon->setFixedSize(32, 32);
    titleRow->addWidget(bandIcon, 0, Qt::AlignTop);
    auto *titleBox = new QVBoxLayout;
    titleBox->setSpacing(2);
    bandTitle = new QLabel;
    bandTitle->setFont(uiFont(18, 600));
    titleBox->addWidget(bandTitle);
    bandSubtitle = makeTextLabel(QString(), 12);
    bandSubtitle->setProperty("role", "bandSub");
    titleBox->addWidget(bandSubtitle);
    titleRow->addLayout(titleBox, 1);
    bandBox->addLayout(titleRow);
    root->addWidget(band, 0);

    // 4. Body.
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("AccountBody"));
    body->setAttribute(Qt::WA_StyledBackground);
    auto *bodyBox = new QVBoxLayout(body);
    bodyBox->setContentsMargins(20, 16, 20, 16);
    pages = new QStackedWidget(body);
    bodyBox->addWidget(pages);
    root->addWidget(body, 1);

    // 5. Sign-in page.
    auto *signInPage = new QWidget;
    auto *form = vesk::ui::kit::makeColumn(signInPage, {0, 0, 0, 0}, 10);
    // Left empty here and filled by showProviders at the end of construction. Adding it to the
    // form first puts the provider buttons above the email field.
    providerLayout = new QVBoxLayout;
    providerLayout->setSpacing(8);
    form->addLayout(providerLayout);

    // Stays hidden until the account reports a sign-in link, since both of its buttons do nothing
    // without one.
    linkHelp = new QWidget;
    linkHelp->setObjectName(QStringLiteral("AccountLinkHelp"));
    linkHelp->setAttribute(Qt::WA_StyledBackground);
    linkHelp->hide();
    auto *helpBox = vesk::ui::kit::makeColumn(linkHelp, {12, 10, 12, 10}, 6);
    helpBox->addWidget(makeTextLabel(QStringLiteral("Your browser should open to finish signing in. If it didn't, "
                                                    "open it again or copy the link into any browser."),
                                     12));
    auto *helpButtons = new QHBoxLayout;
    helpButtons->setSpacing(8);
    auto *openAgain = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("public")), QStringLiteral("Open again"));
    auto *copyLink =
        new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("content_copy")), QStringLiteral("Copy sign-in link"));
    for (QPushButton *b : {openAgain, copyLink}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        helpButtons->addWidget(b);
    }
    helpButtons->addStretch(1);
    helpBox->addLayout(helpButtons);
    form->addWidget(linkHelp);

    emailEdit = new QLineEdit;
    emailEdit->setPlaceholderText(QStringLiteral("you@example.org"));
    form->addWidget(makeFieldRow(QStringLiteral("Email"), emailEdit, "mail").first);
    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setPlaceholderText(QStringLiteral("Your password"));
    form->addWidget(makeFieldRow(QStringLiteral("Password"), passwordEdit, "lock").first);
    eyeAction = passwordEdit->addAction(vesk::ui::kit::themedIcon(QStringLiteral("visibility")), QLineEdit::TrailingPosition);
    eyeAction->setToolTip(QStringLiteral("Show the password"));
    callsignEdit = new QLineEdit;
    callsignEdit->setPlaceholderText(QStringLiteral("How your team sees you (optional)"));
    // The whole row is kept, not just the edit, so that setMode can hide the caption along with
    // the field.
    callsignRow = makeFieldRow(QStringLiteral("Callsign"), callsignEdit, "badge").first;
    form->addWidget(callsignRow);

    auto *options = new QHBoxLayout;
    rememberMe = new QCheckBox(QStringLiteral("Remember me"));
    rememberMe->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("key")));
    rememberMe->setChecked(true);
    options->addWidget(rememberMe);
    options->addStretch(1);
    auto *forgot = makeLinkButton(QStringLiteral("Forgot password?"));
    forgot->setIcon(vesk::ui::kit::tintedIcon(QStringLiteral("key"), kAccent, QColor(0xe4, 0x87, 0x32), kAccent));
    options->addWidget(forgot);
    form->addLayout(options);

    errorLabel = makeTextLabel(QString(), 12);
    errorLabel->setStyleSheet(QStringLiteral("color: %1").arg(QColor(0xb9, 0x6a, 0x6a).name()));
    errorLabel->hide();
    form->addWidget(errorLabel);

    submitButton = new QPushButton;
    submitButton->setObjectName(QStringLiteral("AccountSubmit"));
    submitButton->setProperty("role", "primary");
    submitButton->setCursor(Qt::PointingHandCursor);
    submitButton->setIconSize(QSize(20, 20));
    form->addWidget(submitButton);

    modeLink = makeLinkButton(QString());
    form->addWidget(modeLink, 0, Qt::AlignHCenter);

    // Stays null in the account window, as do banner and exitButton. The connections below and
    // updateOfflineBanner test for that, so any new use of these pointers needs the same check.
    QPushButton *skip = nullptr;
    if (signInPrompt) {
        banner = new QWidget;
        banner->setProperty("role", "accountBox");
        banner->hide();
        auto *bannerBox = vesk::ui::kit::makeColumn(banner, {0, 0, 0, 0}, 8);
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setStyleSheet(QStringLiteral("color: %1").arg(QColor(0x3e, 0x46, 0x4e).name()));
        bannerBox->addWidget(line);
        auto *bannerRow = new QHBoxLayout;
        bannerRow->setSpacing(8);
        bannerIcon = new QLabel;
        bannerRow->addWidget(bannerIcon, 0, Qt::AlignTop);
        bannerText = makeTextLabel(QString(), 12);
        bannerRow->addWidget(bannerText, 1);
        bannerBox->addLayout(bannerRow);
        skip = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("map")), QStringLiteral("Continue without signing in"));
        skip->setObjectName(QStringLiteral("AccountSkip"));
        skip->setIconSize(QSize(20, 20));
        skip->setCursor(Qt::PointingHandCursor);
        skip->setAutoDefault(false);
        bannerBox->addWidget(skip);
        form->addWidget(banner);
    }

    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    auto *privacy = makeLinkButton(QStringLiteral("Privacy"));
    auto *terms = makeLinkButton(QStringLiteral("Terms"));
    footer->addWidget(privacy);
    footer->addWidget(terms);
    if (signInPrompt) {
        exitButton = makeLinkButton(QStringLiteral("Exit"));
        exitButton->setIcon(vesk::ui::kit::tintedIcon(QStringLiteral("logout"), kAccent, QColor(0xe4, 0x87, 0x32), kAccent));
        exitButton->setToolTip(QStringLiteral("Close VESK Dididovevov"));
        footer->addWidget(exitButton);
    }
    footer->addStretch(1);
    form->addLayout(footer);
    // Becomes page 0, and the account page added below becomes page 1. refreshFromAccount selects
    // pages by these numbers, so the order of the two addWidget calls matters.
    pages->addWidget(signInPage);

    // 7. Account page.
    auto *accountPage = new QWidget;
    auto *accountBox = vesk::ui::kit::makeColumn(accountPage, {0, 0, 0, 0}, 8);
    identityLabel = makeTextLabel(QString(), 13);
    accountBox->addWidget(identityLabel);
    accountBox->addSpacing(6);
    auto *syncBox = new QCheckBox(QStringLiteral("Sync map items"));
    syncBox->setCursor(Qt::PointingHandCursor);
    // Set before the toggled signal is connected further down, so showing the stored choice
    // neither writes the setting again nor announces a change.
    syncBox->setChecked(syncItemsEnabled());
    accountBox->addWidget(syncBox);
    QLabel *syncHint = makeTextLabel(QString(), 12);
    syncHint->setProperty("role", "hint");
    setSyncHint(syncHint, syncBox->isChecked());
    accountBox->addWidget(syncHint);
    // Captures by reference, which is fine only because it is called during construction and never
    // stored. The action itself is moved into the connection, so it may capture the dialog but not
    // locals of this constructor.
    const auto addAccountAction = [&](const char *iconName, const QString &text, std::function<void()> action) {
        auto *button = new QPushButton(vesk::ui::kit::themedIcon(QString::fromLatin1(iconName)), text);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("text-align: left; padding-left: 10px"));
        connect(button, &QPushButton::clicked, this, std::move(action));
        accountBox->addWidget(button);
        return button;
    };
    addAccountAction("public", QStringLiteral("Manage account (web)"), [this] { openSitePage(QStringLiteral("/account")); });
    // Only asks the account to sign out. The window goes back to the sign-in page when the account
    // emits changed, not from here.
    addAccountAction("logout", QStringLiteral("Sign out"), [this] { account->logout(); });
    // "&&" shows one ampersand on a button (a single one would mark a shortcut).
    addAccountAction("delete", QStringLiteral("Delete account && data"),
                     [this] { openSitePage(QStringLiteral("/account/#close")); });
    accountBox->addStretch(1);
    pages->addWidget(accountPage);

    // 8. Default button.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    submitButton->setDefault(true);

    // Triggers.
    connect(account, &Account::providerLinkReady, this, [this](const QString &url, bool) {
        signInLink = url;
        linkHelp->show();
    });
    connect(openAgain, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a services struct without openUrl has to be
        // tested for before the call.
        if (!signInLink.isEmpty() && m_services.openUrl)
            m_services.openUrl(QUrl(signInLink));
    });
    connect(copyLink, &QPushButton::clicked, this, [this, copyLink] {
        if (signInLink.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(signInLink);
        copyLink->setText(QStringLiteral("Link copied"));
        // The button is the timer's context object, so if the window is destroyed before the delay
        // ends (2.5 s by default) the callback is dropped and does not touch a deleted button.
        QTimer::singleShot(m_services.linkCopiedMs, copyLink,
                           [copyLink] { copyLink->setText(QStringLiteral("Copy sign-in link")); });
    });
    connect(eyeAction, &QAction::triggered, this, [this] { togglePasswordVisibility(); });
    connect(forgot, &QPushButton::clicked, this, [this] { openSitePage(QStringLiteral("/account")); });
    connect(emailEdit, &QLineEdit::returnPressed, this, [this] { passwordEdit->setFocus(Qt::OtherFocusReason); });
    // Enter reaches submit without going through the button, so the enabled state is checked by
    // hand. setBusy disables the button while a request is running, which makes this the guard
    // against sending twice.
    connect(passwordEdit, &QLineEdit::returnPressed, this, [this] {
        if (submitButton->isEnabled())
            submit();
    });
    connect(submitButton, &QPushButton::clicked, this, [this] { submit(); });
    connect(modeLink, &QPushButton::clicked, this, [this] { setMode(!createMode); });
    if (skip)
        connect(skip, &QPushButton::clicked, this, [this] {
            // The same condition that shows the banner holding this button, so the prompt can be
            // skipped only while the network or the server is reported as missing.
            if (offline || serverUnreachable)
                QDialog::reject();
        });
    connect(privacy, &QPushButton::clicked, this, [this] { openSitePage(QStringLiteral("/privacy")); });
    connect(terms, &QPushButton::clicked, this, [this] { openSitePage(QStringLiteral("/terms")); });
    if (exitButton)
        connect(exitButton, &QPushButton::clicked, this, [this] {
            // The owner is read before the dialog closes, since the caller may have set
            // delete-on-close. Its own close is queued with a zero timer so that it runs from the
            // event loop after this handler has returned, and it is dropped if the owner has been
            // destroyed by then.
            QWidget *owner = parentWidget();
            QDialog::reject();
            if (owner)
                QTimer::singleShot(0, owner, [owner] { owner->close(); });
        });
    // The setting is stored before changed is emitted, so a listener that reads it in response
    // finds the new value. The signal belongs to the account, not the dialog, so everything
    // following the account hears about the switch, including refreshFromAccount here.
    connect(syncBox, &QCheckBox::toggled, this, [this, syncHint](bool on) {
        QSettings().setValue(QStringLiteral("account/syncItems"), on);
        setSyncHint(syncHint, on);
        emit account->changed();
    });

    // 6. The prompt's reachability and probe.
    if (signInPrompt) {
        AccountReachability *reach = m_services.reachability ? m_services.reachability(this) : nullptr;
        // The current state is read once because the signal reports only later changes. With no
        // usable report, offline stays false and the banner depends on serverUnreachable alone.
        if (reach && reach->available()) {
            offline = reach->offline();
            connect(reach, &AccountReachability::offlineChanged, this, [this](bool nowOffline) { setOffline(nowOffline); });
        }
        auto *probeTimer = new QTimer(this);
        probeTimer->setInterval(m_services.probeIntervalMs);
        connect(probeTimer, &QTimer::timeout, this, [this] { probeServer(); });
        probeTimer->start();
        // The timer first fires after a full interval, so one probe is sent at once. When already
        // offline, probeServer returns without a request and would never refresh the banner, hence
        // the direct call that follows.
        probeServer();
        updateOfflineBanner();
    }

    // 9.
    connect(account, &Account::changed, this, [this] { refreshFromAccount(); });
    // setMode comes first to fill the title, button and link texts, which are still empty.
    // refreshFromAccount may then replace the band's texts if an account is signed in; in the
    // opposite order, setMode would overwrite "Your account".
    setMode(false);
    refreshFromAccount();
    showProviders();
}

// On return of the network the server is probed immediately instead of after up to one interval.
// Until that answer arrives, serverUnreachable keeps its last value, so the banner may change from
// the "no internet" text to the "server cannot be reached" text before it disappears.
void AccountDialog::setOffline(bool nowOffline)
{
    offline = nowOffline;
    if (!offline)
        probeServer();
    updateOfflineBanner();
}

// Switches the one form between signing in and creating an account. What was typed is kept, as
// only texts, icons and the callsign row change. It also hides the error label, so a caller that
// wants to show an error must do so after this call.
void AccountDialog::setMode(bool createAccount)
{
    createMode = createAccount;
    bandTitle->setText(createMode ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
    bandSubtitle->setText(createMode ? QStringLiteral("Create your QUORVALE account to use VESK Dididovevov.")
                                     : QStringLiteral("Sign in with your QUORVALE account to use VESK Dididovevov on this "
                                                      "computer."));
    submitButton->setText(createMode ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
    modeLink->setText(createMode ? QStringLiteral("Have an account? Sign in ›")
                                 : QStringLiteral("Don't have an account? Create an account ›"));
    callsignRow->setVisible(createMode);
    passwordEdit->setPlaceholderText(createMode ? QStringLiteral("At least 12 characters") : QStringLiteral("Your password"));
    const QString iconName = createMode ? QStringLiteral("person_add") : QStringLiteral("login");
    bandIcon->setPixmap(accentPixmap(iconName, QColor(0xD9, 0x78, 0x24)));
    const QColor ink(0x11, 0x11, 0x11);
    submitButton->setIcon(vesk::ui::kit::tintedIcon(iconName, ink, ink, ink));
    errorLabel->hide();
}

// While busy the button shows an ellipsis. Afterwards its text is rebuilt from createMode, so
// these two strings must match the ones in setMode.
void AccountDialog::setBusy(bool busy)
{
    submitButton->setEnabled(!busy);
    submitButton->setText(busy ? QString(QChar(0x2026))
                               : (createMode ? QStringLiteral("Create account") : QStringLiteral("Sign in")));
}

void AccountDialog::submit()
{
    errorLabel->hide();
    setBusy(true);
    QPointer<AccountDialog> self(this);
    // Runs when the account answers. The password is cleared only on success; after a failure it
    // stays in the field so that the user can correct it and try again.
    auto reply = [self](bool ok, const QString &message) {
        if (!self)
            return;
        self->setBusy(false);
        if (ok) {
            self->passwordEdit->clear();
        } else {
            self->errorLabel->setText(message);
            self->errorLabel->show();
        }
    };
    // The fields are passed on just as typed, without any check in the dialog. Both calls share
    // the same reply handler.
    if (createMode)
        account->registerAccount(emailEdit->text(), passwordEdit->text(), callsignEdit->text(), rememberMe->isChecked(), reply);
    else
        account->login(emailEdit->text(), passwordEdit->text(), rememberMe->isChecked(), reply);
}

// Shows three built-in providers at once, so the form is usable before the service answers, and
// then adjusts them to the list received. An empty list leaves the three as they are. Otherwise
// known ids get the service's label, new ids get a button, and ids missing from the list are
// hidden. If only "google" and a new "abc" come back, Microsoft and Yahoo disappear and "abc" is
// added.
void AccountDialog::showProviders()
{
    addProviderButton(QStringLiteral("google"), QStringLiteral("Google"));
    addProviderButton(QStringLiteral("microsoft"), QStringLiteral("Microsoft"));
    addProviderButton(QStringLiteral("yahoo"), QStringLiteral("Yahoo"));
    auto *orLabel = new QLabel(QStringLiteral("or with your email"));
    orLabel->setAlignment(Qt::AlignCenter);
    orLabel->setProperty("role", "hint");
    providerLayout->addWidget(orLabel);
    QPointer<AccountDialog> self(this);
    account->providers([self](std::vector<Provider> list) {
        if (!self || list.empty())
            return;
        QStringList ids;
        for (const Provider &p : list) {
            ids << p.id;
            if (QPushButton *button = self->providerButtons.value(p.id))
                button->setText(QStringLiteral("Continue with %1").arg(p.label));
            else
                self->addProviderButton(p.id, p.label);
        }
        for (auto it = self->providerButtons.cbegin(); it != self->providerButtons.cend(); ++it)
            it.value()->setVisible(ids.contains(it.key()));
    });
}

void AccountDialog::addProviderButton(const QString &id, const QString &label)
{
    auto *button = new QPushButton(providerIcon(id), QStringLiteral("Continue with %1").arg(label));
    button->setProperty("role", "provider");
    button->setAutoDefault(false);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, id, button] { startProviderSignIn(id, button); });
    // The number of existing buttons serves as the insert position, which keeps the buttons
    // together ahead of the "or with your email" label. The first three go to 0, 1 and 2 and the
    // label to 3; a fourth is inserted at 3 and pushes the label to 4. Hidden buttons still count,
    // because they stay in both the hash and the layout.
    providerLayout->insertWidget(int(providerButtons.size()), button);
    providerButtons.insert(id, button);
}

void AccountDialog::startProviderSignIn(const QString &id, QPushButton *button)
{
    errorLabel->hide();
    // Only the pressed button is disabled, and it is enabled again when the account answers,
    // whatever the outcome. The other providers remain available meanwhile.
    button->setEnabled(false);
    bandSubtitle->setText(QStringLiteral("Finish signing in in your browser. This window will update when you are done."));
    QPointer<AccountDialog> self(this);
    QPointer<QPushButton> guard(button);
    account->signInWithProvider(id, rememberMe->isChecked(), [self, guard](bool ok, const QString &message) {
        if (!self)
            return;
        if (guard)
            guard->setEnabled(true);
        if (ok) {
            self->linkHelp->hide();
            return;
        }
        // Restores the subtitle that was replaced by the browser instructions. setMode hides the
        // error label, so the message has to be shown after it.
        self->setMode(self->createMode);
        self->errorLabel->setText(message);
        self->errorLabel->show();
    });
}

void AccountDialog::probeServer()
{
    // The system already reports no network, so a request could tell nothing new. The timer keeps
    // running, and probing resumes on the first tick after offline is cleared.
    if (offline)
        return;
    QPointer<AccountDialog> self(this);
    account->request(
        QStringLiteral("/health"), QStringLiteral("GET"), QJsonObject(), false,
        [self](ApiReply reply) {
            if (!self)
                return;
            // Each answer overwrites the flag, so a single good reply withdraws the server warning
            // and a single failed one raises it.
            self->serverUnreachable = !reply.ok;
            self->updateOfflineBanner();
        },
        0);
}

void AccountDialog::updateOfflineBanner()
{
    if (!banner)
        return;
    // Either flag shows the banner, but the offline text wins when both are set, since a failed
    // probe is to be expected without a network.
    banner->setVisible(offline || serverUnreachable);
    const QColor sand(0xB2, 0x94, 0x62);
    bannerIcon->setPixmap(
        vesk::ui::kit::tintedIcon(QStringLiteral("wifi_off"), sand, sand, sand).pixmap(20, 20, QIcon::Normal, QIcon::Off));
    bannerText->setText(offline ? QStringLiteral("No internet connection. You can use the map offline and sign in "
                                                 "once you are back online.")
                                : QStringLiteral("The QUORVALE account server cannot be reached right now. You can "
                                                 "continue and sign in when it is back."));
    // The banner's visibility and the length of its text change the height needed, so the window
    // is fitted to its contents again.
    adjustSize();
}

// Brings the window in line with the account, both at construction and on every changed signal, so
// it must tolerate being called repeatedly with nothing new. A prompt is finished as soon as the
// account is signed in and never shows page 1.
void AccountDialog::refreshFromAccount()
{
    if (signInPrompt && account->signedIn()) {
        accept();
        return;
    }
    pages->setCurrentIndex(account->signedIn() ? 1 : 0);
    if (!account->signedIn()) {
        // The title doubles as the record that the account page was showing. Only then is the
        // form's heading restored; calling setMode on every change would also hide an error the
        // user has yet to read. The literal must match the one set below.
        if (bandTitle->text() == QLatin1String("Your account"))
            setMode(createMode);
        return;
    }
    bandTitle->setText(QStringLiteral("Your account"));
    bandSubtitle->setText(QStringLiteral("Signed in on this device"));
    bandIcon->setPixmap(accentPixmap(QStringLiteral("account_circle"), QColor(0xD9, 0x78, 0x24)));
    identityLabel->setText(account->callsign().isEmpty()
                               ? account->email()
                               : QStringLiteral("%1  ·  %2").arg(account->callsign(), account->email()));
}

void AccountDialog::reject() { QDialog::reject(); }

void AccountDialog::togglePasswordVisibility()
{
    // The echo mode is itself the state, so no separate flag can drift from what the field shows.
    // The icon and tooltip describe what the next click will do.
    const bool show = passwordEdit->echoMode() == QLineEdit::Password;
    passwordEdit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    eyeAction->setIcon(vesk::ui::kit::themedIcon(show ? QStringLiteral("visibility_off") : QStringLiteral("visibility")));
    eyeAction->setToolTip(show ? QStringLiteral("Hide the password") : QStringLiteral("Show the password"));
}

// The path is appended as plain text, which keeps a fragment such as "/account/#close" intact.
// Paths begin with a slash, so a site address ending in one would produce a double slash.
void AccountDialog::openSitePage(const QString &path)
{
    if (m_services.openUrl)
        m_services.openUrl(QUrl(m_services.webSite + path));
}

} // namespace vesk::app::account::ui
