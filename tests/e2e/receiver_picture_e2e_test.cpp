// The whole program in picture mode with a recorded NMEA log replayed as
// the receiver: the command line's replay and panel options reach the
// window, the replayed fix changes what the picture shows, and the map
// still settles while the receiver refreshes every second.
#include "tests/e2e/PictureCompare.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <chrono>
#include <future>
#include <map>

namespace fs = std::filesystem;
using vesk::gnss::test::sentenceLine;

namespace {

struct Shot {
    vesk::test::ProgramRun run;
    fs::path picture;
    double seconds = 0;
};

Shot shoot(const fs::path &home, const std::vector<std::string> &extra)
{
    std::vector<std::string> args{"--shot", "shot.png", "--shot-size", "800x600", "--shot-delay", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto start = std::chrono::steady_clock::now();
    Shot shot;
    shot.run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    shot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shot.picture = home / "shot.png";
    return shot;
}

using vesk::test::sameRegion;

} // namespace

TEST(ReceiverPictureE2E, ReplayedLogShowsOnTheReceiverPageAndTheStatusBar)
{
    const fs::path logs = vesk::test::makeTempDir("nmea");
    const fs::path track = logs / "track.nmea";
    std::string content;
    for (int second = 19; second < 22; ++second) {
        const std::string time = "1235" + std::to_string(second);
        content += sentenceLine("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                   sentenceLine("GPRMC," + time + ",A,4807.038,N,01131.000,E,000.1,084.4,230394,003.1,W");
    }
    vesk::test::writeFile(track, content);

    const std::map<std::string, std::vector<std::string>> runs = {
        {"page", {"--panel", "receiver"}},
        {"replay", {"--panel", "receiver", "--gnss-replay", track.string()}},
    };
    // The homes are made here: the test's folders are not for several threads.
    std::map<std::string, std::future<Shot>> pending;
    for (const auto &[name, extra] : runs)
        pending[name] = std::async(std::launch::async, shoot, vesk::test::freshProgramHome(), extra);
    // The pictures are read on this thread only: Qt's image readers are set
    // up on first use, which is not for several threads at once.
    std::map<std::string, QImage> pictures;
    for (auto &[name, future] : pending) {
        const Shot shot = future.get();
        ASSERT_EQ(shot.run.exitCode, 0) << name << "\n" << shot.run.output;
        EXPECT_LT(shot.seconds, 90.0) << name << ": the map settles with the receiver running";
        pictures[name] = QImage(QString::fromStdString(shot.picture.string())).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(pictures[name].size(), QSize(800, 600)) << name;
    }
    // The side column shows the receiver's state and fix; the status bar's
    // read-out the map's new centre at the fix.
    const QImage &page = pictures["page"];
    const QImage &replay = pictures["replay"];
    EXPECT_FALSE(sameRegion(page, replay, QRect(800 - 280, 120, 270, 200)));
    EXPECT_FALSE(sameRegion(page, replay, QRect(0, 600 - 26, 380, 24)));
}
