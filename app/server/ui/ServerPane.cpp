/*
 * Drives two stacked views from the session's state: a sign-in form with its code box, and a page
 * list with its page stack. Button and Return signals lead into submit, which calls the session;
 * the session's signals come back through refreshState, which picks the view and opens the wanted
 * page. showPage makes pages as they are asked for, and clearPages drops them in every state but
 * signed in. m_currentId names the page on display and m_wantedId the last one asked for, so a
 * request made while signed out lasts until the sign-in.
 */
#include "app/server/ui/ServerPane.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/ChoiceBox.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/CaptionRow.h"
#include "ui/kit/Kit.h"
#include "app/server/ServerCatalogue.h"
#include "app/server/ServerSession.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerPageFactories.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace vesk::app::server::ui {

// Builds both views in full before connecting anything, because refreshState, called at the end
// and by the session's signals, touches widgets of both.
ServerPane::ServerPane(ServerSession *session, ServerHooks hooks, QWidget *parent)
    : QWidget(parent), m_session(session), m_hooks(std::move(hooks))
{
    auto *outerLayout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 0);
    m_outer = new QStackedWidget;
    outerLayout->addWidget(m_outer);

    // ---- the sign-in view ----
    m_signInView = new QWidget;
    auto *signInLayout = vesk::ui::kit::makeColumn(m_signInView, {0, 0, 0, 14}, 0);
    signInLayout->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Sign in to a TAK server")));
    signInLayout->addWidget(vesk::ui::kit::makePadded(vesk::ui::kit::makeHintLabel(
        QStringLiteral("Sign in to the QUORVALE server, %1, or to a VESK TAK server of your own with the user name "
                       "and password its administrator gave you. The whole server then opens here, and what you "
                       "share reaches it as you.")
            .arg(hostedServerHost()))));
    signInLayout->addSpacing(10);

    auto *formBox = new QWidget;
    auto *grid = vesk::ui::kit::makePaneGrid(formBox, 12, 8);
    m_address = new QLineEdit;
    m_address->setPlaceholderText(hostedServerHost());
    m_user = new QLineEdit;
    m_user->setPlaceholderText(QStringLiteral("User name"));
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Password"));
    vesk::ui::kit::addCaptionRow(grid, 0, QStringLiteral("Server"), m_address);
    vesk::ui::kit::addCaptionRow(grid, 1, QStringLiteral("User name"), m_user);
    vesk::ui::kit::addCaptionRow(grid, 2, QStringLiteral("Password"), m_password);
    m_signIn = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("login")), QStringLiteral("Sign in"));
    m_signIn->setProperty("role", QStringLiteral("primary"));
    m_signIn->setCursor(Qt::PointingHandCursor);
    grid->addWidget(m_signIn, 3, 0, 1, 2);
    m_status = vesk::ui::kit::makeHintLabel(QString());
    grid->addWidget(m_status, 4, 0, 1, 2);
    signInLayout->addWidget(formBox);

    m_codeBox = new QWidget;
    auto *codeLayout = vesk::ui::kit::makeColumn(m_codeBox, {14, 10, 14, 0}, 6);
    m_codePrompt = vesk::ui::kit::makeHintLabel(QString());
    m_code = new QLineEdit;
    m_code->setPlaceholderText(QStringLiteral("123456"));
    m_code->setFont(vesk::ui::kit::monoFont(14, 400));
    auto *verify = new QPushButton(QStringLiteral("Verify"));
    verify->setProperty("role", QStringLiteral("primary"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    auto *codeButtons = new QHBoxLayout;
    codeButtons->addWidget(verify);
    codeButtons->addWidget(cancel);
    codeButtons->addStretch(1);
    codeLayout->addWidget(m_codePrompt);
    codeLayout->addWidget(m_code);
    codeLayout->addLayout(codeButtons);
    m_codeBox->hide();
    signInLayout->addWidget(m_codeBox);
    signInLayout->addStretch(1);
    m_outer->addWidget(m_signInView);

    // ---- the signed-in view ----
    m_signedInView = new QWidget;
    auto *inLayout = vesk::ui::kit::makeColumn(m_signedInView, {0, 0, 0, 0}, 6);
    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 10, 10, 0);
    auto *icon = new QLabel;
    icon->setPixmap(vesk::ui::kit::themedIcon(QStringLiteral("dns")).pixmap(22, 22));
    headerLayout->addWidget(icon, 0, Qt::AlignTop);
    m_identity = vesk::ui::kit::makeValueLabel(QString());
    headerLayout->addWidget(m_identity, 1);
    auto *signOut = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("logout")), QStringLiteral("Sign out"));
    signOut->setCursor(Qt::PointingHandCursor);
    headerLayout->addWidget(signOut, 0, Qt::AlignTop);
    inLayout->addWidget(header);
    m_note = vesk::ui::kit::makeHintLabel(QString());
    m_noteBox = vesk::ui::kit::makePadded(m_note);
    inLayout->addWidget(m_noteBox);
    m_pageModel = new QStandardItemModel(this);
    m_pageList = new vesk::ui::kit::ChoiceBox;
    m_pageList->setModel(m_pageModel);
    inLayout->addWidget(vesk::ui::kit::makePadded(m_pageList));
    m_pageStack = new QStackedWidget;
    inLayout->addWidget(m_pageStack, 1);
    m_outer->addWidget(m_signedInView);

    QSettings settings;
    m_address->setText(settings.value(QStringLiteral("server/lastAddress")).toString());
    m_user->setText(settings.value(QStringLiteral("server/user")).toString());

    connect(m_signIn, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(verify, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_code, &QLineEdit::returnPressed, this, [this] { submit(); });
    // Clears the typed code as well, so that it does not show up again when the next sign-in asks
    // for one.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_session->cancel();
        m_code->clear();
    });
    connect(signOut, &QPushButton::clicked, this, [this] { confirmSignOut(); });
    // Group headings carry no id and are passed over here. The comparison with m_currentId stops a
    // selection that merely follows the page on display from loading that page again.
    connect(m_pageList, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString id = m_pageList->itemData(index, Qt::UserRole).toString();
        if (!id.isEmpty() && id != m_currentId)
            showPage(id);
    });
    connect(m_session, &ServerSession::stateChanged, this, [this] { refreshState(); });
    // The list comes first because the administrator flag decides which pages it holds. If the
    // session is not signed in, refreshState then empties the list again through clearPages.
    connect(m_session, &ServerSession::meChanged, this, [this] {
        rebuildPageList();
        refreshState();
    });
    // An empty note hides the padded box rather than just the label, so no blank strip is left
    // under the header.
    connect(m_session, &ServerSession::liveLinkChanged, this, [this] {
        const QString note = m_session->liveLink().note;
        m_note->setText(note);
        m_noteBox->setVisible(!note.isEmpty());
    });
    connect(m_session, &ServerSession::trustNeeded, this, [this](const ServerTrust &trust) { askTrust(trust); });

    m_noteBox->hide();
    refreshState();
}

ServerPane::~ServerPane() = default;

void ServerPane::showEvent(QShowEvent *event)
{
    setMinimumWidth(500);
    QWidget::showEvent(event);
}

void ServerPane::hideEvent(QHideEvent *event)
{
    setMinimumWidth(0);
    QWidget::hideEvent(event);
}

// Gives null both for a page never made and for one deleted since, as the map holds QPointers.
ServerPage *ServerPane::page(const QString &id) const
{
    const auto found = m_pages.find(id);
    return found == m_pages.end() ? nullptr : found->second.data();
}

bool ServerPane::showsSignIn() const { return m_outer->currentWidget() == m_signInView; }

// Brings the whole pane in line with the session and may run any number of times. The signed-in
// branch returns early; everything after it serves the sign-in form.
void ServerPane::refreshState()
{
    const ServerState state = m_session->state();
    if (state == ServerState::SignedIn) {
        m_outer->setCurrentWidget(m_signedInView);
        const QString name = m_session->serverName().isEmpty() ? QStringLiteral("TAK server") : m_session->serverName();
        // The four values go in with one arg call, so a "%1" inside a server name is not taken for
        // a place marker. An administrator "anna" gets "anna, administrator" on the second line.
        QString text = QStringLiteral("%1  \u00b7  %2\n%3%4")
                           .arg(name, m_session->displayAddress(), m_session->user(),
                                m_session->isAdmin() ? QStringLiteral(", administrator") : QString());
        if (!m_session->isReachable())
            text += QStringLiteral("\nThe server cannot be reached right now: ") + m_session->lastError();
        m_identity->setText(text);
        // The list is empty after clearPages, and m_currentId is too, so the first signed-in pass
        // fills the one and opens m_wantedId. Later passes find both set and leave the user's page
        // alone.
        if (m_pageModel->rowCount() == 0)
            rebuildPageList();
        if (m_currentId.isEmpty())
            showPage(m_wantedId);
        return;
    }
    // Pages belong to one signed-in stretch: the next user may have other rights, so none is
    // carried over.
    clearPages();
    m_outer->setCurrentWidget(m_signInView);
    // The form can be edited only when signed out. While a code is awaited its fields stay locked
    // and submit sends the code instead.
    const bool idle = state == ServerState::SignedOut;
    m_address->setEnabled(idle);
    m_user->setEnabled(idle);
    m_password->setEnabled(idle);
    m_signIn->setEnabled(idle);
    QString message = m_session->lastError();
    if (state == ServerState::Checking)
        message = QStringLiteral("Checking the server\u2026");
    else if (state == ServerState::SigningIn)
        message = QStringLiteral("Signing in\u2026");
    m_status->setText(message);
    // Progress texts and an empty line keep the normal colour; what remains is the session's last
    // error, shown in the failure colour.
    const bool plain = state == ServerState::Checking || state == ServerState::SigningIn || message.isEmpty();
    m_status->setStyleSheet(plain ? QString() : QStringLiteral("color: %1;").arg(serverErrorColour().name()));
    m_codeBox->setVisible(state == ServerState::CodeNeeded);
    if (state == ServerState::CodeNeeded) {
        m_codePrompt->setText(m_session->twoStepMethod() == QLatin1String("email")
                                  ? QStringLiteral("Enter the six-digit code the server e-mailed you, or a recovery code.")
                                  : QStringLiteral("Enter the six digits from your authenticator app, or a recovery code."));
        m_code->setFocus(Qt::OtherFocusReason);
    }
    // Fills in the session's user name only when the field is empty, so a name being typed is not
    // overwritten.
    if (m_user->text().isEmpty())
        m_user->setText(m_session->user());
}

// Serves the Sign in and Verify buttons and Return in the password and code fields; the session's
// state, not the sender, decides what is sent.
void ServerPane::submit()
{
    const ServerState state = m_session->state();
    if (state == ServerState::CodeNeeded) {
        if (m_code->text().trimmed().isEmpty())
            return;
        // Copied before the field is cleared, so the code is out of the form by the time the
        // session acts on it.
        const QString code = m_code->text();
        m_code->clear();
        m_session->submitCode(code);
        return;
    }
    // A sign-in is already under way, so a second press is dropped.
    if (state == ServerState::Checking || state == ServerState::SigningIn)
        return;
    // A blank address means the hosted server. That host is also what gets saved, so the next
    // start shows it as text instead of as a placeholder.
    QString address = m_address->text().trimmed();
    if (address.isEmpty())
        address = hostedServerHost();
    QSettings().setValue(QStringLiteral("server/lastAddress"), address);
    const QString user = m_user->text();
    const QString password = m_password->text();
    // The password leaves the form before the attempt starts and has to be typed again after a
    // failure. Unlike the address, it is not written to the settings here.
    m_password->clear();
    m_session->signIn(address, user, password);
}

void ServerPane::rebuildPageList()
{
    // Clearing and refilling the model moves the box's current index; unblocked, that would reach
    // the index handler and open pages in the middle of the rebuild.
    const QSignalBlocker quiet(m_pageList);
    m_pageModel->clear();
    const bool admin = m_session->isAdmin();
    for (const QString &group : serverPageGroups()) {
        // The heading is added with the group's first visible page, so a group whose pages are all
        // for administrators leaves no bare heading for other users.
        bool headed = false;
        for (const ServerPageInfo &info : serverPages()) {
            if (info.group != group || (info.adminOnly && !admin))
                continue;
            if (!headed) {
                auto *heading = new QStandardItem(group.toUpper());
                // Without flags the row can be neither picked nor reached with the keys.
                heading->setFlags(Qt::NoItemFlags);
                QFont bold = heading->font();
                bold.setWeight(QFont::Bold);
                heading->setFont(bold);
                m_pageModel->appendRow(heading);
                headed = true;
            }
            auto *item = new QStandardItem(vesk::ui::kit::themedIcon(info.icon), info.title);
            item->setData(info.id, Qt::UserRole);
            m_pageModel->appendRow(item);
        }
    }
    // Row 0 is always a heading when there are rows, so row 1 is the first real page and the
    // choice when no page is open yet.
    int index = 1;
    for (int row = 0; row < m_pageModel->rowCount(); ++row)
        if (m_pageModel->item(row)->data(Qt::UserRole).toString() == m_currentId && !m_currentId.isEmpty()) {
            index = row;
            break;
        }
    m_pageList->setCurrentIndex(index);
}

// Moves the list to a page that showPage has already chosen, with signals blocked so that the move
// does not ask for it again. An id that is not in the list leaves the selection as it is.
void ServerPane::selectListItem(const QString &id)
{
    const QSignalBlocker quiet(m_pageList);
    for (int row = 0; row < m_pageModel->rowCount(); ++row)
        if (m_pageModel->item(row)->data(Qt::UserRole).toString() == id) {
            m_pageList->setCurrentIndex(row);
            return;
        }
}

void ServerPane::showPage(const QString &id)
{
    // Keeps the id as asked for, before any fallback: a user sent to "overview" instead of an
    // administrator page gets that page after signing in again as an administrator.
    m_wantedId = id;
    if (m_session->state() != ServerState::SignedIn) {
        m_outer->setCurrentWidget(m_signInView);
        emit pageShown(id);
        return;
    }
    QString shown = id;
    const ServerPageInfo *info = findServerPage(id);
    if (!info || (info->adminOnly && !m_session->isAdmin()))
        shown = QStringLiteral("overview");

    // A page deleted on its own also comes back null here; the new one then takes over its entry
    // in the map.
    ServerPage *target = page(shown);
    if (!target) {
        target = makeServerPage(shown, m_session, m_hooks);
        if (!target)
            return;
        m_pages[shown] = target;
        // The stack becomes the parent of the page, which the factory returned without one.
        m_pageStack->addWidget(target);
    }
    m_pageStack->setCurrentWidget(target);
    // Set before the list moves and the page loads, so a refreshState set off by either finds a
    // current page and does not open one again.
    m_currentId = shown;
    selectListItem(shown);
    // Loading may end in the page's deletion. The page is a descendant of the pane, so a live
    // guard also means that the pane is still there to emit.
    QPointer<ServerPage> guard(target);
    target->refresh();
    if (guard)
        emit pageShown(shown);
}

// Runs on each pass outside the signed-in state and finds nothing to do after the first.
// m_wantedId is left alone, so the next sign-in returns to the last page asked for.
void ServerPane::clearPages()
{
    for (auto &[id, each] : m_pages) {
        if (!each)
            continue;
        // removeWidget only takes the page out of the stack. The deletion is deferred because the
        // state change may have come from a call the page itself is still running.
        m_pageStack->removeWidget(each);
        each->deleteLater();
    }
    m_pages.clear();
    m_currentId.clear();
    const QSignalBlocker quiet(m_pageList);
    m_pageModel->clear();
}

// Puts the session's certificate question to the user and answers with trust or cancel. A changed
// authority gets a warning, a first meeting a plain question.
void ServerPane::askTrust(const ServerTrust &trust)
{
    const QString head =
        trust.changed ? QStringLiteral("%1 now signs its certificate with a different authority than when you last signed in. "
                                       "That happens when the server is reinstalled, and also when someone intercepts the "
                                       "connection.\n\n")
                            .arg(trust.host)
                      : QStringLiteral("%1 signs its certificate with its own authority, which this computer does not know "
                                       "yet.\n\n")
                            .arg(trust.host);
    const QString body = QStringLiteral("%1\nSHA-256 fingerprint:\n%2\n\nCompare it with the fingerprint the server "
                                        "shows: run vesk-tak connect on the server, or ask its administrator. Trust "
                                        "it only if they match.")
                             .arg(trust.authority, trust.fingerprint);
    // The dialog may run an event loop in which the pane, and the box as its child, is destroyed.
    // Both are therefore held by QPointer and checked afterwards.
    QPointer<QMessageBox> box(new QMessageBox(trust.changed ? QMessageBox::Warning : QMessageBox::Question,
                                              QStringLiteral("Check the server"), head + body, QMessageBox::NoButton, this));
    QPushButton *match = box->addButton(QStringLiteral("They match, trust it"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    QPointer<ServerPane> self(this);
    runServerDialog(m_hooks.dialogs, box);
    // Read before the box is deleted. Only the match button counts as trust; Cancel, Escape or a
    // vanished box do not.
    const bool trusted = box && box->clickedButton() == match;
    delete box.data();
    // From here on members are used, so a destroyed pane has to leave first.
    if (!self)
        return;
    if (trusted)
        m_session->trust(trust);
    else
        m_session->cancel();
}

void ServerPane::confirmSignOut()
{
    QPointer<ServerPane> self(this);
    const bool yes = askYesNo(m_hooks.dialogs, this, QStringLiteral("VESK Dididovevov"),
                              QStringLiteral("Sign out of %1? The Dididovevov stops sharing as %2 and the server "
                                             "forgets this computer's token.")
                                  .arg(m_session->displayAddress(), m_session->user()));
    // self is tested first because m_session belongs to a pane that may have gone while the
    // question was open.
    if (self && yes)
        m_session->signOut();
}

} // namespace vesk::app::server::ui
