/*
 * Edits one member of the server's settings as JSON text. editSettingsKey fetches the settings,
 * passes the member to editJson and sends back an object holding that key alone. editJson runs the
 * modal editor and closes it on Save once the text is untouched or parses. The page may vanish
 * during either request or while the dialog is open, so it is checked again after each of these
 * waits.
 */
#include "app/server/ui/SettingsKeyEditor.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerPage.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace vesk::app::server::ui {
namespace {

bool isContainer(const QJsonValue &v) { return v.isObject() || v.isArray(); }

QString editorText(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented));
    if (value.isUndefined())
        return QString();
    // A lone value as its JSON text: the one element of a compact array.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the two brackets: 8080 is wrapped as "[8080]", six bytes, and the four from index 1
    // are "8080".
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// The value the text holds, or the parse error (of the text as it stands).
std::optional<QJsonValue> parseText(const QString &text, bool anyValue, QJsonParseError &error)
{
    const QByteArray utf8 = text.toUtf8();
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // Where the old value was an object or array, a lone value is refused. The two container kinds
    // may still replace each other.
    if (!anyValue)
        return std::nullopt;
    // A document holds only objects and arrays; a lone value parses as the
    // one element of an array around it.
    QJsonParseError inner;
    // The wrapped attempt reports into its own error, so the caller's offset still counts from the
    // typed text without the added bracket. The size test refuses "1, 2", which would parse as two
    // elements, and an empty text, which gives none.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &inner);
    if (inner.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    return std::nullopt;
}

} // namespace

std::optional<QJsonValue> editJson(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &hint,
                                   const QJsonValue &value)
{
    QPointer<QDialog> dialog(new QDialog(parent));
    dialog->setWindowTitle(title);
    dialog->resize(640, 560);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(vesk::ui::kit::makeHintLabel(hint));
    auto *editor = new QPlainTextEdit;
    editor->setFont(vesk::ui::kit::monoFont(12, 400));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QString initial = editorText(value);
    editor->setPlainText(initial);
    layout->addWidget(editor, 1);
    auto *errorLabel = vesk::ui::kit::makeHintLabel(QString());
    errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(serverErrorColour().name()));
    layout->addWidget(errorLabel);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    // True for texts, numbers, booleans, null and a missing member, which the user may replace
    // with JSON of any kind.
    const bool anyValue = !isContainer(value);
    std::optional<QJsonValue> result;
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The handler refers to locals of this function, which works because they stay alive while
    // runServerDialog runs the dialog. With the dialog as context, the connection ends together
    // with it.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [&, d = dialog.data()] {
        const QString text = editor->toPlainText();
        // Untouched text gives back the value itself: what the editor shows
        // of it (an empty text for a missing member) is not a new value.
        if (text == initial) {
            result = value;
            d->accept();
            return;
        }
        QJsonParseError error;
        result = parseText(text, anyValue, error);
        // After a failed parse the dialog stays open with the text as typed, so the user can
        // correct it or cancel.
        if (!result) {
            errorLabel->setText(QStringLiteral("Not valid JSON at character %1: %2").arg(error.offset).arg(error.errorString()));
            return;
        }
        d->accept();
    });

    const int outcome = runServerDialog(dialogs, dialog);
    // The dialog is gone when its parent was destroyed while it ran; that counts as a cancel.
    if (!dialog)
        return std::nullopt;
    delete dialog.data();
    if (outcome != QDialog::Accepted)
        return std::nullopt;
    return result;
}

void editSettingsKey(ServerPage &page, const QString &key, const QString &title)
{
    QPointer<ServerPage> self(&page);
    page.call(QStringLiteral("GET"), QStringLiteral("/api/settings"), QJsonValue(QJsonValue::Null),
              [self, key, title](const ServerReply &reply) {
                  if (!self || !reply.ok())
                      return;
                  // A key the settings lack gives an undefined value: the editor starts empty and
                  // takes any JSON value.
                  const QJsonValue current = reply.json.object().value(key);
                  const QString hint = QStringLiteral("The \"%1\" part of the server's config.json. Passwords show "
                                                      "as ******** and stay as they are unless you replace them.")
                                           .arg(key);
                  const std::optional<QJsonValue> edited = editJson(self->dialogs(), self, title, hint, current);
                  if (!self || !edited)
                      return;
                  // Values are compared, not texts, so new spacing or line breaks alone send
                  // nothing. A missing member left untouched comes back undefined and also ends
                  // here.
                  if (*edited == current) {
                      self->setStatus(QStringLiteral("Nothing changed."), false);
                      return;
                  }
                  // The body holds just the edited key, not the whole settings read before, so
                  // values fetched for other keys are not written back.
                  self->call(QStringLiteral("PUT"), QStringLiteral("/api/settings"), QJsonObject{{key, *edited}},
                             [self](const ServerReply &put) {
                                 if (!self || !put.ok())
                                     return;
                                 self->setStatus(QStringLiteral("Saved. Ports and listeners change after a restart."), false);
                                 self->refresh();
                             });
              });
}

} // namespace vesk::app::server::ui
