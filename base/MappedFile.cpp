#include "base/MappedFile.h"

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

namespace vesk::base {

namespace {

// A copy under way on one thread: where it reads from and where to return
// to when those bytes turn out to be gone.
struct CopyGuard {
    sigjmp_buf resume;
    const unsigned char *begin;
    const unsigned char *end;
};

thread_local CopyGuard *activeCopy = nullptr;
// The signal this thread is handing on, so that a handler installed after
// ours that hands the same signal back to ours ends in the default action
// rather than in an endless round.
thread_local const siginfo_t *handingOn = nullptr;

std::mutex installMutex;
// The action in place before ours; written under installMutex before ours
// is installed, read by the handler.
struct sigaction previousAction {};

void resetToDefault(int signalNumber)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
}

// Does for a fault that is not ours what would have happened without our
// handler.
void handOn(int signalNumber, siginfo_t *info, void *context)
{
    const struct sigaction previous = previousAction;
    const bool sent = info == nullptr || info->si_code <= 0; // by kill or raise, not by a fault
    // The two handler kinds share their storage: SIG_DFL and SIG_IGN read
    // the same through either, whatever the flags say.
    const bool ignored = previous.sa_handler == SIG_IGN;
    const bool hasHandler = previous.sa_handler != SIG_DFL && !ignored;
    const bool returned = info != nullptr && info == handingOn;
    if (returned || !hasHandler) {
        if (sent && !returned && ignored)
            return; // an ignored signal sent by someone stays ignored
        // The default action: a fault happens again when the instruction
        // runs again on return; a sent signal is sent again.
        resetToDefault(signalNumber);
        if (sent)
            raise(signalNumber);
        return;
    }
    if (previous.sa_flags & SA_RESETHAND)
        resetToDefault(signalNumber);
    sigset_t blocked = previous.sa_mask;
    if (!(previous.sa_flags & SA_NODEFER))
        sigaddset(&blocked, signalNumber);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr); // the mask is restored when our handler returns
    const siginfo_t *const outer = handingOn;
    handingOn = info;
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signalNumber, info, context);
    else
        previous.sa_handler(signalNumber);
    handingOn = outer;
}

void onBusError(int signalNumber, siginfo_t *info, void *context)
{
    CopyGuard *guard = activeCopy;
    if (guard != nullptr && info != nullptr && info->si_code > 0) {
        const auto *at = static_cast<const unsigned char *>(info->si_addr);
        if (at >= guard->begin && at < guard->end) {
            activeCopy = nullptr;
            siglongjmp(guard->resume, 1);
        }
    }
    handOn(signalNumber, info, context);
}

bool isOurs(const struct sigaction &action) { return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == onBusError; }

void installHandler()
{
    std::lock_guard lock(installMutex);
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0 || isOurs(current))
        return;
    previousAction = current;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    struct sigaction ours {};
    ours.sa_sigaction = onBusError;
    sigemptyset(&ours.sa_mask);
    // Not blocked while handled: the jump out of the handler leaves the
    // signal mask as it was before the fault, without saving it per copy.
    ours.sa_flags = SA_SIGINFO | SA_NODEFER | (current.sa_flags & SA_ONSTACK);
    sigaction(SIGBUS, &ours, nullptr);
}

} // namespace

std::unique_ptr<MappedFile> MappedFile::map(int fd, std::uint64_t length)
{
    if (fd < 0 || length == 0 || length > SIZE_MAX)
        return nullptr;
    void *data = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return nullptr;
    installHandler();
    return std::unique_ptr<MappedFile>(
        new MappedFile(static_cast<const unsigned char *>(data), static_cast<std::size_t>(length)));
}

MappedFile::~MappedFile() { ::munmap(const_cast<unsigned char *>(m_data), m_size); }

bool MappedFile::copy(std::uint64_t offset, std::size_t length, void *into) const noexcept
{
    if (offset > m_size || length > m_size - offset)
        return false;
    if (length == 0)
        return true;
    CopyGuard guard;
    guard.begin = m_data;
    guard.end = m_data + m_size;
    CopyGuard *const outer = activeCopy;
    // No signal mask is saved: the handler runs with the mask of the copy.
    if (sigsetjmp(guard.resume, 0) != 0) {
        activeCopy = outer;
        return false;
    }
    activeCopy = &guard;
    // The guard is in place before the first byte is read and stays until
    // the last one has been: the compiler may not move the copy across.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(into, m_data + offset, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    activeCopy = outer;
    return true;
}

} // namespace vesk::base
