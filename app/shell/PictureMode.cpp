/*
 * Prepares a window for an unattended picture run, waits for its map and ends the run with an exit
 * code. The window is sized and shown once, then captureShot is called repeatedly with one shared
 * ShotContext, whose taken flag turns the calls after the capture into no-ops. Files are written
 * in a fixed order: address text, picture, dialog picture, print layout. The settings folder
 * helpers stand apart and rely on the process id in a folder's name to tell live runs from dead
 * ones.
 */
#include "app/shell/PictureMode.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::app::shell {

std::optional<QSize> parseShotSize(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    bool ok = false;
    int width = parts[0].toInt(&ok, 10);
    if (!ok)
        width = 0;
    int height = parts[1].toInt(&ok, 10);
    if (!ok)
        height = 0;
    // Only the upper bound is applied, so "20000x600" gives 16384 x 600, while a zero or negative
    // side passes through unchanged.
    return QSize(std::min(width, kShotMaxSide), std::min(height, kShotMaxSide));
}

int parseShotDelay(const QString &text)
{
    bool ok = false;
    const int delay = text.toInt(&ok, 10);
    return ok ? delay : 0;
}

std::optional<QSize> requestedShotSize(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    // Reads 64 bits and clamps to int, so an oversized number stays large instead of failing to
    // parse and becoming 0: "3000000000x600" gives 2147483647 x 600, which the fitting step can
    // then reduce.
    const auto side = [](const QString &part) {
        bool ok = false;
        const qlonglong value = part.toLongLong(&ok, 10);
        return ok ? int(std::clamp<qlonglong>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())) : 0;
    };
    return QSize(side(parts[0]), side(parts[1]));
}

void showShotWindow(QWidget *window, const QString &sizeText, const ShotLimits *limits)
{
    if (const auto asked = requestedShotSize(sizeText)) {
        // The pixel count is multiplied in 64 bits because two int sides can overflow an int;
        // negative sides count as 0.
        ShotLimits fit =
            limits ? *limits : probeShotLimits(std::int64_t(std::max(asked->width(), 0)) * std::max(asked->height(), 0));
        fit.maxSide = std::min(fit.maxSide, kShotMaxSide);
        const FittedShotSize fitted = fitShotSize(*asked, fit);
        if (!fitted.limit.isEmpty())
            qWarning("the picture size %dx%d is more than this computer can make (%s); it is made at %dx%d instead",
                     asked->width(), asked->height(), fitted.limit.toUtf8().constData(), fitted.size.width(),
                     fitted.size.height());
        window->resize(fitted.size);
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Flags are set before show() because Qt hides a window whose flags change.
    window->setWindowFlags(window->windowFlags() | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput);
    window->show();
}

QString dialogPicturePath(const QString &shotPath)
{
    const QFileInfo info(shotPath);
    // Only the last suffix is dropped: "/tmp/a.b.png" gives "/tmp/a.b-dialog.png".
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral("-dialog.png"));
}

namespace {

const QString kShotSettingsPrefix = QStringLiteral("veskgis-shot-");

} // namespace

int removeStaleShotSettings(const QString &tempPath)
{
    int removed = 0;
    const QDir temp(tempPath);
    const QStringList names =
        temp.entryList({kShotSettingsPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString rest = name.mid(kShotSettingsPrefix.size());
        const qsizetype dash = rest.indexOf(QLatin1Char('-'));
        bool ok = false;
        const long long pid = rest.left(dash).toLongLong(&ok, 10);
        // For "veskgis-shot-4121-abcdef" the dash is at 4 and the pid is 4121. Zero and negative
        // ids must be skipped because kill() takes them as process groups, and larger ones would
        // not survive the cast to pid_t.
        if (dash <= 0 || !ok || pid <= 0 || pid > 0x7fffffff)
            continue;
        // Only this user's folders, and only those of processes that are gone.
        struct stat info {};
        const QString path = temp.filePath(name);
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        // Signal 0 delivers nothing and only tests for existence. Any error but ESRCH, such as
        // EPERM, keeps the folder.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

std::unique_ptr<QTemporaryDir> makeShotSettingsDir(const QString &tempPath)
{
    const QString folder = tempPath.isEmpty() ? QDir::tempPath() : tempPath;
    removeStaleShotSettings(folder);
    return std::make_unique<QTemporaryDir>(QDir(folder).filePath(
        kShotSettingsPrefix + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX")));
}

void captureShot(ShotContext &context)
{
    if (context.taken)
        return;
    const bool settled = context.window->isMapSettled() && !context.window->isDownloadRunning();
    const qint64 elapsed = context.elapsedMs();
    // The delay holds even for a settled map: with 1200 ms, a map settled at 500 ms still waits.
    // An unsettled map or running download waits on until 120000 ms.
    if (elapsed < context.delayMs)
        return;
    if (!settled && elapsed < kShotSettleCapMs)
        return;
    // Set before the slow steps below, so a call arriving during them returns at once.
    context.taken = true;
    if (context.timer)
        context.timer->stop();
    if (!settled)
        qWarning("the map was still loading after %lld s; capturing it anyway", kShotSettleCapMs / 1000);

    const QString &path = context.shotPath;
    // The picture's folder first, so the address text beside it is not lost
    // when that folder did not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (context.addressAt) {
        QFile file(path + QStringLiteral(".address.txt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(context.window->addressAtText(*context.addressAt).toUtf8());
    }

    const QPixmap picture = context.window->grabWindow();
    const bool pictureWritten = !picture.isNull() && picture.save(path);
    qInfo("%s %s", pictureWritten ? "wrote" : "FAILED to write", path.toUtf8().constData());

    const QString dialogPath = dialogPicturePath(path);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->isVisible())
            dialog->grab().save(dialogPath, "PNG");
    }

    // The print is attempted even when the picture failed, but both must succeed for exit code 0.
    // A dialog picture that cannot be saved does not count.
    bool success = pictureWritten;
    if (context.printPath) {
        const bool printed = context.window->printLayoutTo(*context.printPath);
        qInfo("%s %s", printed ? "wrote" : "FAILED to write", context.printPath->toUtf8().constData());
        success = success && printed;
    }
    if (!settled) {
        qWarning("the picture shows a map that had not settled; the run counts as failed");
        success = false;
    }
    if (context.window->downloadFailed()) {
        qWarning("the download failed; the run counts as failed");
        success = false;
    }
    if (context.finish)
        context.finish(success ? 0 : 1);
    else
        QCoreApplication::exit(success ? 0 : 1);
}

} // namespace vesk::app::shell
