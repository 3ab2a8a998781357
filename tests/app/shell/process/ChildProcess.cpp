/*
 * Spawns a program under a chosen environment and polls it until it ends or its deadline passes.
 * environmentWith drops the overridden names from the current environment before adding the new
 * values, so no name is doubled, and its result is passed to runProgram. A result whose finished
 * is false means that the spawn failed or the child was killed.
 */
#include "ChildProcess.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace vesk::test {

std::vector<std::string> environmentWith(const std::map<std::string, std::string> &set)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!set.count(name))
            env.push_back(entry);
    }
    for (const auto &[name, value] : set) {
        if (!value.empty())
            env.push_back(name + "=" + value);
    }
    return env;
}

ChildResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
                       std::chrono::milliseconds deadline)
{
    // argv and envp hold pointers into these stores, so the stores must be complete before the
    // pointers are taken and must stay alive through posix_spawn.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = env;
    std::vector<char *> argv;
    for (auto &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return result;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // This blocking wait reaps the killed child, so no zombie is left behind.
            waitpid(pid, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.finished = true;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace vesk::test
