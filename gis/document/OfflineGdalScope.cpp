#include "gis/document/OfflineGdalScope.h"

#include <cpl_conv.h>
#include <cpl_http.h>
#include <cpl_string.h>

namespace vesk::app {

namespace {

const char *const allowedFileKey = "CPL_VSIL_CURL_ALLOWED_FILENAME";
// No network file can have this name, so no network file is allowed.
const char *const noFile = "/vsicurl/network-access-is-off";

CPLHTTPResult *refuseFetch(const char *, CSLConstList, GDALProgressFunc, void *, CPLHTTPFetchWriteFunc, void *,
                           void *)
{
    auto *result = static_cast<CPLHTTPResult *>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    result->nStatus = 1;
    result->pszErrBuf = CPLStrdup("network access is off while a project loads");
    return result;
}

} // namespace

OfflineGdalScope::OfflineGdalScope()
{
    pushed_ = CPLHTTPPushFetchCallback(refuseFetch, nullptr) != 0;
    if (const char *previous = CPLGetThreadLocalConfigOption(allowedFileKey, nullptr))
        previousAllowedFile_ = CPLStrdup(previous);
    CPLSetThreadLocalConfigOption(allowedFileKey, noFile);
}

OfflineGdalScope::~OfflineGdalScope()
{
    CPLSetThreadLocalConfigOption(allowedFileKey, previousAllowedFile_);
    CPLFree(previousAllowedFile_);
    if (pushed_)
        CPLHTTPPopFetchCallback();
}

} // namespace vesk::app
