#pragma once

// Reading PDF files back with poppler's command-line tools.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestEnvironment.h"

namespace vesk::test::poppler {

// The output of a command that must succeed.
inline std::string run(const std::string &command)
{
    std::string out;
    EXPECT_EQ(vesk::test::runCommand(command, &out), 0) << command << "\n" << out;
    return out;
}

// The value pdfinfo gives for a key ("Title", "Pages", "Page size"),
// without its padding; "<missing>" when the key is absent.
inline std::string infoField(const std::string &info, const std::string &key)
{
    std::size_t at = info.rfind(key + ":", 0) == 0 ? 0 : info.find("\n" + key + ":");
    if (at == std::string::npos)
        return "<missing>";
    if (at != 0)
        ++at; // past the line break
    const std::size_t from = info.find_first_not_of(' ', at + key.size() + 1);
    return info.substr(from, info.find('\n', from) - from);
}

inline std::string pdfInfo(const std::string &path, const std::string &key)
{
    return infoField(run("pdfinfo " + vesk::test::shellQuote(path)), key);
}

} // namespace vesk::test::poppler
