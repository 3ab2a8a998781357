#include "app/kit/StyleSheet.h"

#include <QList>
#include <QPair>

namespace vesk::app {
namespace {

// Widgets carry a dynamic property "role" that the sheet selects on.
const char *const kTemplate = R"(
QWidget { color: @text; background: @panel; selection-background-color: @accent; }
QMainWindow::separator { background: @line; width: 1px; height: 1px; }
QStatusBar { background: @bar; color: @muted; border-top: 1px solid @line; }
QToolTip { color: @text; background: @raised; border: 1px solid @line; border-radius: @radius; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QPlainTextEdit, QTextEdit {
  background: @field; border: 1px solid @line; border-radius: @radius; padding: 4px 6px; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: @accent; }
QPushButton { background: @raised; border: 1px solid @line; border-radius: @radius; padding: 5px 12px; }
QPushButton:hover { border-color: @accent; }
QPushButton[role="primary"] { background: @accent; color: @onAccent; border-color: @accent; }
QLabel[role="caption"] { color: @muted; font-weight: 600; }
QLabel[role="section"] { color: @text; font-weight: 700; }
QLabel[role="value"] { color: @text; }
QLabel[role="hint"] { color: @muted; }
QWidget[role="sectionRow"] { border-bottom: 1px solid @line; }
QToolButton[role="rowAction"], QToolButton[role="tool"] { background: transparent; border: none; border-radius: @radius; padding: 3px; }
QToolButton[role="rowAction"]:hover, QToolButton[role="tool"]:hover { background: @hover; }
QWidget[role="ribbon"] { background: @bar; border-bottom: 1px solid @line; }
QToolButton[role="ribbonTab"] { background: transparent; border: none; padding: 6px 10px; color: @muted; }
QToolButton[role="ribbonTab"]:checked { color: @text; border-bottom: 2px solid @accent; }
QScrollBar:vertical { background: transparent; width: 10px; }
QScrollBar::handle:vertical { background: @line; border-radius: 4px; min-height: 24px; }
QScrollBar:horizontal { background: transparent; height: 10px; }
QScrollBar::handle:horizontal { background: @line; border-radius: 4px; min-width: 24px; }
QComboBox::down-arrow { image: url(:/ui/arrow_down.svg); }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/ui/arrow_up.svg); }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/ui/arrow_down.svg); }
)";

using Tokens = QList<QPair<QString, QString>>;

// Longer tokens first, so "@panel" never eats the start of a longer name.
Tokens tokensFor(Look look)
{
    switch (look) {
    case Look::NightDim:
        return {{"@onAccent", "#0b0f14"}, {"@raised", "#1b222b"}, {"@accent", "#5a8fd6"}, {"@radius", "6px"},
                {"@muted", "#8a96a3"}, {"@panel", "#12171d"}, {"@field", "#0e1318"}, {"@hover", "#232c37"},
                {"@text", "#c9d1d9"}, {"@line", "#2a333d"}, {"@bar", "#0e1318"}};
    case Look::NightRed:
        return {{"@onAccent", "#000000"}, {"@raised", "#1a0000"}, {"@accent", "#b30000"}, {"@radius", "6px"},
                {"@muted", "#8c1a1a"}, {"@panel", "#0d0000"}, {"@field", "#080000"}, {"@hover", "#260000"},
                {"@text", "#d42a2a"}, {"@line", "#330000"}, {"@bar", "#080000"}};
    case Look::Day:
    default:
        return {{"@onAccent", "#ffffff"}, {"@raised", "#ffffff"}, {"@accent", "#1673f9"}, {"@radius", "6px"},
                {"@muted", "#5f6b7a"}, {"@panel", "#f6f7f9"}, {"@field", "#ffffff"}, {"@hover", "#e8edf3"},
                {"@text", "#1d2733"}, {"@line", "#d5dbe2"}, {"@bar", "#eef1f5"}};
    }
}

} // namespace

QString styleSheetTemplate(Look look)
{
    QString sheet = QString::fromUtf8(kTemplate);
    for (const auto &[token, colour] : tokensFor(look))
        sheet.replace(token, colour);
    return sheet;
}

} // namespace vesk::app
