/*
 * Records how the process died and reads that record back. installCrashHooks copies the version
 * and path into static buffers, then sets the signal and terminate handlers. A fatal signal,
 * std::terminate and a fatal Qt message all go through beginCrashRecord, which lets one caller per
 * process write the header line and then append the trace. parseCrashRecord splits the same text
 * into a ReportRecord, so a change to the line format has to be made on both sides.
 */
#include "app/shell/CrashHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <ucontext.h>
#include <unistd.h>

namespace vesk::app::shell {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
constexpr int kMaxFrames = 32;
constexpr qsizetype kFatalHeaderChars = 900;

// Written once by installCrashHooks, before any other thread can crash through
// the hooks; only read afterwards.
char versionSnapshot[32];
// Doubles as the switch for recording: while it is empty, no record begins and no crash file is
// opened.
char pathSnapshot[4096];
// Never reset, so the first cause is the one kept: the SIGABRT that follows std::terminate finds
// it set and leaves the file alone.
std::atomic<bool> crashRecordBegun{false};
bool hooksInstalled = false;
alignas(16) char alternateStack[64 * 1024];

// The length to write of a line printed into buffer (capacity bytes) that
// snprintf reported as n bytes: a line that did not fit is cut at a UTF-8
// character boundary and still ends with its line feed.
std::size_t lineLength(char *buffer, int n, std::size_t capacity)
{
    if (n <= 0)
        return 0;
    if (static_cast<std::size_t>(n) < capacity)
        return static_cast<std::size_t>(n);
    // With 1024 bytes, snprintf leaves text in 0 to 1022 and the zero at 1023. The line feed goes
    // to 1022 or, when 1022 lies inside a multi-byte character, back onto that character's first
    // byte.
    std::size_t content = capacity - 2;
    while (content > 0 && (static_cast<unsigned char>(buffer[content]) & 0xC0) == 0x80)
        --content;
    buffer[content] = '\n';
    return content + 1;
}

// Null without a context or on a processor not handled here; the caller then writes the trace
// alone.
const void *faultingInstruction(void *context)
{
    if (!context)
        return nullptr;
    auto *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void *>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void *>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void fatalSignalHandler(int sig, siginfo_t *, void *context)
{
    char header[160];
    std::snprintf(header, sizeof header, "unhandled exception 0x%08lX", static_cast<unsigned long>(sig));
    if (beginCrashRecord(header)) {
        // The interrupted instruction comes first, as the trace after it starts in the handler's
        // own frames.
        if (const void *pc = faultingInstruction(context))
            writeCrashFrame(pc);
        writeCrashTrace();
    }
    // The handler was reset to the default on entry (SA_RESETHAND): the
    // raised signal is delivered when the handler returns and ends the process
    // as it would have ended without the hooks, also for a signal that was
    // sent rather than caused by a fault.
    raise(sig);
}

} // namespace

QString crashFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Opening with O_CREAT makes the file but not its folder, so the folder has to exist before a
    // crash.
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("last-crash.txt"));
}

std::int64_t unixTimeMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void writeCrashFile(const char *bytes, std::size_t length, bool append)
{
    if (pathSnapshot[0] == '\0')
        return;
    // The header line truncates, which drops an earlier run's record; the trace lines append.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = open(pathSnapshot, flags, 0666);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t w = write(fd, bytes, length);
    close(fd);
}

bool beginCrashRecord(const char *header)
{
    if (pathSnapshot[0] == '\0')
        return false;
    // exchange sets the flag and returns the old value in one step, so of two threads crashing
    // together only one goes on. The path is tested before it, so a call made while there is no
    // path does not use up the flag.
    if (crashRecordBegun.exchange(true))
        return false;
    char line[1024];
    const bool hasVersion = versionSnapshot[0] != '\0';
    const int n = std::snprintf(line, sizeof line, "%lld%s%s %s\n", static_cast<long long>(unixTimeMs()), hasVersion ? "@" : "",
                                versionSnapshot, header);
    if (const std::size_t length = lineLength(line, n, sizeof line))
        writeCrashFile(line, length, false);
    return true;
}

void appendCrashLine(const char *text)
{
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s\n", text);
    if (const std::size_t length = lineLength(line, n, sizeof line))
        writeCrashFile(line, length, true);
}

// Subtracting the module's load address makes the offset independent of where the module was
// loaded: 0x7f0000001234 in a module based at 0x7f0000000000 gives +0x1234. When no module is
// found, the line has "?" and the full address.
void writeCrashFrame(const void *address)
{
    const char *module = "?";
    unsigned long long offset = reinterpret_cast<std::uintptr_t>(address);
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0] != '\0') {
        module = info.dli_fname;
        for (const char *p = info.dli_fname; *p; ++p) {
            if (*p == '/' || *p == '\\')
                module = p + 1;
        }
        offset -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    char frame[400];
    if (std::snprintf(frame, sizeof frame, "  at %s+0x%llx", module, offset) > 0)
        appendCrashLine(frame);
}

// Each frame's line is written with its own open and close, so the lines already written remain if
// the walk dies part-way.
void writeCrashTrace()
{
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i)
        writeCrashFrame(frames[i]);
}

void terminateHandler()
{
    std::string header = "std::terminate called";
    // Null when std::terminate was reached without an exception. Rethrowing is the way to get at
    // the exception's type and text.
    if (std::exception_ptr inFlight = std::current_exception()) {
        try {
            std::rethrow_exception(inFlight);
        } catch (const std::exception &e) {
            header = std::string("uncaught exception: ") + e.what();
        } catch (...) {
            header = "uncaught exception of unknown type";
        }
    }
    if (beginCrashRecord(header.c_str()))
        writeCrashTrace();
    std::abort();
}

void recordFatalMessage(const QString &text)
{
    QString header = QStringLiteral("qFatal: ") + text;
    if (header.size() > kFatalHeaderChars) {
        // Counts UTF-16 units. When the last kept unit is the first half of a surrogate pair it
        // goes too, leaving 899.
        qsizetype keep = kFatalHeaderChars;
        if (header.at(keep - 1).isHighSurrogate())
            --keep;
        header.truncate(keep);
    }
    const QByteArray utf8 = header.toUtf8();
    if (beginCrashRecord(utf8.constData()))
        writeCrashTrace();
}

void installCrashHooks()
{
    if (hooksInstalled)
        return;
    hooksInstalled = true;

    const QByteArray version = QCoreApplication::applicationVersion().toLatin1().left(sizeof versionSnapshot - 1);
    std::memcpy(versionSnapshot, version.constData(), static_cast<std::size_t>(version.size()));
    versionSnapshot[version.size()] = '\0';
    // A path that does not fit stays empty: no record rather than one at a wrong place.
    const QByteArray path = QFile::encodeName(QDir::toNativeSeparators(crashFilePath()));
    if (static_cast<std::size_t>(path.size()) < sizeof pathSnapshot) {
        std::memcpy(pathSnapshot, path.constData(), static_cast<std::size_t>(path.size()));
        pathSnapshot[path.size()] = '\0';
    }

    // The first backtrace loads the unwinder; a dying process must not.
    void *warm[1];
    backtrace(warm, 1);

    // After a stack overflow the normal stack has no room left for a handler to run on.
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    // The handlers come after the snapshots and the warm-up, since a signal can arrive as soon as
    // they are set.
    struct sigaction action {};
    action.sa_sigaction = fatalSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int sig : kFatalSignals)
        sigaction(sig, &action, nullptr);

    std::set_terminate(terminateHandler);
}

std::optional<ReportRecord> parseCrashRecord(const QString &text)
{
    const QString t = text.trimmed();
    const qsizetype sp = t.indexOf(QLatin1Char(' '));
    if (sp <= 0)
        return std::nullopt;
    const QString head = t.left(sp);
    const qsizetype at = head.indexOf(QLatin1Char('@'));
    const QByteArray number = (at < 0 ? head : head.left(at)).toLatin1();
    long long firstSeen = 0;
    const char *begin = number.constData();
    const char *end = begin + number.size();
    // The whole word has to be one number: "12x" stops before the end and a value too large for
    // long long sets ec, and both give no record.
    const auto [ptr, ec] = std::from_chars(begin, end, firstSeen, 10);
    if (number.isEmpty() || ec != std::errc() || ptr != end)
        return std::nullopt;

    const QString rest = t.mid(sp + 1);
    const qsizetype nl = rest.indexOf(QLatin1Char('\n'));
    ReportRecord record;
    record.category = QStringLiteral("fatal");
    record.firstSeenMs = firstSeen;
    record.count = 1;
    record.appVersion = at < 0 ? QString() : head.mid(at + 1);
    record.summary = nl < 0 ? rest : rest.left(nl);
    record.detail = nl < 0 ? QString() : rest.mid(nl + 1).trimmed();
    return record;
}

} // namespace vesk::app::shell
