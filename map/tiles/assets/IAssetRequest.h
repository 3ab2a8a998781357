#pragma once

#include "map/tiles/assets/HttpHeaders.h"
#include "map/tiles/assets/IAssetResponse.h"

#include <string>

namespace vesk::map::tiles {

// One finished request: what was asked and, when an answer came, the answer.
class IAssetRequest {
public:
    virtual ~IAssetRequest() = default;
    virtual const std::string &method() const = 0;
    // The URL as requested (before any redirect).
    virtual const std::string &url() const = 0;
    virtual const HttpHeaders &headers() const = 0;
    // Null when no response was received.
    virtual const IAssetResponse *response() const = 0;
};

} // namespace vesk::map::tiles
