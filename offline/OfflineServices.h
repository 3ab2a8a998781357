#pragma once

// Addresses and request settings shared by the offline downloads. Each
// address has a VESK_ variable that replaces it (tests point them at
// 127.0.0.1).

#include <QString>

namespace vesk::offline {

// "QUORVALE-Desktop (+<web site>)": the User-Agent of area and package
// downloads.
QString offlineUserAgent();

// The region package index: VESK_PACKAGE_INDEX when set and not empty,
// else the package server's "/packages/index.json".
QString packageIndexAddress();

// The terrain tile template (Terrarium-encoded WebP elevation, zooms 0 to
// 14): VESK_TERRAIN_TILES when set and not empty, else the public service.
QString terrainTileTemplate();

// The template a map job fetches for a catalogue basemap: the template
// itself, or with VESK_AREA_TILE_HOST set (a scheme and host, with an
// optional port) that origin in place of the template's own.
QString areaTileTemplate(const QString &catalogueTemplate);

// The attribution written into terrain archives.
QString terrainAttribution();

} // namespace vesk::offline
