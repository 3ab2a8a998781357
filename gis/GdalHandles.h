#pragma once

// Owners of GDAL's handles, so every path out of a reader or writer closes
// what it opened: datasets, features, coordinate transformations and option
// lists. Not copyable; each closes its handle once.

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_spatialref.h>

#include <cpl_string.h>

#include <memory>
#include <string>

#include "base/NonCopyable.h"

namespace vesk::gis {

struct DatasetCloser {
    void operator()(GDALDataset *dataset) const { GDALClose(dataset); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

struct FeatureDestroyer {
    void operator()(OGRFeature *feature) const { OGRFeature::DestroyFeature(feature); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDestroyer>;

struct TransformationDestroyer {
    void operator()(OGRCoordinateTransformation *ct) const { OGRCoordinateTransformation::DestroyCT(ct); }
};
using TransformationPtr = std::unique_ptr<OGRCoordinateTransformation, TransformationDestroyer>;

// A NAME=VALUE list for GDAL's open and create calls.
struct OptionList : private vesk::base::NonCopyable {
    char **list = nullptr;
    OptionList() = default;
    ~OptionList() { CSLDestroy(list); }
    void set(const char *name, const char *value) { list = CSLSetNameValue(list, name, value); }
    void set(const char *name, const std::string &value) { set(name, value.c_str()); }
};

} // namespace vesk::gis
