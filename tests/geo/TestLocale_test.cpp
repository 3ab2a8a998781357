// The locale the tests run under is really a foreign one: the C library and
// Qt's system locale write a decimal comma, so the tests of locale-independent
// number text are not passing merely because the locale is "C".
#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cstdio>
#include <string>

TEST(TestLocale, CLibraryAndQtWriteADecimalComma)
{
    const lconv *conventions = std::localeconv();
    ASSERT_NE(conventions, nullptr);
    EXPECT_STREQ(conventions->decimal_point, ",");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1234.5);
    EXPECT_EQ(std::string(text), "1234,50");
    double read = 0;
    EXPECT_EQ(std::sscanf("2,25", "%lf", &read), 1);
    EXPECT_DOUBLE_EQ(read, 2.25);
    EXPECT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
    EXPECT_EQ(QLocale().toString(0.5), QStringLiteral("0,5"));
}
