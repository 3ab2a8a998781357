/*
 * Plays a video address in a widget: frames leave the media player through a sink, become images
 * and are shown by the view, from which snapshots are saved. One flag, m_playing, records that the
 * user wants video, and the player and timer handlers do nothing once it is cleared. Errors, ended
 * streams and missing pictures all meet in failOrRetry, which tries a network stream again after a
 * pause and ends playback of a local file. The media player is made on first use, after the
 * constructor has settled which back end it gets.
 */
#include "uas/ui/UasVideo.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "uas/ui/VideoView.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#if QT_VERSION >= QT_VERSION_CHECK(6, 10, 0)
#include <QPlaybackOptions>
#endif

namespace vesk::uas::ui {

namespace {

// "[^A-Za-z0-9 _.-]" becomes "_".
QString safeFileName(const QString &name)
{
    // Each UTF-16 unit is judged alone, so "A/7" becomes "A_7" and a character stored as two units
    // becomes two underscores.
    QString out = name;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' || u == '_' ||
                          u == '.' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return out;
}

} // namespace

// Anything with a scheme other than file or qrc counts as a stream, for example rtsp or udp. The
// answer decides whether a failure is retried and whether silence is watched for.
bool isNetworkStream(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return !(scheme.isEmpty() || scheme == QLatin1String("file") || scheme == QLatin1String("qrc"));
}

UasVideo::UasVideo(const vesk::base::Clock &clock, QWidget *parent) : QWidget(parent), m_clock(clock)
{
    // Qt 6.4's FFmpeg back end blocks the GUI thread in QMediaPlayer::stop
    // while a network stream stalls; GStreamer does not. A back end the user
    // chose is kept. This must happen before the first player is made.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    auto *layout = vesk::ui::kit::makeColumn(this, {}, 4);
    m_view = new VideoView;
    layout->addWidget(m_view, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(6, 0, 6, 4);
    row->setSpacing(6);
    m_playButton = new QPushButton(tr("Play"));
    m_playButton->setObjectName(QStringLiteral("playButton"));
    m_playButton->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("play_arrow")));
    m_playButton->setCursor(Qt::PointingHandCursor);
    m_snapshotButton = new QPushButton(tr("Snapshot"));
    m_snapshotButton->setObjectName(QStringLiteral("snapshotButton"));
    m_snapshotButton->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("photo_camera")));
    m_snapshotButton->setCursor(Qt::PointingHandCursor);
    m_addressLabel = new QLabel;
    m_addressLabel->setObjectName(QStringLiteral("addressLabel"));
    m_addressLabel->setProperty("role", QStringLiteral("hint"));
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_playButton);
    row->addWidget(m_snapshotButton);
    row->addWidget(m_addressLabel, 1);
    layout->addLayout(row);

    // Three timers share the work: this one waits before a new attempt, the watch timer checks
    // repeatedly that pictures still come, and the load timer limits how long opening may take.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &UasVideo::startPlayback);
    m_watchTimer.setInterval(kWatchMs);
    connect(&m_watchTimer, &QTimer::timeout, this, &UasVideo::checkPicture);
    m_loadTimer.setSingleShot(true);
    m_loadTimer.setInterval(kLoadTimeoutMs);
    connect(&m_loadTimer, &QTimer::timeout, this, [this] { failOrRetry(tr("No picture from %1.").arg(m_url.toString())); });
    connect(m_playButton, &QPushButton::clicked, this, &UasVideo::togglePlay);
    connect(m_snapshotButton, &QPushButton::clicked, this, &UasVideo::takeSnapshot);
    m_view->setMessage(tr("No video. Enter the aircraft's video address in the UAS Tool, then Watch Video."));
    updateControls();
}

UasVideo::~UasVideo()
{
    // Cleared before the player is stopped, so that signals raised by stopping find playback
    // unwanted and return at once.
    m_playing = false;
    if (m_player)
        m_player->stop();
}

// The player is made when a video is first played: making one starts the
// media back end, which reads its plugins (a child process and a good part
// of a second in a fresh home), and a window that never shows video needs
// none of that.
QMediaPlayer *UasVideo::player()
{
    if (m_player)
        return m_player;
    // Player and sink are children of this widget and are deleted with it. Frames go to a sink so
    // that onVideoFrame can turn each one into an image for the view.
    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    m_player->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &UasVideo::onVideoFrame);
    connect(m_player, &QMediaPlayer::errorOccurred, this, &UasVideo::onPlayerError);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &UasVideo::onMediaStatus);
    return m_player;
}

void UasVideo::setOverlay(const QStringList &topLeft, const QStringList &bottomLeft) { m_view->setOverlay(topLeft, bottomLeft); }

void UasVideo::openUrl(const QString &address)
{
    const QUrl url = QUrl::fromUserInput(address.trimmed(), QString(), QUrl::DefaultResolution);
    // A bad address only shows a message: the stored address and any running playback are left
    // untouched.
    if (!url.isValid() || url.isEmpty()) {
        m_view->setMessage(tr("That video address is not valid."));
        return;
    }
    m_url = url;
    m_playing = true;
    m_addressLabel->setText(m_url.toString());
    startPlayback();
}

// Serves both the first start and each retry, so it begins by undoing what the last attempt left:
// timers, frame clock and source.
void UasVideo::startPlayback()
{
    // A retry that comes due after the user stopped the video ends here.
    if (!m_playing)
        return;
    m_retryTimer.stop();
    m_loadTimer.stop();
    // Without this the time of the previous attempt's last frame would count against the new one;
    // checkPicture now measures from the start until a first picture arrives.
    m_sinceFrame.invalidate();
    QMediaPlayer *const media = player();
    media->stop();
    // The player ignores a source equal to the one it has. Emptying it first makes a retry of the
    // same address open the stream again.
    media->setSource(QUrl());
#if QT_VERSION >= QT_VERSION_CHECK(6, 10, 0)
    // Fresh options are set for local files too, so the low-latency settings of an earlier stream
    // do not carry over. They are set before the source so that loading starts with them.
    QPlaybackOptions options;
    if (isNetworkStream(m_url)) {
        options.setPlaybackIntent(QPlaybackOptions::PlaybackIntent::LowLatencyStreaming);
        options.setNetworkTimeout(std::chrono::milliseconds(kLoadTimeoutMs));
    }
    media->setPlaybackOptions(options);
#else
    // Without playback options there is no network timeout to hand to the player, so the load
    // timer does that job.
    if (isNetworkStream(m_url))
        m_loadTimer.start();
#endif
    media->setSource(m_url);
    m_sinceStart.start();
    m_view->setMessage(tr("Connecting to %1\u2026").arg(m_url.toString()));
    media->play();
    // Keeps running until stopPlayback; for local files and during a retry pause checkPicture
    // simply returns.
    m_watchTimer.start();
    updateControls();
}

void UasVideo::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    if (!m_playing)
        return;
    switch (status) {
    case QMediaPlayer::LoadingMedia: m_view->setMessage(tr("Connecting to %1\u2026").arg(m_url.toString())); break;
    case QMediaPlayer::StalledMedia: m_view->setMessage(tr("Waiting for the stream\u2026")); break;
    case QMediaPlayer::EndOfMedia:
        // A stream that ends is treated as a broken connection and tried again, while a file has
        // simply finished. The address is kept, so Play starts the file over.
        if (isNetworkStream(m_url)) {
            failOrRetry(tr("The stream ended."));
        } else {
            m_playing = false;
            m_loadTimer.stop();
            m_view->setMessage(tr("End of video."));
            updateControls();
        }
        break;
    case QMediaPlayer::InvalidMedia: failOrRetry(tr("That is not a video stream this player can open.")); break;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        // The media is open, so the load limit no longer applies. From here a stream without
        // pictures is caught by checkPicture.
        m_loadTimer.stop();
        m_view->setMessage(QString());
        break;
    default: break;
    }
}

void UasVideo::onPlayerError(QMediaPlayer::Error, const QString &errorString)
{
    if (!m_playing)
        return;
    failOrRetry(errorString.isEmpty() ? tr("The stream could not be opened.") : errorString);
}

void UasVideo::failOrRetry(const QString &reason)
{
    if (!m_playing)
        return;
    // Stopped first so that the same failed attempt is not reported a second time by the load
    // timer.
    m_loadTimer.stop();
    if (m_player)
        m_player->stop();
    // A local file is not retried; playback ends with the reason on screen and the button returns
    // to Play.
    if (!isNetworkStream(m_url)) {
        m_playing = false;
        m_view->setMessage(reason);
        updateControls();
        return;
    }
    m_view->setMessage(tr("%1 Trying again\u2026").arg(reason));
    // Starting a single-shot timer that is already running restarts it, so several failures close
    // together lead to one new attempt.
    m_retryTimer.start(kRetryMs);
}

void UasVideo::onVideoFrame(const QVideoFrame &frame)
{
    if (!frame.isValid() || !m_playing)
        return;
    const QImage image = frame.toImage();
    if (image.isNull())
        return;
    // Must be read before the image is set, because it tells whether the view had no picture until
    // now. Only that first picture sends the signal and enables Snapshot.
    const bool first = !m_view->hasPicture();
    m_loadTimer.stop();
    m_sinceFrame.restart();
    m_view->setImage(image);
    m_view->setMessage(QString());
    if (first) {
        emit pictureChanged(true);
        updateControls();
    }
}

// Two limits apply to streams: once a frame has come, the time since the last one; before that,
// the time since the start. The second also covers a stream that opens but never delivers a
// picture.
void UasVideo::checkPicture()
{
    // While a retry is pending the old clocks still run; failing again here would restart the
    // pause and put the new attempt off.
    if (!m_playing || !isNetworkStream(m_url) || m_retryTimer.isActive())
        return;
    if (m_sinceFrame.isValid() && m_sinceFrame.elapsed() > kFrameSilenceMs)
        failOrRetry(tr("No picture for %1 s.").arg(kFrameSilenceMs / 1000));
    else if (!m_sinceFrame.isValid() && m_sinceStart.isValid() && m_sinceStart.elapsed() > kFirstPictureMs)
        failOrRetry(tr("No picture from %1.").arg(m_url.toString()));
}

// The flag goes first so that late signals are ignored, and all three timers stop so that none
// revives playback. The player is used only if it was already made, and the address is kept for
// togglePlay.
void UasVideo::stopPlayback()
{
    m_playing = false;
    m_retryTimer.stop();
    m_watchTimer.stop();
    m_loadTimer.stop();
    if (m_player) {
        m_player->stop();
        m_player->setSource(QUrl());
    }
    m_view->setMessage(tr("Stopped."));
    updateControls();
}

void UasVideo::togglePlay()
{
    if (m_playing)
        stopPlayback();
    else if (!m_url.isEmpty())
        openUrl(m_url.toString());
}

void UasVideo::updateControls()
{
    m_playButton->setText(m_playing ? tr("Stop") : tr("Play"));
    m_playButton->setIcon(vesk::ui::kit::themedIcon(m_playing ? QStringLiteral("pause_circle") : QStringLiteral("play_arrow")));
    // The button works if there is something to stop or an address to play. Snapshot depends on
    // the view having a picture, not on playback running.
    m_playButton->setEnabled(m_playing || !m_url.isEmpty());
    m_snapshotButton->setEnabled(m_view->hasPicture());
}

// Returns the path of the written file, or an empty string if there is no picture, no usable
// folder or the image could not be saved.
QString UasVideo::saveSnapshot()
{
    const QImage image = m_view->composedImage();
    if (image.isNull())
        return {};
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        return {};
    QDir folder(pictures);
    // Creating the path also succeeds if the folder exists already, so only a real failure ends
    // here.
    if (!folder.mkpath(QStringLiteral("VESK Dididovevov")) || !folder.cd(QStringLiteral("VESK Dididovevov")))
        return {};
    QString name = callsignSource ? callsignSource() : QString();
    if (name.isEmpty())
        name = QStringLiteral("UAS");
    // The callsign becomes part of a file name, and a slash in it would otherwise point into
    // another folder.
    name = safeFileName(name);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.wallMs());
    // The time is local and written without colons, so 14:03:09 becomes "140309".
    const QString stem = QStringLiteral("%1 %2").arg(name, now.toString(QStringLiteral("yyyy-MM-dd HHmmss")));
    // Snapshots within the same second are numbered rather than written over.
    QString path = folder.filePath(stem + QStringLiteral(".png"));
    // Counting starts at 2 because the first file has no number: the second snapshot in one second
    // ends in "(2)", the third in "(3)".
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1 (%2).png").arg(stem).arg(n));
    return image.save(path) ? path : QString();
}

void UasVideo::takeSnapshot()
{
    // The picture is saved before the sink is checked, so a snapshot is taken even if nobody
    // listens for the message.
    const QString path = saveSnapshot();
    if (!statusSink)
        return;
    statusSink(path.isEmpty() ? tr("No picture to save yet") : tr("Snapshot saved to %1").arg(path));
}

} // namespace vesk::uas::ui
