#pragma once

#include <string>

namespace vesk::geo {

// Where the geodesy functions send the rare warnings they raise (a magnetic
// model used past its span, …). The program routes them into its log; by
// default they go to standard error.
using WarningHandler = void (*)(const std::string &text);
void setWarningHandler(WarningHandler handler);
void warn(const std::string &text);

} // namespace vesk::geo
