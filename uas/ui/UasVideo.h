#pragma once

// The aircraft's video: plays a stream or file address in a VideoView with
// the telemetry overlay, watches a network stream for missing pictures and
// tries again every 3 s until stopped, and saves snapshots (the picture
// with its overlay) as PNG files in the user's pictures folder. GUI thread
// only.

#include "base/Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVideoFrame;
class QVideoSink;

namespace vesk::uas::ui {

class VideoView;

// Everything but files and resources ("file", "qrc" or no scheme).
bool isNetworkStream(const QUrl &url);

class UasVideo : public QWidget {
    Q_OBJECT
public:
    // The attempt's periods in milliseconds.
    static constexpr int kWatchMs = 1000;
    static constexpr int kRetryMs = 3000;
    static constexpr int kLoadTimeoutMs = 8000; // no media loaded by then: the attempt failed
    static constexpr int kFrameSilenceMs = 4000;
    static constexpr int kFirstPictureMs = 11000;

    // `clock` names the snapshots (local time); it outlives the player.
    explicit UasVideo(const vesk::base::Clock &clock = vesk::base::systemClock(), QWidget *parent = nullptr);
    ~UasVideo() override;

    std::function<QString()> callsignSource;
    std::function<void(const QString &)> statusSink;

    // Plays the address (trimmed, read as user input); an invalid one only says so.
    void openUrl(const QString &address);
    void setOverlay(const QStringList &topLeft, const QStringList &bottomLeft);

    // Saves the picture as shown; the path, or empty when there is no
    // picture or it could not be written.
    QString saveSnapshot();

    VideoView *view() const { return m_view; }
    bool isPlaying() const { return m_playing; }
    const QUrl &url() const { return m_url; }

signals:
    void pictureChanged(bool hasPicture);

private:
    QMediaPlayer *player();
    void startPlayback();
    void stopPlayback();
    void failOrRetry(const QString &reason);
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onPlayerError(QMediaPlayer::Error error, const QString &errorString);
    void onVideoFrame(const QVideoFrame &frame);
    void checkPicture();
    void togglePlay();
    void takeSnapshot();
    void updateControls();

    QMediaPlayer *m_player = nullptr;
    QVideoSink *m_sink = nullptr;
    VideoView *m_view = nullptr;
    QPushButton *m_playButton = nullptr;
    QPushButton *m_snapshotButton = nullptr;
    QLabel *m_addressLabel = nullptr;
    QUrl m_url;
    bool m_playing = false;
    QTimer m_retryTimer;
    QTimer m_watchTimer;
    // Stands in for the player's own network time-out, which Qt before 6.10 lacks.
    QTimer m_loadTimer;
    QElapsedTimer m_sinceFrame;
    QElapsedTimer m_sinceStart;
    const vesk::base::Clock &m_clock;
};

} // namespace vesk::uas::ui
