#pragma once

#include "map/tiles/assets/HttpHeaders.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vesk::map::tiles {

// The answer to one asset request.
class IAssetResponse {
public:
    virtual ~IAssetResponse() = default;
    // HTTP status; 0 when the scheme has none.
    virtual uint16_t statusCode() const = 0;
    virtual std::string contentType() const = 0;
    virtual const HttpHeaders &headers() const = 0;
    virtual std::span<const std::byte> data() const = 0;
};

} // namespace vesk::map::tiles
