// Shared constants: the mark of an empty value.
#include "app/shell/AppConstants.h"

#include <gtest/gtest.h>

namespace {

using namespace vesk::app::shell;

TEST(AppConstants, FixedMarks) { EXPECT_EQ(emptyValueMark, QString(QChar(0x2014))); }

} // namespace
