#pragma once

// Picture mode signed in to a team server: the whole program run to its end
// from a folder of its own, as "ana" with the given password, trusting the
// server's certificate by its fingerprint, with a side panel open.

#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>

namespace vesk::test {

struct ServerShot {
    int exitCode = -1;
    std::string output;
    QImage picture; // RGB32; null when no picture was written
};

// `own` gets its config, data, cache and runtime folders; the picture is
// 1280x800, taken `delayMs` after start, with `panel` open ("server",
// "server:map", ...).
inline ServerShot shootServerPanel(const std::filesystem::path &own, const std::string &panel, const std::string &address,
                                   const std::string &fingerprint, const std::string &password, int delayMs)
{
    for (const char *sub : {"config", "data", "cache", "runtime"})
        std::filesystem::create_directories(own / sub);
    const std::string env = "XDG_RUNTIME_DIR=" + shellQuote((own / "runtime").string()) + " " + kOfflineProgramEnv +
                            " VESKGIS_SERVER_USER=ana VESKGIS_SERVER_PASSWORD=" + shellQuote(password);
    const ProgramRun run =
        runProgramToEnd(own,
                        {"--shot", "shot.png", "--shot-size", "1280x800", "--shot-delay", std::to_string(delayMs), "--server",
                         address, "--server-trust", fingerprint, "--panel", panel},
                        env);
    ServerShot shot;
    shot.exitCode = run.exitCode;
    shot.output = run.output;
    shot.picture = QImage(QString::fromStdString((own / "shot.png").string())).convertToFormat(QImage::Format_RGB32);
    return shot;
}

} // namespace vesk::test
