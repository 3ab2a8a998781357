// Detection review in the team pane: the roster's context menu and the
// "Review detection" dialog with the detection's picture; the verdicts are
// the session's.
#include "app/team/ui/TeamPane.h"

#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

namespace vesk::app::team {

namespace {

// The picture scaled to fit 320 × 220, keeping its aspect ratio.
void showPicture(QLabel *label, const QImage &image)
{
    // Smaller pictures are enlarged too, since the size is a box to fill: 640 × 480 becomes 293 ×
    // 220, the height being the tighter limit.
    label->setPixmap(QPixmap::fromImage(image.scaled(320, 220, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// round(score × 100), halves away from zero, clamped to what an int holds.
QString confidenceText(double score)
{
    // A score of 0.873 gives 87.3, which rounds to 87 and reads "Confidence 87%".
    const double r = std::round(score * 100.0);
    // The finite check comes first because clamping lets NaN through, and converting NaN or an
    // out-of-range double to an integer is undefined; NaN and infinities show as 0.
    const qint64 shown = std::isfinite(r) ? qint64(std::clamp(r, -2e9, 2e9)) : 0;
    return QObject::tr("Confidence %1%").arg(shown);
}

} // namespace

void TeamPane::showContactMenu(const QPoint &pos)
{
    // The position is in the tree viewport's coordinates, both here and where the menu is placed
    // below.
    const QModelIndex item = m_contactTree->indexAt(pos);
    if (!item.isValid())
        return;
    // The entries capture the uid and not the row, so a roster that changes while the menu is open
    // cannot turn a verdict onto another contact.
    const QString uid = m_roster->uidAt(item.row());
    // Tracks get no menu, nor does a row whose contact has already left the model.
    const auto contact = contacts().find(uid);
    if (contact == contacts().end() || contact->second.isTrack)
        return;
    QMenu menu(this);
    connect(menu.addAction(tr("Review…")), &QAction::triggered, this, [this, uid] { openReviewDialog(uid); });
    menu.addSeparator();
    connect(menu.addAction(tr("Accept")), &QAction::triggered, this,
            [this, uid] { applyVerdict(uid, QStringLiteral("accepted")); });
    connect(menu.addAction(tr("Dismiss (this computer)")), &QAction::triggered, this,
            [this, uid] { applyVerdict(uid, QStringLiteral("dismissed")); });
    connect(menu.addAction(tr("Deny (whole team)")), &QAction::triggered, this,
            [this, uid] { applyVerdict(uid, QStringLiteral("denied")); });
    vesk::ui::kit::runMenu(menu, m_contactTree->viewport()->mapToGlobal(pos));
}

void TeamPane::openReviewDialog(const QString &uid)
{
    const auto found = contacts().find(uid);
    if (found == contacts().end())
        return;
    // A copy, because the dialog runs its own event loop, during which the contacts may change and
    // the iterator may no longer hold.
    const TakContact contact = found->second;

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ReviewDialog"));
    dialog.setWindowTitle(tr("Review detection"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *name = new QLabel(contact.name);
    name->setFont(uiFont(13, 600));
    layout->addWidget(name);
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("reviewPicture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumSize(240, 140);
    layout->addWidget(picture);

    const QString link = safeImageUrl(contact.mediaUrl);
    if (link.startsWith(QLatin1String("data:"))) {
        // The payload starts after the first comma: in "data:image/png;base64,…" the comma is at
        // index 21, so decoding starts at 22.
        const QByteArray bytes = QByteArray::fromBase64(link.mid(link.indexOf(QLatin1Char(',')) + 1).toLatin1());
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull())
            showPicture(picture, image);
    } else if (link.isEmpty()) {
        picture->setText(tr("No image came with this detection."));
    } else {
        picture->setText(tr("Loading the image…"));
        // Owned by the dialog, so closing it during a download also ends the request.
        auto *network = vesk::base::net::makeNetworkAccess(&dialog);
        QNetworkReply *reply = network->get(QNetworkRequest(QUrl(link)));
        vesk::base::net::capReply(reply, base::FetchKind::Imagery);
        // With the label as context, the handler cannot run once the label is gone.
        connect(reply, &QNetworkReply::finished, picture, [reply, picture] {
            // A failed request and a body that is no picture both end as a null image and share
            // one message.
            const QImage image = reply->error() == QNetworkReply::NoError ? QImage::fromData(reply->readAll()) : QImage();
            if (image.isNull())
                picture->setText(tr("The image could not be loaded."));
            else
                showPicture(picture, image);
            // Deferred, because the reply is still emitting the signal being handled.
            reply->deleteLater();
        });
    }

    QStringList lines{confidenceText(contact.score)};
    if (!contact.sensor.isEmpty())
        lines << contact.sensor;
    // Local time of day, without the date.
    lines << tr("Seen %1").arg(QDateTime::fromMSecsSinceEpoch(contact.lastSeenMs).toString(QStringLiteral("HH:mm")));
    if (const auto review = reviews().find(uid); review != reviews().end())
        lines << tr("Accepted by %1").arg(review->second.by);
    auto *info = vesk::ui::kit::makeHintLabel(lines.join(QLatin1Char('\n')));
    info->setObjectName(QStringLiteral("reviewInfo"));
    layout->addWidget(info);

    auto *buttons = new QHBoxLayout;
    // The button text is translated; the second word is the fixed verdict passed to applyVerdict,
    // the same as from the context menu.
    const std::pair<QString, QString> verdicts[] = {{tr("Accept"), QStringLiteral("accepted")},
                                                    {tr("Dismiss"), QStringLiteral("dismissed")},
                                                    {tr("Deny"), QStringLiteral("denied")}};
    for (const auto &[text, word] : verdicts) {
        auto *button = new QPushButton(text);
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
        // Capturing the dialog by reference holds because it is also the connection's context.
        // Closing the window without a button gives no verdict.
        connect(button, &QPushButton::clicked, &dialog, [this, &dialog, uid, word] {
            applyVerdict(uid, word);
            dialog.accept();
        });
    }
    layout->addLayout(buttons);
    // The dialog lives on this stack frame, so a runDialog hook must be finished with it before
    // returning, as exec() is.
    if (m_session->services().runDialog)
        m_session->services().runDialog(&dialog);
    else
        dialog.exec();
}

} // namespace vesk::app::team
