/*
 * Lays out a page as hint, toolbar, status line and content, and carries its requests to the
 * session. JSON requests go through call(), file transfers straight to the session, and in both
 * cases the outcome reaches the status line before the caller's callback runs. Replies and dialogs
 * can outlast the page, so code that waits for one holds a QPointer and stops when the page is
 * gone. Derived pages fill `content` and supply refresh(), which the Refresh button and
 * refreshOnSuccess() run.
 */
#include "app/server/ui/ServerPage.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace vesk::app::server::ui {

QColor serverErrorColour() { return QColor(185, 106, 106); }

ServerPage::ServerPage(ServerSession *m_session, const ServerDialogs &dialogs, const QString &hint, QWidget *parent)
    : QWidget(parent), session(m_session), m_dialogs(dialogs)
{
    auto *layout = vesk::ui::kit::makeColumn(this, {14, 8, 14, 12}, 8);
    if (!hint.isEmpty())
        layout->addWidget(vesk::ui::kit::makeHintLabel(hint));
    toolbar = new QHBoxLayout;
    toolbar->setObjectName(QStringLiteral("serverPageToolbar"));
    toolbar->setSpacing(6);
    // Pushes the buttons to the left. addButton() relies on this stretch being the last item of
    // the toolbar.
    toolbar->addStretch(1);
    layout->addLayout(toolbar, 0);
    statusLabel = vesk::ui::kit::makeHintLabel(QString());
    statusLabel->setObjectName(QStringLiteral("serverPageStatus"));
    statusLabel->hide();
    layout->addWidget(statusLabel);
    content = new QVBoxLayout;
    content->setObjectName(QStringLiteral("serverPageContent"));
    content->setSpacing(8);
    layout->addLayout(content, 1);
}

ServerPage::~ServerPage() = default;

void ServerPage::setStatus(const QString &text, bool error)
{
    statusLabel->setText(text);
    // Without an error the style sheet is emptied, which removes the colour left by an earlier
    // failure.
    statusLabel->setStyleSheet(error ? QStringLiteral("color: %1;").arg(serverErrorColour().name()) : QString());
    statusLabel->setVisible(!text.isEmpty());
}

// The button is made without a parent; it gets one when it is put into a layout that is installed
// on a widget, and until then the caller owns it.
QPushButton *makePageButton(const QString &text, const QString &iconName)
{
    auto *button = new QPushButton(text);
    if (!iconName.isEmpty())
        button->setIcon(vesk::ui::kit::themedIcon(iconName));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *ServerPage::makeButton(const QString &text, const QString &iconName, std::function<void()> onClick)
{
    QPushButton *button = makePageButton(text, iconName);
    // With the page as context the connection ends when the page is destroyed, so `onClick` may
    // capture the page as a plain pointer, as addRefreshButton() does.
    connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] {
        if (onClick)
            onClick();
    });
    return button;
}

QPushButton *ServerPage::addButton(const QString &text, const QString &iconName, std::function<void()> onClick)
{
    QPushButton *button = makeButton(text, iconName, std::move(onClick));
    // Inserted just before the closing stretch, so buttons stand in the order they were added:
    // with two buttons and the stretch, count() is 3 and the third button goes to index 2.
    toolbar->insertWidget(toolbar->count() - 1, button);
    return button;
}

QPushButton *ServerPage::addRefreshButton()
{
    return addButton(QStringLiteral("Refresh"), QStringLiteral("refresh"), [this] { refresh(); });
}

ServerTable *ServerPage::addTable(const QString &objectName, std::vector<ServerColumn> columns, const QString &emptyText,
                                  int stretch)
{
    auto *table = new ServerTable(std::move(columns));
    if (!objectName.isEmpty())
        table->setObjectName(objectName);
    if (!emptyText.isEmpty())
        table->setEmptyText(emptyText);
    content->addWidget(table, stretch);
    return table;
}

void ServerPage::addRow(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QHBoxLayout;
    for (QWidget *widget : widgets)
        row->addWidget(widget);
    // Takes up the spare width, so the widgets stay together at the left.
    row->addStretch(1);
    content->addLayout(row);
}

QLabel *ServerPage::addValueLine(const QString &objectName)
{
    QLabel *label = vesk::ui::kit::makeValueLabel(QString());
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    content->addWidget(label);
    return label;
}

// A good reply clears the status line and a failed one shows its error. The callback comes
// afterwards, so a status it sets is the one that stays, and it receives failed replies too. When
// the page is gone it does not run at all, which lets callbacks capture the page without a check
// of their own.
void ServerPage::call(const QString &method, const QString &path, const QJsonValue &body,
                      std::function<void(const ServerReply &)> callback)
{
    QPointer<ServerPage> self(this);
    session->request(
        method, path, body,
        [self, callback = std::move(callback)](const ServerReply &reply) {
            if (!self)
                return;
            if (reply.ok())
                self->setStatus(QString(), false);
            else
                self->setStatus(ServerSession::errorText(reply), true);
            if (callback)
                callback(reply);
        },
        20000);
}

// `show` runs only for a good reply and is called without a test, so it must not be empty. A
// failure is visible in the status line alone.
void ServerPage::fetch(const QString &path, std::function<void(const QJsonDocument &json)> show)
{
    call(QStringLiteral("GET"), path, QJsonValue(QJsonValue::Null), [show = std::move(show)](const ServerReply &reply) {
        if (reply.ok())
            show(reply.json);
    });
}

void ServerPage::confirmThenCall(const QString &question, const QString &method, const QString &path,
                                 std::function<void(const ServerReply &)> callback)
{
    QPointer<ServerPage> self(this);
    const bool yes = askYesNo(m_dialogs, this, QStringLiteral("VESK Dididovevov"), question);
    // The page may have gone while the question was open (a sign-out).
    if (!self || !yes)
        return;
    // The callback is handed on as it is, so it has to test reply.ok() itself, as the one from
    // refreshOnSuccess() does.
    call(method, path, QJsonValue(QJsonValue::Null), std::move(callback));
}

void ServerPage::saveDownload(const QString &path, const QString &suggestedName)
{
    QPointer<ServerPage> self(this);
    const QString start = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath(suggestedName);
    const QString file = askSaveFileName(m_dialogs, this, QStringLiteral("Save"), start);
    // The file dialog ran a nested event loop, so the page is tested before any member is used
    // again; an empty name means cancelled.
    if (!self || file.isEmpty())
        return;
    setStatus(QStringLiteral("Downloading %1\u2026").arg(QFileInfo(file).fileName()), false);
    // Does not use call(), which would clear the status line on success; here the line ends with
    // the path of the saved file.
    session->download(path, file, [self, file](const ServerReply &reply) {
        if (!self)
            return;
        if (reply.ok())
            self->setStatus(QStringLiteral("Saved %1").arg(QDir::toNativeSeparators(file)), false);
        else
            self->setStatus(ServerSession::errorText(reply), true);
    });
}

void ServerPage::uploadFile(const QString &path, const QString &caption, std::function<void(const ServerReply &)> callback)
{
    QPointer<ServerPage> self(this);
    const QString file = askOpenFileName(m_dialogs, this, caption);
    if (!self || file.isEmpty())
        return;
    const QString name = QFileInfo(file).fileName();
    // A path that already has a query gets a further parameter: "/a?b=1" becomes "/a?b=1&name=…",
    // while "/a" becomes "/a?name=…".
    const QString target = path + (path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
                           QStringLiteral("name=") + encodePathPart(name);
    setStatus(QStringLiteral("Uploading %1\u2026").arg(name), false);
    session->upload(target, file, [self, name, callback = std::move(callback)](const ServerReply &reply) {
        if (!self)
            return;
        if (reply.ok())
            self->setStatus(QStringLiteral("Uploaded %1").arg(name), false);
        else
            self->setStatus(ServerSession::errorText(reply), true);
        // Runs after a failure as well. If it refreshes the page through call(), a good reply to
        // that request clears the "Uploaded" text again.
        if (callback)
            callback(reply);
    });
}

// The closure keeps a QPointer instead of the reference, because it may be called after the page
// was destroyed. A failed reply is ignored here, since the function that made the request has
// already shown the error.
std::function<void(const ServerReply &)> refreshOnSuccess(ServerPage &page)
{
    QPointer<ServerPage> self(&page);
    return [self](const ServerReply &reply) {
        if (self && reply.ok())
            self->refresh();
    };
}

} // namespace vesk::app::server::ui
