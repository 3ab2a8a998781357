/*
 * Shows a feedback form, posts it as JSON and reports the outcome in a status line inside the same
 * dialog. The Send handler checks the text, builds the body and starts the request; the finished
 * handler either turns the form into a thank-you or maps the answer to a message and allows
 * another try. answerErrorCode and feedbackErrorText do that mapping, working from the service's
 * error code and the HTTP status. The dialog may be closed while a request is running, so the
 * reply's handler outlives it and checks before touching any widget.
 */
#include "app/kit/FeedbackDialog.h"

#include "ui/kit/Icons.h"
#include "app/shell/ErrorReporter.h"
#include "base/net/CappedReply.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::app::kit {
namespace {

// Compared with QString sizes, which count UTF-16 units, so a character outside the basic plane
// such as an emoji counts as two or more.
constexpr int kMessageLimit = 5000;
// Error answers are short; a longer body is not read.
constexpr qint64 kMaxAnswerBytes = base::fetchCapBytes(base::FetchKind::Report);

// Gives an empty string for a body that is not a JSON object, or whose "error" is missing or not a
// string. feedbackErrorText then decides by status alone.
QString answerErrorCode(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object().value(QStringLiteral("error")).toString();
}

} // namespace

QString feedbackSupportEmail() { return QStringLiteral("support@quorvale.app"); }

// Status 0 stands for no HTTP answer. The order matters: 429 is settled first, then a known code
// wins whatever the status, and the status decides the rest. So 429 with "daily_limit" says
// tomorrow, 503 without a code says the server could not be reached, and 400 with an unknown code
// says the report was rejected.
QString feedbackErrorText(const QString &error, int status)
{
    if (status == 429) {
        if (error == QLatin1String("daily_limit"))
            return QCoreApplication::translate("Feedback", "You have sent a lot of reports today. Please try again tomorrow.");
        return QCoreApplication::translate("Feedback", "Too many requests just now. Please try again in a minute.");
    }
    if (error == QLatin1String("empty_message"))
        return QCoreApplication::translate("Feedback", "Please tell us what happened first.");
    if (error == QLatin1String("message_too_long"))
        return QCoreApplication::translate("Feedback", "Please keep it under %1 characters.").arg(kMessageLimit);
    if (error == QLatin1String("bad_email"))
        return QCoreApplication::translate("Feedback", "That email address does not look right.");
    if (error == QLatin1String("diag_too_long"))
        return QCoreApplication::translate("Feedback", "The app details are too long; untick them and try again.");
    // Covers 0 as well as redirects and server errors, where changing the fields would not help.
    // What is left below is 4xx, where it might.
    if (status < 400 || status > 499)
        return QCoreApplication::translate("Feedback", "Could not reach the server. Your message is still in the box; "
                                                       "try again, or email %1.")
            .arg(feedbackSupportEmail());
    return QCoreApplication::translate("Feedback", "That report was rejected. Please check the fields and try again.");
}

// Returns at once with the dialog showing. It deletes itself when closed, so a caller that keeps
// the pointer needs a QPointer. The network manager may be null, which shows up as a failed send;
// otherwise it is used on each click and must outlive the dialog.
QDialog *showFeedbackDialog(QWidget *parent, QNetworkAccessManager *network, const QString &diagnostics, int timeoutMs)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QDialog::tr("Send Feedback"));
    dialog->setMinimumWidth(460);
    auto *layout = new QVBoxLayout(dialog);
    auto *intro = new QLabel(QDialog::tr("Tell us what went wrong or what would make VESK Dididovevov better. "
                                         "Reports go straight to the people who build it."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    auto *category = new QComboBox;
    category->setObjectName(QStringLiteral("FeedbackCategory"));
    // The second argument is what gets sent, so the service receives the same value whatever
    // language the label is in.
    category->addItem(QDialog::tr("Something is broken"), QStringLiteral("bug"));
    category->addItem(QDialog::tr("I have a suggestion"), QStringLiteral("idea"));
    category->addItem(QDialog::tr("Something else"), QStringLiteral("other"));
    category->setCurrentIndex(0);
    form->addRow(QDialog::tr("About"), category);
    auto *message = new QPlainTextEdit;
    message->setObjectName(QStringLiteral("FeedbackMessage"));
    message->setPlaceholderText(QDialog::tr("What happened, and what did you expect?"));
    message->setMinimumHeight(140);
    form->addRow(QDialog::tr("Message"), message);
    auto *email = new QLineEdit;
    email->setObjectName(QStringLiteral("FeedbackEmail"));
    email->setPlaceholderText(QDialog::tr("Optional, if you would like a reply"));
    form->addRow(QDialog::tr("Email"), email);
    auto *details = new QCheckBox(QDialog::tr("Include app details (version, system, graphics)"));
    details->setObjectName(QStringLiteral("FeedbackDetails"));
    details->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("info")));
    details->setChecked(true);
    // Lets the user read the exact text that ticking the box would send.
    details->setToolTip(diagnostics);
    form->addRow(QString(), details);
    layout->addLayout(form);

    auto *status = new QLabel;
    status->setObjectName(QStringLiteral("FeedbackStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setProperty("role", QStringLiteral("hint"));
    layout->addWidget(status);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Cancel);
    // The box's accepted signal is left unconnected, so Send does not close the dialog and the
    // status line can show the result.
    QPushButton *send = box->addButton(QDialog::tr("Send"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("FeedbackSend"));
    send->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);

    // Typing also clears an earlier error. The counter uses the raw text while Send checks the
    // trimmed one, so 5003 characters ending in four spaces show the counter but still go out as
    // 4999.
    QObject::connect(message, &QPlainTextEdit::textChanged, dialog, [message, status] {
        const qsizetype n = message->toPlainText().size();
        status->setText(n <= kMessageLimit ? QString() : QDialog::tr("%1 / %2 characters").arg(n).arg(kMessageLimit));
    });

    // Becomes null when the dialog is destroyed. The lambdas copy it, so the reply's handler can
    // still ask after the dialog has gone.
    QPointer<QDialog> guard(dialog);
    QObject::connect(send, &QPushButton::clicked, dialog, [=] {
        const QString text = message->toPlainText().trimmed();
        if (text.isEmpty()) {
            status->setText(QDialog::tr("Please tell us what happened first."));
            return;
        }
        if (text.size() > kMessageLimit) {
            status->setText(QDialog::tr("Please keep it under %1 characters.").arg(kMessageLimit));
            return;
        }
        QJsonObject body{{QStringLiteral("category"), category->currentData().toString()},
                         {QStringLiteral("message"), text},
                         {QStringLiteral("platform"), shell::platformLabel()},
                         {QStringLiteral("appVersion"), QCoreApplication::applicationVersion()}};
        const QString mail = email->text().trimmed();
        if (!mail.isEmpty())
            body.insert(QStringLiteral("email"), mail);
        // An absent field, rather than an empty one, marks details that were declined or not
        // available; the email is treated the same way.
        if (details->isChecked() && !diagnostics.isEmpty())
            body.insert(QStringLiteral("diag"), diagnostics);
        QNetworkRequest request(QUrl(shell::feedbackEndpoint(), QUrl::TolerantMode));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Without a limit a silent service would leave "Sending…" for ever.
        request.setTransferTimeout(timeoutMs);
        // Prevents a second click from sending the report twice. Each failure path below has to
        // enable it again.
        send->setEnabled(false);
        status->setText(QDialog::tr("Sending\u2026"));
        if (!network) {
            // No manager is reported like an unreachable server, hence the empty code and status
            // 0.
            status->setText(feedbackErrorText(QString(), 0));
            send->setEnabled(true);
            return;
        }
        QNetworkReply *reply = network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        vesk::base::net::capReply(reply, base::FetchKind::Report);
        // The reply is the context object, not the dialog. With the dialog as context, closing it
        // would drop this connection and the reply would not get its deleteLater.
        QObject::connect(reply, &QNetworkReply::finished, reply, [=] {
            reply->deleteLater();
            // The captured widgets are children of the dialog and are gone with it.
            if (!guard)
                return;
            // The attribute is missing when no HTTP answer arrived, for example after a timeout
            // before the headers, and toInt then gives 0.
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (code >= 200 && code <= 299) {
                status->setText(QDialog::tr("Thanks, that reached us. If you left an email we will reply to it."));
                // The form stays open but locked, so the thanks can be read and the same report
                // cannot be sent again.
                message->setEnabled(false);
                email->setEnabled(false);
                send->hide();
                box->button(QDialogButtonBox::Cancel)->setText(QDialog::tr("Close"));
                return;
            }
            // Without an HTTP status there is no answer to parse. The read is bounded, and a body
            // cut off at the limit fails to parse and yields an empty code.
            const QString error = code == 0 ? QString() : answerErrorCode(reply->read(kMaxAnswerBytes));
            status->setText(feedbackErrorText(error, code));
            // The fields were left untouched, so the user can correct them and send again.
            send->setEnabled(true);
        });
    });
    dialog->show();
    return dialog;
}

} // namespace vesk::app::kit
