#pragma once

namespace vesk::app {

// While it lives, GDAL on the calling thread reaches no network: HTTP
// fetches fail at once and network file systems (/vsicurl/ and the cloud
// stores built on it) accept no file. Used while a project's layers load,
// so a project can name local files only. Destroy on the thread that made
// it, in reverse order of creation.
class OfflineGdalScope {
public:
    OfflineGdalScope();
    ~OfflineGdalScope();
    OfflineGdalScope(const OfflineGdalScope &) = delete;
    OfflineGdalScope &operator=(const OfflineGdalScope &) = delete;

private:
    bool pushed_ = false;
    char *previousAllowedFile_ = nullptr;
};

} // namespace vesk::app
