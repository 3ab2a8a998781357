/*
 * Passes warning text to one replaceable handler, held in an atomic so that it can be swapped
 * while other threads warn.
 */
#include "geo/GeoWarnings.h"

#include <atomic>
#include <cstdio>

namespace vesk::geo {
namespace {

void toStandardError(const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::atomic<WarningHandler> handler{&toStandardError};

} // namespace

// Null brings back standard error, so warn can call the stored pointer without a test.
void setWarningHandler(WarningHandler h) { handler = h ? h : &toStandardError; }

void warn(const std::string &text) { handler.load()(text); }

} // namespace vesk::geo
