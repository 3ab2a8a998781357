// The connect page: what a TAK client needs to reach the server (its
// addresses and the certificate authority's fingerprint), one-use
// enrollment QR codes, connection packages for a user and a short-lived
// download link. The codes and links the server hands out are shown and
// copied, never kept.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/ChoiceBox.h"
#include "ui/kit/Icons.h"
#include "ui/kit/CaptionRow.h"
#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerHandOver.h"
#include "app/server/ui/ServerPage.h"

#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::app::server::ui {
namespace {

// Loads the server's addresses and connection details, lets a person choose an address and a user,
// and sends both with the requests for enrollment codes, a download link or a package. The two
// editable boxes are the state these requests share: they are read through host and selectedUser
// at the click, so a typed value counts as much as a listed one. A refresh refills both boxes, but
// only the address keeps its text. Each package kind becomes one button, whose type goes into the
// request and the file name.
struct PackageKind {
    const char *label;
    const char *tooltip;
    const char *type;
};

// The order here is the order of the buttons. The last value is sent to the server as it stands,
// so it must be a type the server knows, while the first two are only shown.
const PackageKind kPackages[] = {
    {"Certificate package", "A data package with the user's certificate in it", "cert"},
    {"Password package", "A data package that enrolls for a certificate with the user's password", "enroll"},
    {"Plain TCP package", "Unencrypted CoT for trusted networks", "tcp"},
};

// The fingerprint broken after the first colon from its middle on, so it
// fits in two lines.
QString twoLineFingerprint(const QString &fingerprint)
{
    // Searching from the middle gives two parts of similar length: "AA:BB:CC:DD" has 11
    // characters, the search starts at index 5 and finds the colon there, and the lines become
    // "AA:BB:" and "CC:DD".
    const qsizetype colon = fingerprint.indexOf(QLatin1Char(':'), fingerprint.size() / 2);
    // Without a colon in the second half, as in an empty text, indexOf gives -1 and the text stays
    // on one line.
    if (colon <= 0)
        return fingerprint;
    return fingerprint.left(colon + 1) + QLatin1Char('\n') + fingerprint.mid(colon + 1);
}

class ConnectPage : public ServerPage {
public:
    ConnectPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("Put ATAK, iTAK or WinTAK on this server: scan an enrollment code, or "
                                    "hand over a connection package."))
    {
        setObjectName(QStringLiteral("ConnectPage"));
        addRefreshButton();

        auto *boxes = new QGridLayout;
        boxes->setHorizontalSpacing(10);
        boxes->setVerticalSpacing(6);
        boxes->setColumnStretch(1, 1);
        addressBox = new vesk::ui::kit::ChoiceBox;
        addressBox->setObjectName(QStringLiteral("ConnectAddress"));
        // Lets an address be typed that the server does not list; showConnect takes care to keep
        // it over a reload.
        addressBox->setEditable(true);
        userBox = new vesk::ui::kit::ChoiceBox;
        userBox->setObjectName(QStringLiteral("ConnectUser"));
        userBox->setEditable(true);
        vesk::ui::kit::addCaptionRow(boxes, 0, QStringLiteral("Address"), addressBox);
        vesk::ui::kit::addCaptionRow(boxes, 1, QStringLiteral("For user"), userBox);
        content->addLayout(boxes);

        info = addValueLine(QStringLiteral("ConnectInfo"));

        auto *buttons = new QGridLayout;
        auto *enroll = makeTippedButton(QStringLiteral("Enrollment codes"), QStringLiteral("qr_code"),
                                        QStringLiteral("One-use QR codes: ATAK enrolls for a certificate, iTAK connects"),
                                        [this] { enrollment(); });
        enroll->setProperty("role", QStringLiteral("primary"));
        auto *link = makeTippedButton(QStringLiteral("Copy a download link"), QStringLiteral("content_copy"),
                                      QStringLiteral("A link that downloads the certificate package for the next hour"),
                                      [this] { copyLink(); });
        buttons->addWidget(enroll, 0, 0);
        buttons->addWidget(link, 0, 1);
        // Cells count through a grid two wide, and the two buttons above already fill cells 0 and
        // 1. Cell 2 lands in row 1, column 0, cell 3 in row 1, column 1, and cell 4 in row 2,
        // column 0.
        int cell = 2;
        for (const PackageKind &kind : kPackages) {
            // The button's handler captures this text by value, because it runs long after the
            // loop has ended.
            const QString type = QString::fromLatin1(kind.type);
            buttons->addWidget(makeTippedButton(QString::fromUtf8(kind.label), QStringLiteral("download"),
                                                QString::fromUtf8(kind.tooltip), [this, type] { downloadPackage(type); }),
                               cell / 2, cell % 2);
            ++cell;
        }
        content->addLayout(buttons);

        auto *codes = new QHBoxLayout;
        leftQr = new QLabel;
        leftQr->setObjectName(QStringLiteral("ConnectAtakQr"));
        leftQr->setAlignment(Qt::AlignCenter);
        rightQr = new QLabel;
        rightQr->setObjectName(QStringLiteral("ConnectItakQr"));
        rightQr->setAlignment(Qt::AlignCenter);
        codes->addWidget(leftQr, 0, Qt::AlignCenter);
        codes->addWidget(rightQr, 0, Qt::AlignCenter);
        content->addLayout(codes);
        result = addValueLine(QStringLiteral("ConnectResult"));
        content->addStretch(1);
    }

    void refresh() override
    {
        // This reply fills the address box and the details, the one for the users below only the
        // user box, so the two may arrive in either order.
        fetch(QStringLiteral("/api/connect"), [this](const QJsonDocument &json) { showConnect(json.object()); });
        // Clearing also drops a typed user. The signed-in user is added first and, as the first
        // item of an empty box, becomes the current one, so a refresh returns the choice to that
        // user.
        userBox->clear();
        userBox->addItem(session->user());
        // Someone who is not an administrator keeps a disabled box with just their own name, and
        // the list of users is not requested for them.
        userBox->setEnabled(session->isAdmin());
        if (!session->isAdmin())
            return;
        call(QStringLiteral("GET"), QStringLiteral("/api/users"), QJsonValue(QJsonValue::Null), [this](const ServerReply &reply) {
            if (!reply.ok())
                return;
            for (const QJsonValue &user : reply.json.array()) {
                const QString name = user.toObject().value(QLatin1String("name")).toString();
                // The signed-in user is already in the box and usually in the reply too, so names
                // present are skipped. The match is exact and case-sensitive, which lets "Bob" and
                // "bob" both be listed.
                if (!name.isEmpty() && userBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                    userBox->addItem(name);
            }
        });
    }

private:
    QPushButton *makeTippedButton(const QString &text, const QString &icon, const QString &tooltip, std::function<void()> onClick)
    {
        QPushButton *b = makeButton(text, icon, std::move(onClick));
        b->setToolTip(tooltip);
        return b;
    }

    QString host() const { return addressBox->currentText().trimmed(); }

    QString selectedUser() const
    {
        // An emptied user box means the signed-in user, so a request does not go out with a blank
        // name when that user has one.
        const QString typed = userBox->currentText().trimmed();
        return typed.isEmpty() ? session->user() : typed;
    }

    void showConnect(const QJsonObject &reply)
    {
        // Has to be read before clear, which also wipes the text of an editable box.
        const QString typed = addressBox->currentText();
        addressBox->clear();
        for (const QJsonValue &h : reply.value(QLatin1String("hosts")).toArray())
            addressBox->addItem(h.toString());
        // On the first load the box is empty and takes the server's own "host"; later loads put
        // back the earlier text, even if it is not among "hosts". Without this line the first
        // listed address would become the choice.
        addressBox->setCurrentText(typed.isEmpty() ? reply.value(QLatin1String("host")).toString() : typed);
        info->setText(QStringLiteral("TAK clients: %1\niTAK: %2\nCertificate authority fingerprint:\n%3")
                          .arg(reply.value(QLatin1String("tlsConnect")).toString(), reply.value(QLatin1String("itak")).toString(),
                               twoLineFingerprint(reply.value(QLatin1String("caFingerprint")).toString())));
    }

    void enrollment()
    {
        // Asks for a code valid for 24 hours and one use. The result text below says "one use" as
        // fixed wording, so it must change along with "uses", whereas the expiry shown is taken
        // from the reply.
        const QJsonObject body{{QStringLiteral("user"), selectedUser()},
                               {QStringLiteral("host"), host()},
                               {QStringLiteral("hours"), 24},
                               {QStringLiteral("uses"), 1}};
        call(QStringLiteral("POST"), QStringLiteral("/api/connect/enroll"), body, [this](const ServerReply &reply) {
            if (!reply.ok())
                return;
            const QJsonObject o = reply.json.object();
            // The sides matter: the result text calls the left code ATAK and the right one iTAK,
            // so swapping the labels would mislead whoever scans them.
            leftQr->setPixmap(svgPixmap(o.value(QLatin1String("atakQR")).toString(), 200));
            rightQr->setPixmap(svgPixmap(o.value(QLatin1String("itakQR")).toString(), 200));
            result->setText(QStringLiteral("Left: ATAK enrollment for %1, one use, until %2.\nRight: iTAK quick "
                                           "connect.\nCode: %3")
                                .arg(o.value(QLatin1String("user")).toString(), jsonTimeText(o.value(QLatin1String("expires"))),
                                     o.value(QLatin1String("token")).toString()));
        });
    }

    void copyLink()
    {
        // Read once and captured, so that the status names the user the link was made for even if
        // the box changes before the reply arrives.
        const QString user = selectedUser();
        // The 60 minutes match "the next hour" in the status text and in the button's tooltip;
        // keep the three in step.
        const QJsonObject body{{QStringLiteral("type"), QStringLiteral("cert")},
                               {QStringLiteral("user"), user},
                               {QStringLiteral("host"), host()},
                               {QStringLiteral("minutes"), 60}};
        call(QStringLiteral("POST"), QStringLiteral("/api/package/link"), body, [this, user](const ServerReply &reply) {
            if (!reply.ok())
                return;
            // The clipboard is overwritten only after a successful reply, so a failure leaves its
            // content alone.
            QGuiApplication::clipboard()->setText(reply.json.object().value(QLatin1String("url")).toString());
            setStatus(QStringLiteral("Copied a link that downloads %1's package for the next hour.").arg(user), false);
        });
    }

    void downloadPackage(const QString &type)
    {
        const QString user = selectedUser();
        // The suggested name joins the download folder: a user name holding
        // a path separator must not lead out of it.
        QString safeUser = user;
        // A user named "a/b\c" gives the file name "a_b_c-cert.zip". Only the name changes; the
        // request below still carries the user as entered.
        safeUser.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
        // The values must go into one arg call: encoded text can hold sequences such as "%20",
        // which a second, chained call could take for a place to fill.
        saveDownload(
            QStringLiteral("/api/package?type=%1&user=%2&host=%3").arg(type, encodePathPart(user), encodePathPart(host())),
            QStringLiteral("%1-%2.zip").arg(safeUser, type));
    }

    QComboBox *addressBox = nullptr;
    QComboBox *userBox = nullptr;
    QLabel *info = nullptr;
    QLabel *leftQr = nullptr;
    QLabel *rightQr = nullptr;
    // Written only by enrollment, together with the two QR labels; a refresh leaves all three as
    // they are, so a code stays readable while the page reloads.
    QLabel *result = nullptr;
};

} // namespace

ServerPage *makeConnectPage(ServerSession *session, const ServerHooks &hooks) { return new ConnectPage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui
