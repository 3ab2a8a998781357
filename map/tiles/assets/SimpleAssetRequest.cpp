/*
 * Builds the in-memory response and request by moving the by-value arguments into the members, so
 * a caller that passes a body with std::move avoids copying its bytes. An empty optional means no
 * answer came.
 */
#include "map/tiles/assets/SimpleAssetRequest.h"

namespace vesk::map::tiles {

SimpleAssetResponse::SimpleAssetResponse(uint16_t statusCode, std::string contentType, HttpHeaders headers,
                                         std::vector<std::byte> data)
    : m_statusCode(statusCode), m_contentType(std::move(contentType)), m_headers(std::move(headers)), m_data(std::move(data))
{}

SimpleAssetRequest::SimpleAssetRequest(std::string method, std::string url, HttpHeaders headers,
                                       std::optional<SimpleAssetResponse> response)
    : m_method(std::move(method)), m_url(std::move(url)), m_headers(std::move(headers)), m_response(std::move(response))
{}

} // namespace vesk::map::tiles
