/*
 * Blocks GDAL's network use through two independent hooks: a fetch callback pushed on the scope's
 * thread, and gates installed once in front of the network file system handlers. The gates stay
 * installed after a scope ends and decide on each gated call, through offline(), whether to fail
 * or forward. That decision reads a process-wide scope count and a marker in the thread's GDAL
 * configuration. Both hooks add to one per-thread counter, which a scope compares with its value
 * at construction.
 */
#include "gis/document/OfflineGdalScope.h"

#include <cpl_conv.h>
#include <cpl_http.h>
#include <cpl_string.h>
#include <cpl_vsi_virtual.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vesk::gis::document {

namespace {

// Serves twice: GDAL's curl file system reads this option itself, and offline() recognises a
// scope's thread by finding noFile in it.
const char *const allowedFileKey = "CPL_VSIL_CURL_ALLOWED_FILENAME";
// No network file can have this name, so no network file is allowed.
const char *const noFile = "/vsicurl/network-access-is-off";

// Scopes alive in the process that reach every thread, and requests
// refused on this thread.
std::atomic<int> liveScopes{0};
// Only ever grows; scopes take differences, so nested scopes need no reset.
thread_local int refusedOnThisThread = 0;

// Every scope marks its thread's configuration, so threads that take that
// configuration over are gated as well.
bool offline()
{
    // A count and not a flag, so that with two AllThreads scopes alive, ending one leaves 1 and
    // the gates stay shut.
    if (liveScopes.load(std::memory_order_acquire) > 0)
        return true;
    const char *allowed = CPLGetThreadLocalConfigOption(allowedFileKey, nullptr);
    // The value is compared, not just its presence: a thread that allows some other file through
    // this option does not count as offline.
    return allowed != nullptr && std::strcmp(allowed, noFile) == 0;
}

// Always returns true so that it can stand in the gates' conditions: `offline() && refuse()` picks
// the failure value, and when offline() is false the short circuit skips the counting and the
// error.
bool refuse()
{
    ++refusedOnThisThread;
    errno = EACCES;
    CPLError(CE_Failure, CPLE_AppDefined, "network access is off while a project loads");
    return true;
}

// Answers in place of an HTTP fetch while the callback is pushed. It does not ask offline(), since
// being called already means that a scope on this thread pushed it.
CPLHTTPResult *refuseFetch(const char *, CSLConstList, GDALProgressFunc, void *, CPLHTTPFetchWriteFunc, void *, void *)
{
    ++refusedOnThisThread;
    // Allocated with GDAL's own allocator, zeroed, because the receiver frees the result and its
    // error text with GDAL's functions.
    auto *result = static_cast<CPLHTTPResult *>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    // A non-zero status marks the fetch as failed.
    result->nStatus = 1;
    result->pszErrBuf = CPLStrdup("network access is off while a project loads");
    return result;
}

// Stands in front of one of GDAL's network file systems: while a scope
// lives every call is refused, otherwise each goes to the real one.
class NetworkGate final : public VSIFilesystemHandler {
public:
    explicit NetworkGate(VSIFilesystemHandler *inner) : m_inner(inner) {}

    // The pattern of the gated methods: when offline, count the refusal and return the failure
    // value of the return type (null, -1 or false) without touching the inner handler.
    VSIVirtualHandle *Open(const char *name, const char *access, bool setError, CSLConstList options) override
    {
        return offline() && refuse() ? nullptr : m_inner->Open(name, access, setError, options);
    }
    int Stat(const char *name, VSIStatBufL *buf, int flags) override
    {
        return offline() && refuse() ? -1 : m_inner->Stat(name, buf, flags);
    }
    int Unlink(const char *name) override { return offline() && refuse() ? -1 : m_inner->Unlink(name); }
    int *UnlinkBatch(CSLConstList files) override { return offline() && refuse() ? nullptr : m_inner->UnlinkBatch(files); }
    int Mkdir(const char *name, long mode) override { return offline() && refuse() ? -1 : m_inner->Mkdir(name, mode); }
    int Rmdir(const char *name) override { return offline() && refuse() ? -1 : m_inner->Rmdir(name); }
    int RmdirRecursive(const char *name) override { return offline() && refuse() ? -1 : m_inner->RmdirRecursive(name); }
    char **ReadDir(const char *name) override { return offline() && refuse() ? nullptr : m_inner->ReadDir(name); }
    char **ReadDirEx(const char *name, int maxFiles) override
    {
        return offline() && refuse() ? nullptr : m_inner->ReadDirEx(name, maxFiles);
    }
    char **SiblingFiles(const char *name) override { return offline() && refuse() ? nullptr : m_inner->SiblingFiles(name); }
    int Rename(const char *from, const char *to) override { return offline() && refuse() ? -1 : m_inner->Rename(from, to); }
    // Forwarded even while offline, like the other capability and name queries below; these
    // neither count as refusals nor raise an error.
    int IsCaseSensitive(const char *name) override { return m_inner->IsCaseSensitive(name); }
    GIntBig GetDiskFreeSpace(const char *name) override { return offline() && refuse() ? -1 : m_inner->GetDiskFreeSpace(name); }
    int SupportsSparseFiles(const char *name) override { return m_inner->SupportsSparseFiles(name); }
    int HasOptimizedReadMultiRange(const char *name) override { return m_inner->HasOptimizedReadMultiRange(name); }
    const char *GetActualURL(const char *name) override { return m_inner->GetActualURL(name); }
    const char *GetOptions() override { return m_inner->GetOptions(); }
    char *GetSignedURL(const char *name, CSLConstList options) override
    {
        return offline() && refuse() ? nullptr : m_inner->GetSignedURL(name, options);
    }
    bool Sync(const char *source, const char *target, const char *const *options, GDALProgressFunc progress, void *progressData,
              char ***outputs) override
    {
        return offline() && refuse() ? false : m_inner->Sync(source, target, options, progress, progressData, outputs);
    }
    VSIDIR *OpenDir(const char *path, int depth, const char *const *options) override
    {
        return offline() && refuse() ? nullptr : m_inner->OpenDir(path, depth, options);
    }
    char **GetFileMetadata(const char *name, const char *domain, CSLConstList options) override
    {
        return offline() && refuse() ? nullptr : m_inner->GetFileMetadata(name, domain, options);
    }
    bool SetFileMetadata(const char *name, CSLConstList metadata, const char *domain, CSLConstList options) override
    {
        return offline() && refuse() ? false : m_inner->SetFileMetadata(name, metadata, domain, options);
    }
    bool AbortPendingUploads(const char *name) override
    {
        return offline() && refuse() ? false : m_inner->AbortPendingUploads(name);
    }
    std::string GetStreamingFilename(const std::string &name) const override { return m_inner->GetStreamingFilename(name); }
    bool IsLocal(const char *path) override { return m_inner->IsLocal(path); }
    bool SupportsSequentialWrite(const char *path, bool localTemp) override
    {
        return m_inner->SupportsSequentialWrite(path, localTemp);
    }
    bool SupportsRandomWrite(const char *path, bool localTemp) override { return m_inner->SupportsRandomWrite(path, localTemp); }
    bool SupportsRead(const char *path) override { return m_inner->SupportsRead(path); }

private:
    // Owned by GDAL's file manager before, and kept for the process's life:
    // GDAL may still hold it in caches.
    VSIFilesystemHandler *m_inner;
};

// Every network file system GDAL may have, with and without streaming.
constexpr const char *kNetworkPrefixes[] = {
    "/vsicurl/",
    "/vsicurl_streaming/",
    "/vsis3/",
    "/vsis3_streaming/",
    "/vsigs/",
    "/vsigs_streaming/",
    "/vsiaz/",
    "/vsiaz_streaming/",
    "/vsiadls/",
    "/vsioss/",
    "/vsioss_streaming/",
    "/vsiswift/",
    "/vsiswift_streaming/",
    "/vsiwebhdfs/",
    "/vsihdfs/",
};

// Runs its body once per process; a second run would wrap the gates in further gates.
void installNetworkGates()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VSIFilesystemHandler *local = VSIFileManager::GetHandler("/");
        for (const char *prefix : kNetworkPrefixes) {
            // The handler must be fetched before the gate is installed under the same prefix, or
            // the lookup would return the gate itself.
            VSIFilesystemHandler *inner = VSIFileManager::GetHandler(prefix);
            // A prefix this GDAL lacks falls to the local file system; it
            // still gets a gate so the name never reaches a local path.
            if (!inner)
                inner = local;
            VSIFileManager::InstallHandler(prefix, new NetworkGate(inner));
        }
    });
}

} // namespace

OfflineGdalScope::OfflineGdalScope(Reach reach) : m_reach(reach)
{
    installNetworkGates();
    if (m_reach == Reach::AllThreads)
        liveScopes.fetch_add(1, std::memory_order_acq_rel);
    // Taken before anything can be refused under this scope. Refusals inside a nested scope on the
    // same thread also count for the outer one.
    m_refusedAtStart = refusedOnThisThread;
    m_pushed = CPLHTTPPushFetchCallback(refuseFetch, nullptr) != 0;
    // Copied before the option is overwritten, since the returned text belongs to GDAL's
    // configuration and would not outlive the change.
    if (const char *previous = CPLGetThreadLocalConfigOption(allowedFileKey, nullptr))
        m_previousAllowedFile = CPLStrdup(previous);
    CPLSetThreadLocalConfigOption(allowedFileKey, noFile);
}

OfflineGdalScope::~OfflineGdalScope()
{
    // A null previous value unsets the option. For a nested scope the previous value is noFile, so
    // the thread stays marked until the outermost scope ends.
    CPLSetThreadLocalConfigOption(allowedFileKey, m_previousAllowedFile);
    CPLFree(m_previousAllowedFile);
    // Popping without a successful push would remove a callback that belongs to someone else.
    if (m_pushed)
        CPLHTTPPopFetchCallback();
    if (m_reach == Reach::AllThreads)
        liveScopes.fetch_sub(1, std::memory_order_acq_rel);
}

// With the counter at 5 at construction and 7 now, this gives 2. It reads the calling thread's
// counter, so the result only has meaning on the thread that made the scope.
int OfflineGdalScope::refusedRequests() const { return refusedOnThisThread - m_refusedAtStart; }

} // namespace vesk::gis::document
