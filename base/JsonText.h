#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

// Appends `text` as the body of a JSON string, without the quotes: '"' and
// '\' escaped, \n \r \t by name, other control bytes as \u00XX; every other
// byte (UTF-8 included) as it is. The caller checks the text is UTF-8.
void appendJsonStringBody(std::string &out, std::string_view text);

} // namespace vesk::base
