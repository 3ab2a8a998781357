/*
 * Plays real streams through UasVideo: child processes such as ffmpeg, socat or a Python RTSP
 * server serve on a free local port, the player is pointed there, and the tests follow the
 * message, picture and buttons. waitUntil() turns the event loop while it polls, which lets the
 * player and its timers run; a blocking sleep would hold them up. The result is mostly read from
 * the view's message, which is empty while a picture plays and ends in "Trying again…" when
 * another attempt will follow. The tests of drawing and snapshots hand the view a still image and
 * need no server.
 */
#include "uas/ui/UasVideo.h"
#include "uas/ui/VideoView.h"

#include "tests/support/TestEnvironment.h"
#include "tests/uas/UasTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

using vesk::uas::test::freeTcpPort;
using vesk::uas::test::freeUdpPort;
using vesk::uas::test::waitUntil;

namespace {

// A child process the test started, stopped with it.
class Server {
public:
    // Also ends the child when a failed ASSERT leaves the test early, which would otherwise
    // destroy the QProcess while it runs.
    ~Server() { stop(); }
    // Returns once the process runs or, given a ready line, once that text has appeared in its
    // output. It gives false when the program does not start within 5 s or the line does not come
    // within 15 s. Without a ready line the caller has to allow for the time until the server
    // listens.
    bool start(const QString &program, const QStringList &arguments, const QString &readyLine = {})
    {
        // Both channels go into one, so the ready line is found whether the child writes it to
        // stdout or stderr.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        if (readyLine.isEmpty())
            return true;
        return waitUntil(
            [&] {
                // Collected over the rounds, because the line may arrive in pieces.
                m_output += m_process.readAll();
                return m_output.contains(readyLine.toUtf8());
            },
            15000);
    }
    // Needs a running process: processId() is 0 otherwise, and kill() with 0 would signal the
    // test's own process group. stop() checks the state before it comes here.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Wakes a child that a test froze with SIGSTOP before it is killed.
        signal(SIGCONT);
        m_process.kill();
        // Waits until the child is gone, so that its sockets are closed and QProcess has collected
        // it.
        m_process.waitForFinished(5000);
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Arguments for a moving test picture, endless when `seconds` is 0; the caller appends the format
// and the target. "-re" sends at the pace of a live source, and a key frame every 15 pictures at
// 15 per second lets a player that joins late start within about a second.
QStringList testPicture(int seconds = 0)
{
    const QString source = seconds > 0 ? QStringLiteral("testsrc2=size=320x180:rate=15:duration=%1").arg(seconds)
                                       : QStringLiteral("testsrc2=size=320x180:rate=15");
    // The clip test takes "-re" out of this list and looks up "mpeg2video" to replace it, so both
    // must stay separate entries.
    return {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", source, "-c:v", "mpeg2video", "-g", "15"};
}

QString message(vesk::uas::ui::UasVideo &video) { return video.view()->message(); }

// Every message the view showed, in order, for failure output.
struct MessageLog {
    QStringList seen;
    QTimer timer;
    // Looks every 5 ms from the event loop and adds a message when it differs from the last one,
    // so a message replaced sooner can be missed. The video is held by reference and has to
    // outlive the log.
    explicit MessageLog(vesk::uas::ui::UasVideo &video)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, &video] {
            if (seen.isEmpty() || seen.back() != message(video))
                seen << message(video);
        });
        timer.start();
    }
    std::string text() const { return seen.join(QStringLiteral(" | ")).toStdString(); }
};

class UasVideoTest : public ::testing::Test {
protected:
    // Runs before the first test of the suite creates a player, because Qt reads the variable when
    // it loads the media back end.
    static void SetUpTestSuite()
    {
        // One back end for every run: the GStreamer one.
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    }
    void SetUp() override
    {
        video = std::make_unique<vesk::uas::ui::UasVideo>();
        video->resize(480, 300);
    }
    // Both conditions are needed: the view keeps its last picture after a stop, so a picture alone
    // does not show that the stream plays. The empty message adds that nothing is being waited for
    // or reported.
    bool waitForPicture(int timeoutMs = 20000)
    {
        return waitUntil([&] { return video->view()->hasPicture() && message(*video).isEmpty(); }, timeoutMs);
    }
    std::unique_ptr<vesk::uas::ui::UasVideo> video;
};

} // namespace

TEST(UasVideoAddresses, NetworkStreamsAreEverythingButFiles)
{
    // The upper-case scheme counts as network because QUrl lowers it, and a bare path has no
    // scheme and counts as a file. The difference matters after a failure: a network stream is
    // tried again, a file is not.
    const struct {
        const char *url;
        bool network;
    } cases[] = {
        {"rtsp://192.168.4.1:8554/live", true}, {"udp://@:5600", true}, {"HTTP://host/a.ts", true}, {"srt://1.2.3.4:9000", true},
        {"file:///tmp/a.mp4", false},           {"qrc:/a.mp4", false},  {"/tmp/a.mp4", false}};
    for (const auto &c : cases)
        EXPECT_EQ(vesk::uas::ui::isNetworkStream(QUrl(QString::fromLatin1(c.url))), c.network) << c.url;
}

TEST_F(UasVideoTest, BeforeAnyAddressNothingCanBePressedAndBlanksAreNoAddress)
{
    auto *play = video->findChild<QPushButton *>(QStringLiteral("playButton"));
    auto *snapshot = video->findChild<QPushButton *>(QStringLiteral("snapshotButton"));
    EXPECT_FALSE(play->isEnabled());
    EXPECT_FALSE(snapshot->isEnabled());
    EXPECT_EQ(message(*video), QStringLiteral("No video. Enter the aircraft's video address in the UAS Tool, then Watch Video."));
    // The blanks are refused as an address, so the player keeps no url and does not count as
    // playing.
    video->openUrl(QStringLiteral("   "));
    EXPECT_EQ(message(*video), QStringLiteral("That video address is not valid."));
    EXPECT_FALSE(video->isPlaying());
    EXPECT_TRUE(video->url().isEmpty());
    QString status;
    video->statusSink = [&](const QString &text) { status = text; };
    // A click on a disabled button does nothing, so it is enabled by hand to reach the check
    // behind it.
    snapshot->setEnabled(true);
    snapshot->click();
    EXPECT_EQ(status, QStringLiteral("No picture to save yet"));
    // Nothing was played: no media player, so the media back end never started.
    EXPECT_TRUE(video->findChildren<QMediaPlayer *>().isEmpty());
}

TEST_F(UasVideoTest, ViewDrawsTheOverlayOnlyWithAPictureAndScalesItsText)
{
    vesk::uas::ui::VideoView &view = *video->view();
    // The text does not follow the height in proportion at the ends: from 540 to 1080 lines the
    // scale grows from 1.5 to 2.0 and not to 3.0, and at 135 lines it is 0.8 and not 0.375.
    EXPECT_EQ(vesk::uas::ui::VideoView::textScale(135), 0.8);
    EXPECT_EQ(vesk::uas::ui::VideoView::textScale(1080), 2.0);
    EXPECT_EQ(vesk::uas::ui::VideoView::textScale(540), 1.5);
    EXPECT_TRUE(view.composedImage().isNull());
    // Mid grey, so that both white strokes and dark shadows stand out from it.
    QImage grey(1920, 1080, QImage::Format_RGB32);
    grey.fill(QColor(80, 80, 80));
    view.setImage(grey);
    view.setMessage(QString());
    const QImage plain = view.composedImage();
    ASSERT_EQ(plain.size(), QSize(1920, 1080));
    // The crosshair's white arm left of the centre, its shadow beside it.
    const int s = std::max(10, 1080 / 14), g = s / 3;
    EXPECT_EQ(plain.pixelColor(960 - g - s / 2, 540), QColor(Qt::white));
    EXPECT_EQ(plain.pixelColor(960 - g - s / 2, 560), QColor(80, 80, 80));
    view.setOverlay({QStringLiteral("UAS-1  Guided  ARMED")}, {QStringLiteral("SPI 56HLH 33471 53018")});
    const QImage drawn = view.composedImage();
    // Counts the pixels that differ from the picture without overlay instead of comparing glyphs,
    // so the result does not hang on the installed font. The bottom rows are reached by mirroring
    // y: 1079 - y.
    int changedTop = 0, changedBottom = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 600; ++x) {
            changedTop += drawn.pixel(x, y) != plain.pixel(x, y);
            changedBottom += drawn.pixel(x, 1079 - y) != plain.pixel(x, 1079 - y);
        }
    EXPECT_GT(changedTop, 200);
    EXPECT_GT(changedBottom, 200);
    // The status message sits at the bottom edge and is part of snapshots.
    view.setMessage(QStringLiteral("Stopped."));
    // Compared with the picture that already has the overlay, so what is counted is the message
    // alone. The window is the 200 columns around the centre in the lowest 80 rows.
    const QImage stopped = view.composedImage();
    int changedMiddleBottom = 0;
    for (int y = 1000; y < 1080; ++y)
        for (int x = 860; x < 1060; ++x)
            changedMiddleBottom += stopped.pixel(x, y) != drawn.pixel(x, y);
    EXPECT_GT(changedMiddleBottom, 100);
}

TEST_F(UasVideoTest, SnapshotsAreNamedByCallsignAndTimeAndNeverOverwritten)
{
    // The clock stands still, so all snapshots fall into the same second and the numbering has to
    // keep them apart.
    const vesk::base::ManualClock clock(QDateTime(QDate(2026, 12, 16), QTime(14, 25, 1)).toMSecsSinceEpoch());
    // Takes the place of the fixture's player, which was made without this clock.
    video = std::make_unique<vesk::uas::ui::UasVideo>(clock);
    video->resize(480, 300);
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    video->view()->setImage(picture);
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/VESK Dididovevov"));
    // The slash and the brackets each become an underscore while the blank stays, and an empty
    // callsign gives plain "UAS". The entries build on each other: the same name a second and
    // third time gets (2) and (3).
    const struct {
        QString callsign;
        const char *file;
    } cases[] = {
        {QStringLiteral("UAS/1 (test)"), "UAS_1 _test_ 2026-12-16 142501.png"},
        {QString(), "UAS 2026-12-16 142501.png"},
        {QString(), "UAS 2026-12-16 142501 (2).png"},
        {QString(), "UAS 2026-12-16 142501 (3).png"},
    };
    for (const auto &c : cases) {
        // Refers to the table entry itself, so after the loop the source still answers with the
        // last, empty callsign. The click further down therefore makes number (4).
        video->callsignSource = [&c] { return c.callsign; };
        const QString path = video->saveSnapshot();
        EXPECT_EQ(path, folder.filePath(QString::fromUtf8(c.file)));
        // Read back from the disk: the snapshot has the size of the picture, 320 by 180, and not
        // that of the widget.
        const QImage saved(path);
        EXPECT_EQ(saved.size(), QSize(320, 180)) << c.file;
    }
    QString status;
    video->statusSink = [&](const QString &text) { status = text; };
    auto *button = video->findChild<QPushButton *>(QStringLiteral("snapshotButton"));
    button->setEnabled(true); // the picture was handed to the view, not played
    button->click();
    EXPECT_EQ(status,
              QStringLiteral("Snapshot saved to %1").arg(folder.filePath(QStringLiteral("UAS 2026-12-16 142501 (4).png"))));
}

TEST_F(UasVideoTest, HttpStreamPlaysThenStallsThenEnds)
{
    VESK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
    const quint16 port = freeTcpPort();
    const QString url = QStringLiteral("http://127.0.0.1:%1/live.ts").arg(port);
    Server ffmpeg;
    // With "-listen 1" ffmpeg is itself the HTTP server and waits for one client.
    ASSERT_TRUE(ffmpeg.start(QStringLiteral("ffmpeg"), testPicture() + QStringList{"-f", "mpegts", "-listen", "1", url}));
    QSignalSpy pictures(video.get(), &vesk::uas::ui::UasVideo::pictureChanged);
    MessageLog log(*video);
    // At this log level ffmpeg does not announce that it listens, so it gets half a second to open
    // the port.
    waitUntil([] { return false; }, 500);
    video->openUrl(url);
    EXPECT_TRUE(video->isPlaying());
    EXPECT_EQ(video->findChild<QLabel *>(QStringLiteral("addressLabel"))->text(), url);
    ASSERT_TRUE(waitForPicture()) << message(*video).toStdString();
    // The signal comes with the first picture and not with each frame.
    EXPECT_EQ(pictures.count(), 1);
    EXPECT_EQ(video->findChild<QPushButton *>(QStringLiteral("playButton"))->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(video->findChild<QPushButton *>(QStringLiteral("snapshotButton"))->isEnabled());

    // The server freezes: after 4 s without a picture the attempt fails.
    ffmpeg.signal(SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return message(*video) == QStringLiteral("No picture for 4 s. Trying again\u2026"); }, 15000))
        << log.text();
    ffmpeg.stop();
    EXPECT_EQ(pictures.count(), 1);
    // Stop keeps the last picture and says so.
    video->findChild<QPushButton *>(QStringLiteral("playButton"))->click();
    EXPECT_FALSE(video->isPlaying());
    EXPECT_EQ(message(*video), QStringLiteral("Stopped."));
    EXPECT_TRUE(video->view()->hasPicture());
}

TEST_F(UasVideoTest, AServerThatDiesEndsTheStreamAndIsTriedAgain)
{
    VESK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
    const quint16 port = freeTcpPort();
    const QString url = QStringLiteral("http://127.0.0.1:%1/live.ts").arg(port);
    Server ffmpeg;
    ASSERT_TRUE(ffmpeg.start(QStringLiteral("ffmpeg"), testPicture() + QStringList{"-f", "mpegts", "-listen", "1", url}));
    waitUntil([] { return false; }, 500);
    video->openUrl(url);
    ASSERT_TRUE(waitForPicture()) << message(*video).toStdString();
    // Killing the server closes the connection, so the player sees the end of the stream at once
    // and does not wait for the limit on missing pictures.
    ffmpeg.stop();
    ASSERT_TRUE(waitUntil([&] { return message(*video).endsWith(QStringLiteral(" Trying again\u2026")); }, 15000))
        << message(*video).toStdString();
    // The wait above accepts any reason for trying again; here the reason itself is checked.
    EXPECT_EQ(message(*video), QStringLiteral("The stream ended. Trying again\u2026"));
    EXPECT_TRUE(video->isPlaying());
}

TEST_F(UasVideoTest, MpegTsOverUdpPlays)
{
    VESK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
    const quint16 port = freeUdpPort();
    // The player opens first: UDP has no connection to refuse, so it can listen before anyone
    // sends.
    video->openUrl(QStringLiteral("udp://127.0.0.1:%1").arg(port));
    Server ffmpeg;
    // 1316 bytes are seven transport stream packets of 188 bytes, which fit into one ordinary
    // Ethernet frame.
    ASSERT_TRUE(
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     testPicture() + QStringList{"-f", "mpegts", QStringLiteral("udp://127.0.0.1:%1?pkt_size=1316").arg(port)}));
    ASSERT_TRUE(waitForPicture(30000)) << message(*video).toStdString();
}

TEST_F(UasVideoTest, RtspFromGstRtspServerPlays)
{
    // Imports the binding itself, because Python being there does not mean that the RTSP server
    // library is.
    VESK_REQUIRE_TOOL(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) &&
                          vesk::test::runCommand("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', "
                                                 "'1.0'); from gi.repository import GstRtspServer\"") == 0,
                      "python3-gi and gir1.2-gst-rtsp-server-1.0");
    const quint16 port = freeTcpPort();
    Server rtsp;
    // The script is handed the port and prints the ready line, so no fixed pause is needed before
    // the player connects.
    ASSERT_TRUE(rtsp.start(QStringLiteral("/usr/bin/python3"),
                           {QString::fromStdString((vesk::test::sourceDir() / "tests/reference/uas/rtsp-server.py").string()),
                            QString::number(port)},
                           QStringLiteral("ready")));
    MessageLog log(*video);
    video->openUrl(QStringLiteral("rtsp://127.0.0.1:%1/live").arg(port));
    ASSERT_TRUE(waitForPicture(30000)) << log.text();
}

TEST_F(UasVideoTest, ASilentServerGivesNoPictureAndIsTriedAgain)
{
    VESK_REQUIRE_PROGRAM("socat", "socat");
    const quint16 port = freeTcpPort();
    Server socat;
    // Accepts the connection but never answers, as the sleeping child writes nothing. "fork" keeps
    // the port open for the attempts that follow.
    ASSERT_TRUE(socat.start(QStringLiteral("socat"), {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                                                      QStringLiteral("EXEC:sleep 60")}));
    waitUntil([] { return false; }, 300);
    const QString url = QStringLiteral("http://127.0.0.1:%1/live.ts").arg(port);
    video->openUrl(url);
    // Allows more time than the 4 s of a stall, since here no picture has come yet.
    ASSERT_TRUE(waitUntil([&] { return message(*video).endsWith(QStringLiteral(" Trying again\u2026")); }, 20000))
        << message(*video).toStdString();
    EXPECT_EQ(message(*video), QStringLiteral("No picture from %1. Trying again\u2026").arg(url));
    // The next attempt starts 3 s later.
    ASSERT_TRUE(waitUntil([&] { return message(*video).startsWith(QStringLiteral("Connecting to")); }, 6000))
        << message(*video).toStdString();
}

TEST_F(UasVideoTest, AServerSendingGarbageIsTriedAgainWithoutHoldingTheWindow)
{
    VESK_REQUIRE_PROGRAM("socat", "socat");
    const quint16 port = freeTcpPort();
    Server socat;
    // The header is a proper answer announcing a transport stream, so the player goes on to the
    // random bytes behind it. The backslashes are doubled for C++; printf in the shell turns them
    // into line ends. "fork" serves each new attempt afresh.
    ASSERT_TRUE(socat.start(QStringLiteral("socat"),
                            {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                             QStringLiteral("SYSTEM:printf 'HTTP/1.0 200 OK\\r\\nContent-Type: video/mp2t\\r\\n\\r\\n'; "
                                            "head -c 300000 /dev/urandom")}));
    waitUntil([] { return false; }, 300);
    video->openUrl(QStringLiteral("http://127.0.0.1:%1/live.ts").arg(port));
    // The event loop keeps turning (each round of waitUntil is one) while
    // the player chews on the bytes, fails and starts again.
    QElapsedTimer longestRound;
    qint64 longest = 0;
    longestRound.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            // restart() gives the time since the round before and begins the next one. It comes
            // before the check of the message, so the last round is measured too.
            longest = std::max(longest, longestRound.restart());
            return message(*video).endsWith(QStringLiteral(" Trying again\u2026"));
        },
        20000))
        << message(*video).toStdString();
    EXPECT_TRUE(video->isPlaying());
    EXPECT_FALSE(video->view()->hasPicture());
    // Qt 6.4's GStreamer back end waits up to a second for a state change
    // when a failed attempt is stopped; anything longer holds the window.
    EXPECT_LT(longest, 2500);
}

TEST_F(UasVideoTest, AShortClipEndsAndCanBePlayedAgain)
{
    VESK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
    const auto folder = vesk::test::makeTempDir("clip");
    const QString clip = QString::fromStdString((folder / "clip.mp4").string());
    QStringList args = testPicture(2);
    // A file need not be written at the pace of a live source.
    args.removeAll(QStringLiteral("-re"));
    // Swaps the codec in place, right behind its "-c:v", for one that suits an MP4 file.
    args.replace(args.indexOf(QStringLiteral("mpeg2video")), QStringLiteral("mpeg4"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), args + QStringList{"-y", clip}), 0);
    QSignalSpy pictures(video.get(), &vesk::uas::ui::UasVideo::pictureChanged);
    video->openUrl(clip);
    ASSERT_TRUE(waitUntil([&] { return message(*video) == QLatin1String("End of video."); }, 20000))
        << message(*video).toStdString();
    EXPECT_FALSE(video->isPlaying());
    // As with a stream, the whole clip gives one signal for its first picture.
    EXPECT_EQ(pictures.count(), 1);
    auto *play = video->findChild<QPushButton *>(QStringLiteral("playButton"));
    EXPECT_EQ(play->text(), QStringLiteral("Play"));
    EXPECT_TRUE(play->isEnabled());
    // Plays the same address again from the button, with no new openUrl().
    play->click();
    EXPECT_TRUE(video->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return message(*video) == QLatin1String("End of video."); }, 20000));
    // Still one: the view kept a picture from the first run, so the second run is no change from
    // none to some.
    EXPECT_EQ(pictures.count(), 1);
    // A file that is no video fails without trying again.
    const QString junk = QString::fromStdString((folder / "junk.mp4").string());
    vesk::test::writeFile(folder / "junk.mp4", std::string(4096, 'x'));
    video->openUrl(junk);
    // Waits for the playing state and not for a text, as the wording of the error is left open.
    ASSERT_TRUE(waitUntil([&] { return !video->isPlaying(); }, 20000)) << message(*video).toStdString();
    // A local file would fail in the same way again, so playing ends here and the message gives a
    // reason without promising another attempt.
    EXPECT_FALSE(message(*video).endsWith(QStringLiteral("Trying again\u2026")));
    EXPECT_FALSE(message(*video).isEmpty());
}
