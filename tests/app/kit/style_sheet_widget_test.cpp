/*
 * These tests check the application style sheet first as text and then as rendered pixels. The
 * text tests look for leftover tokens, for exact rules and for the table order that substitution
 * depends on. The others install the sheet for the length of a test, draw real widgets and compare
 * single pixels with the expected colours. Messages logged while the sheet is being installed are
 * gathered in a shared list, which each installation clears.
 */
#include "app/kit/StyleSheet.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

namespace {

QStringList g_warnings;

// Debug and info messages are left out; warnings and anything graver count as a fault in the
// sheet.
void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings.append(text);
}

// Installs the application sheet for one test and takes it off again.
struct SheetInstalled {
    SheetInstalled()
    {
        g_warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(collect);
        qApp->setStyleSheet(applicationStyleSheet());
        // Polishing a widget makes Qt apply the sheet while the collector is still in place, so
        // complaints that come only with use are caught too. The former handler returns straight
        // afterwards.
        QWidget probe;
        probe.ensurePolished();
        qInstallMessageHandler(previous);
    }
    // Clears the sheet and does not bring back an earlier one.
    ~SheetInstalled() { qApp->setStyleSheet(QString()); }
};

QImage grab(QWidget &widget)
{
    widget.ensurePolished();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Drops the alpha byte, so an opaque pixel 0xffd97824 compares equal to 0xd97824.
QRgb rgb(QRgb colour) { return colour & 0xffffff; }

} // namespace

TEST(ApplicationStyleSheet, EveryTokenFilledFromTheTables)
{
    const QString sheet = applicationStyleSheet();
    for (const auto &[token, value] : styleSheetColourTokens())
        EXPECT_TRUE(applicationStyleSheetTemplate().contains(token)) << token.toStdString();
    // No token survives: no "@" followed by a letter anywhere.
    for (qsizetype i = sheet.indexOf(QLatin1Char('@')); i >= 0; i = sheet.indexOf(QLatin1Char('@'), i + 1))
        ADD_FAILURE() << "token left: " << sheet.mid(i, 16).toStdString();
    EXPECT_EQ(styleSheetColourTokens().size(), 21);
    EXPECT_EQ(styleSheetSizeTokens().size(), 3);
    // Longer tokens come before their prefixes.
    const auto colours = styleSheetColourTokens();
    // A token that begins a later one would be replaced inside it and leave the tail behind.
    // Comparing each entry with those after it also catches duplicates, since a string starts with
    // itself.
    for (int i = 0; i < colours.size(); ++i)
        for (int j = i + 1; j < colours.size(); ++j)
            EXPECT_FALSE(colours[j].first.startsWith(colours[i].first))
                << colours[i].first.toStdString() << " would cut " << colours[j].first.toStdString();
}

TEST(ApplicationStyleSheet, RulesThePanesRelyOn)
{
    const QString sheet = applicationStyleSheet();
    // The comparison is by exact text, so a change of spacing or property order in the sheet fails
    // here even if it looks the same on screen.
    const char *rules[] = {
        "QPushButton[role=\"primary\"]:hover { background: #e48732; border: 1px solid #e48732; }",
        "#SidePanel[side=\"left\"] { border-right: 1px solid #3e464e; }",
        "#ToolPalette, #MapControls { background: #171b1f; border: 1px solid #3e464e; border-radius: 6px; }",
        "#PaletteRule { background: #2e353b; border: none; margin: 3px 5px; }",
        "#CommandBar QToolButton#NotificationBell[unread=\"true\"] { background: #F5C400;",
        "#NoticeRow[unread=\"true\"] { border-left: 3px solid #F5C400; }",
        "#Toast { background: #2a3036; border: 1px solid #3e464e; border-left: 3px solid #d97824; border-radius: 6px; }",
        "QPushButton[role=\"layer\"][choice=\"true\"]:checked { background: #383f47; border-left: 2px solid #d97824; }",
        "#SearchField[invalid=\"true\"] { border-color: #b96a6a; }",
        "QWidget { background: #20252a; color: #ffffff; }",
        "QCheckBox::indicator:checked { background: #d97824; border: 1px solid #d97824; image: url(:/icons/check.svg); }",
        "min-height: 24px;",
        "QStatusBar #CoordFormat QLabel[role=\"value\"] { background: #000000;",
        "QLabel[role=\"caption\"], QLabel[role=\"hint\"] { color: #a9b1ba; background: transparent; }",
    };
    for (const char *rule : rules)
        EXPECT_TRUE(sheet.contains(QString::fromUtf8(rule))) << rule;
    // These are the traces of a short token replaced inside a longer one: the value followed by
    // the rest of the longer name, such as "Strong" after a colour or "Panel" after a size.
    EXPECT_FALSE(sheet.contains(QStringLiteral("#d978242")));
    EXPECT_FALSE(sheet.contains(QStringLiteral("#2e353bStrong")));
    EXPECT_FALSE(sheet.contains(QStringLiteral("4pxPanel")));
    // The same sheet whatever look a former caller asks for.
    EXPECT_EQ(styleSheetTemplate(Look::NightRed), sheet); // the former entry point gives the one sheet
}

TEST(ApplicationStyleSheet, ParsesWithoutWarnings)
{
    SheetInstalled installed;
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST(ApplicationStyleSheet, PrimaryButtonStates)
{
    SheetInstalled installed;
    struct Case {
        bool enabled;
        bool hovered;
        QRgb background;
    };
    for (const Case c : {Case{true, false, 0xd97824}, Case{false, false, 0x2a3036}, Case{true, true, 0xe48732}}) {
        QWidget host;
        host.resize(300, 60);
        QPushButton button(QStringLiteral("Send"), &host);
        button.setProperty("role", "primary");
        button.setGeometry(0, 0, 120, 30);
        button.setEnabled(c.enabled);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        // The button covers 120 by 30, so (60, 15) is on it and (250, 50) is outside. The pointer
        // is moved in the other cases too, because an earlier position could still count as
        // hovering.
        QTest::mouseMove(&host, c.hovered ? QPoint(60, 15) : QPoint(250, 50));
        QApplication::processEvents();
        const QImage image = grab(button);
        if (c.hovered)
            EXPECT_TRUE(button.underMouse());
        // Six pixels in at half height is past the border and the rounded corner but still left of
        // the centred text.
        EXPECT_EQ(rgb(image.pixel(6, image.height() / 2)), c.background) << c.enabled << c.hovered;
        // The disabled text colour is read from the palette, because drawn letters are blended
        // with the background.
        if (!c.enabled)
            EXPECT_EQ(button.palette().color(QPalette::ButtonText).rgb() & 0xffffff, 0x6e767fu);
    }
}

TEST(ApplicationStyleSheet, CheckedLayerRowShowsTheBarOnlyAsAChoice)
{
    SheetInstalled installed;
    struct Case {
        bool choice;
        bool checked;
        QRgb left;
    };
    // The bar needs both the choice property and the checked state; with either missing, the left
    // edge has the plain background.
    for (const Case c : {Case{true, true, 0xd97824}, Case{false, true, 0x20252a}, Case{true, false, 0x20252a}}) {
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *row = new QPushButton(QStringLiteral("Topographic"));
        row->setProperty("role", "layer");
        // Properties are set before the grab polishes the row, so the sheet's selectors already
        // see them.
        if (c.choice)
            row->setProperty("choice", "true");
        row->setCheckable(true);
        row->setChecked(c.checked);
        layout->addWidget(row);
        host.resize(200, 40);
        const QImage image = grab(host);
        // The bar is 2 px wide, so the row's leftmost column lies inside it.
        const QPoint at = row->geometry().topLeft() + QPoint(0, row->height() / 2);
        EXPECT_EQ(rgb(image.pixel(at)), c.left) << c.choice << c.checked;
    }
}
