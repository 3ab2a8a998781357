// The whole program in picture mode with the UAS pane shown (`--panel uas`)
// and connected (`--uas udp:PORT`) to the scripted vehicle on loopback: the
// command line reaches the pane, and the aircraft's read-out changes what
// the side column shows.
#include "tests/e2e/PictureCompare.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <iostream>

// Handed to posix_spawnp so that the vehicle's process gets the same environment as the test.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Binding to port 0 lets the system choose a free port, and getsockname reads back which one. The
// socket is closed again so that the program can bind the port itself. Any failure gives 0, which
// the test rejects.
int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The scripted vehicle sending to the port; it ends when its input closes.
class Vehicle {
public:
    // Starts node with a pipe as its standard input and keeps the write end. If the pipe or the
    // start fails, m_pid stays or becomes -1 and running() is false.
    explicit Vehicle(int port)
    {
        int in[2];
        if (::pipe(in) != 0)
            return;
        const fs::path folder = vesk::test::sourceDir() / "tests/reference/uas";
        const std::string script = (folder / "vehicle.cjs").string();
        const std::string portText = std::to_string(port);
        // The array holds bare pointers into script and portText, so both must live until the
        // spawn call returns. The null ends the list.
        const char *argv[] = {"node", script.c_str(),  "--udp-send", portText.c_str(), "--interval",
                              "200",  "--custom-mode", "4",          "--armed",        "--rel-alt",
                              "30",   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // The child must not keep the write end, or its input would never reach its end when the
        // test closes its own copy.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The call returns an error number and may leave the pid undefined on failure, hence the
        // reset.
        if (posix_spawnp(&m_pid, "node", &actions, nullptr, const_cast<char **>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        m_input = in[1];
    }
    // Closing the pipe ends the vehicle's input, and SIGTERM stops it if that was not enough.
    // waitpid then blocks until it is gone, so no zombie process remains.
    ~Vehicle()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Tells whether the start succeeded, not whether the process is still alive.
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

QImage shoot(const std::vector<std::string> &extra, std::string *output)
{
    const fs::path home = vesk::test::freshProgramHome();
    std::vector<std::string> args{"--shot", "shot.png", "--shot-size", "1280x800", "--shot-delay", "3000"};
    args.insert(args.end(), extra.begin(), extra.end());
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    *output = run.output;
    // A null picture has size 0x0, so the caller's size check fails and prints the output.
    if (run.exitCode != 0)
        return {};
    return QImage(QString::fromStdString((home / "shot.png").string())).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(UasPictureE2E, TheUasPageShowsTheConnectedAircraft)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(fs::exists(vesk::test::sourceDir() / "tests/reference/uas/node_modules/node-mavlink/package.json"),
                      "node-mavlink (tests/reference/uas)");
    std::string output;
    // Taken with the same panel but no link, as the baseline for the second picture.
    const QImage idle = shoot({"--panel", "uas"}, &output);
    ASSERT_EQ(idle.size(), QSize(1280, 800)) << output;

    const int port = freeUdpPort();
    ASSERT_GT(port, 0);
    // Lives until the end of the test, so it is there for the whole second run.
    Vehicle vehicle(port);
    ASSERT_TRUE(vehicle.running());
    const QImage flying = shoot({"--panel", "uas", "--uas", "udp:" + std::to_string(port)}, &output);
    ASSERT_EQ(flying.size(), QSize(1280, 800)) << output;
    // Saved before the comparison, so both pictures are written even when it fails.
    const fs::path keep = vesk::test::makeTempDir("uas-shots");
    idle.save(QString::fromStdString((keep / "idle.png").string()));
    flying.save(QString::fromStdString((keep / "flying.png").string()));
    std::cout << "pictures in " << keep << std::endl;
    // The side column (right of the map) differs where the link and the
    // read-out are; the map's own corner does not.
    bool sideDiffers = false;
    // Goes through 17 strips, each 20 px wide, from x = 940 to the right edge over rows 100 to
    // 599, and stops at the first that differs.
    for (int x = 1280 - 340; x < 1280 && !sideDiffers; x += 20)
        sideDiffers = !vesk::test::sameRegion(idle, flying, QRect(x, 100, 20, 500));
    EXPECT_TRUE(sideDiffers);
}
