/*
 * Plain value holders behind the asset interfaces: a request owns its method, URL, headers and,
 * when an answer came, the response itself. Everything is set at construction, and the accessors
 * mostly hand out views into the object rather than copies.
 */
#pragma once

#include "map/tiles/assets/IAssetRequest.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::map::tiles {

// A response held in memory.
class SimpleAssetResponse final : public IAssetResponse {
public:
    SimpleAssetResponse(uint16_t statusCode, std::string contentType, HttpHeaders headers, std::vector<std::byte> data);

    uint16_t statusCode() const override { return m_statusCode; }
    std::string contentType() const override { return m_contentType; }
    const HttpHeaders &headers() const override { return m_headers; }
    // The span views m_data, so it must not be used after this response is gone.
    std::span<const std::byte> data() const override { return m_data; }

private:
    uint16_t m_statusCode;
    std::string m_contentType;
    HttpHeaders m_headers;
    std::vector<std::byte> m_data;
};

// A finished request held in memory.
class SimpleAssetRequest final : public IAssetRequest {
public:
    SimpleAssetRequest(std::string method, std::string url, HttpHeaders headers, std::optional<SimpleAssetResponse> response);

    const std::string &method() const override { return m_method; }
    const std::string &url() const override { return m_url; }
    const HttpHeaders &headers() const override { return m_headers; }
    // Points into this request's own optional, so the caller must not delete it or keep it longer
    // than the request.
    const IAssetResponse *response() const override { return m_response ? &*m_response : nullptr; }

private:
    std::string m_method;
    std::string m_url;
    HttpHeaders m_headers;
    std::optional<SimpleAssetResponse> m_response;
};

} // namespace vesk::map::tiles
