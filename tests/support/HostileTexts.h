#pragma once
// Hostile attribute texts for import tests: what bytes that are not UTF-8
// become when read as Latin-1, and a GeoPackage view whose texts add up far
// past what an import may hold.

#include "tests/support/TestEnvironment.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::test {

// `bytes` read as Latin-1 and written as UTF-8: ASCII stays, every other
// byte becomes its two-byte sequence.
inline std::string latin1(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Adds to the GeoPackage at `file` a table layer "endless": a view of
// 200,000 rows of 10 kB text each (2 GB when read), through the sqlite3
// program. Answers sqlite3's exit status; `out` receives what it printed.
inline int addEndlessTextView(const std::filesystem::path &file, std::string &out)
{
    return runCommand("sqlite3 " + shellQuote(file.string()) +
                          " \"CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE"
                          " i < 200000) SELECT i AS fid, printf('%.*c', 10240, 'x') AS note FROM n;"
                          " INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('endless', 'attributes',"
                          " 'endless');\" 2>&1",
                      &out);
}

} // namespace vesk::test
