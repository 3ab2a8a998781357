#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "gis/ImportResult.h"

namespace vesk::gis {

// What one import may hold, counted feature by feature while it reads (all
// layers of a source together). Two running totals:
// - attribute text: every text longer than a value holds in place counts
//   its bytes as held (after reading as Latin-1, see below) plus 16 for its
//   block; a text copied to several sets of one feature counts each time;
// - everything: the texts as above, and for each feature taken in its
//   record, one value per field and its coordinates.
// Past either limit the import stops at once, drops every feature it read
// and fails with one sentence naming the limit ("the file holds more
// attribute text than the 128 MB VESK Dididovevov reads from one file; it
// was not opened"). A single text is measured before it is copied.
//
// kMaxImportTextBytes is what the 400 MB a layer of a million points may
// take in the window leaves beside the points' own records in the model
// (some 250 MB for a few fields); kMaxImportBytes bounds what the field
// count and the coordinates of a source can make the model hold (a million
// features with a thousand fields would be 24 GB).
inline constexpr std::size_t kMaxImportTextBytes = std::size_t(128) << 20;
inline constexpr std::size_t kMaxImportBytes = std::size_t(1) << 30;

// `stop`, when set, is looked at before every feature (by every reader of
// the import): once it is true the import ends at once, drops what it read
// and fails with kImportStopped. It must outlive the import.
struct ImportLimits {
    std::size_t textBytes = kMaxImportTextBytes;
    std::size_t totalBytes = kMaxImportBytes;
    const std::atomic<bool> *stop = nullptr;
};

inline constexpr const char *kImportStopped = "the reading was stopped before the end of the file";

// Reads every layer of a GDAL vector source (or only the layer named
// `layerFilter` when that is not empty) into feature sets in WGS84
// longitude/latitude, one set per geometry kind. `options` is a GDAL open
// option list (may be null; not taken over). A single-layer source is named
// `defaultName`; otherwise layers keep their own names. Texts that are not
// UTF-8 are read as Latin-1 (every byte kept, the result valid UTF-8); GDAL
// hands texts over up to their first NUL.
ImportResult importVectorFile(const std::string &path, const std::string &defaultName, char **options,
                              const std::string &layerFilter, const ImportLimits &limits = {});

// Imports a file the user adds: KMZ and zip packages are searched for a
// data file, CSV and text tables get coordinate-column detection.
ImportResult openDataFile(const std::string &path, const ImportLimits &limits = {});

// Imports one named layer of a source (a file or a service address), or
// every layer when `layerName` is empty.
ImportResult importSource(const std::string &address, const std::string &layerName, const ImportLimits &limits = {});

// Imports pasted, downloaded or embedded text. The format comes from the
// extension of `nameHint`, else from the text (KML, GPX or GeoJSON). With
// `datesAsText`, GeoJSON values that look like dates stay texts, as written.
ImportResult importText(const std::string &text, const std::string &nameHint, bool datesAsText = false,
                        const ImportLimits &limits = {});

// True when `result` is the failure of an import that went past one of its
// limits (the file itself may be sound).
bool refusedForSize(const ImportResult &result);

// The layer names of a source; a failure holds the reason and no list.
base::Result<std::vector<std::string>> listSourceLayers(const std::string &address);

} // namespace vesk::gis
