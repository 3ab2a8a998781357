#pragma once

#include "app/shell/ShotLimits.h"

#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTemporaryDir;
class QTimer;
class QWidget;

namespace vesk::app::shell {

// What picture mode needs of the main window.
class ShotWindow {
public:
    virtual ~ShotWindow() = default;
    virtual bool isMapSettled() = 0;
    virtual bool isDownloadRunning() = 0;
    // Whether a download of this run ended with a failure (its sentence is
    // already in the status line and the log).
    virtual bool downloadFailed() { return false; }
    virtual QPixmap grabWindow() = 0;
    virtual QString addressAtText(const QString &text) = 0;
    virtual bool printLayoutTo(const QString &path) = 0;
};

// The longest wait for the map to settle, counted from the start of the event loop.
constexpr qint64 kShotSettleCapMs = 120000;
constexpr int kShotTickMs = 200;
// The widest and tallest picture: the largest frame the globe can draw, and
// small enough that every buffer of the picture stays within the window
// system's 4 GiB shared-memory limit (a larger window crashes the program).
constexpr int kShotMaxSide = 16384;

struct ShotContext {
    QTimer *timer = nullptr;
    ShotWindow *window = nullptr;
    std::function<qint64()> elapsedMs; // since the event loop started
    int delayMs = 1200;
    QString shotPath;                 // --shot
    std::optional<QString> addressAt; // --address-at, when given
    std::optional<QString> printPath; // --print, when given
    // Ends the run with the exit code (the event loop's exit by default).
    std::function<void(int)> finish;
    // Set once the picture has been taken: later steps do nothing.
    bool taken = false;
};

// "WxH" with a lower-case x into a size; no value unless there are exactly two
// parts. Each side is at most kShotMaxSide.
std::optional<QSize> parseShotSize(const QString &text);
// A decimal integer; text that is no integer gives 0.
int parseShotDelay(const QString &text);

// The size a "WxH" text asks for, each side as written (no value unless
// there are exactly two parts; a part that is no integer gives 0).
std::optional<QSize> requestedShotSize(const QString &text);

// Resizes (when the size text allows) to the size asked for fitted to
// `limits` (this computer's, probed, when null) and to kShotMaxSide a side,
// saying in the log once when it had to be made smaller; sets the flags that
// keep a picture run from taking focus or covering other windows, and shows
// the window.
void showShotWindow(QWidget *window, const QString &sizeText, const ShotLimits *limits = nullptr);

// One step of the settle wait, on each tick of the settle timer and after
// each frame of the map is on screen (so the picture is taken with the
// frame the map settles on, not up to a tick later): waits, or writes the
// picture and its companions and finishes the run with 0 or 1, once. A map
// that never settled within the cap is captured for the record but counts
// as a failure.
void captureShot(ShotContext &context);

// The dialog picture's name: P's folder, P's complete base name, "-dialog.png".
QString dialogPicturePath(const QString &shotPath);

// The temporary settings folder of a picture run, in `tempPath` (the
// system's temporary folder when empty): "veskgis-shot-<process id>-" and
// six random characters. Folders of earlier runs whose process is gone (one
// ended by a signal cannot remove its own) are removed first.
std::unique_ptr<QTemporaryDir> makeShotSettingsDir(const QString &tempPath = QString());
// Removes the picture-run settings folders in `tempPath` whose process is
// no longer running; the number removed.
int removeStaleShotSettings(const QString &tempPath);

} // namespace vesk::app::shell
