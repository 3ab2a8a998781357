/*
 * Builds the Qt style sheet of the application from one long text template and two small tables.
 * The template names colours and sizes by tokens that begin with "@", and the tables pair each
 * token with the text that takes its place. Data runs one way: the template is decoded into a
 * fresh string, the colour tokens are replaced in it, then the size tokens, and the result is
 * returned. Nothing is cached and no state changes between calls. The one order that matters lies
 * inside the tables, because replacement is plain text search and some tokens begin with the whole
 * of another.
 */
#include "app/kit/StyleSheet.h"

#include <QColor>

namespace vesk::app::kit {
namespace {

// Widgets opt in through object names and the dynamic properties "role",
// "side", "unread", "invalid" and "choice".
const char *const kTemplate = R"(
/* Base */
QWidget { background: @panel; color: @text; }
QMainWindow, QDialog { background: @chrome; }

/* Command bar */
#CommandBar { background: @title; }
#CommandRow, #CommandBar QLabel, #WindowButtons { background: transparent; }
#CommandRule { background: @lineStrong; }
#Brand { color: @text; }
#NetworkState, #CommandBar QToolButton#ConnectedState { color: @dim; }
#Clock { color: @dim; padding: 0 6px; }
#SearchField { background: @raised; border: 1px solid @lineStrong; border-radius: @radius; padding: 0px 6px 0px 2px;
  min-height: 28px; max-height: 28px; color: @text; selection-background-color: @pressed; selection-color: @text; }
#SearchField:hover { border-color: @grip; }
#SearchField:focus { border-color: @accent; }
#SearchField[invalid="true"] { border-color: @danger; }
#CommandBar QToolButton { background: transparent; border: none; border-radius: 0px; padding: 0px 12px; color: @text; }
#CommandBar QToolButton:hover { background: @pressed; }
#CommandBar QToolButton:pressed, #CommandBar QToolButton:checked { background: @selected; }
#CommandBar QToolButton::menu-indicator { image: none; width: 0px; }
#CommandBar QToolButton#NotificationBell { padding: 0px 12px; }
#CommandBar QToolButton#NotificationBell[unread="true"] { background: #F5C400; border: 1px solid #F5C400; color: @ink; }
#CommandBar QToolButton#NotificationBell[unread="true"]:hover { background: #FFD42A; border: 1px solid #FFD42A; }
#CommandBar QToolButton#RibbonCollapse, #CommandBar QToolButton#TabOverflow { padding: 0px 4px; }
#CommandBar QToolButton#MainMenu { padding: 0px 8px; }
#CommandBar QToolButton#TabAction { padding: 0px 12px; border-top: 2px solid transparent; }
#CommandBar QToolButton#TabAction:hover { background: @hover; border-top: 2px solid @lineStrong; }
#CommandBar QToolButton#TabAction:checked { background: @panel; border-top: 2px solid @accent; }
#CommandBar QToolButton[role="window"] { background: transparent; border: none; border-radius: 0px; padding: 0px; }
#CommandBar QToolButton[role="window"]:hover { background: @hover; }
#CommandBar QToolButton[role="window"]:pressed { background: @pressed; }
#CommandBar QToolButton#WindowClose { border: none; }
#CommandBar QToolButton#WindowClose:hover { background: #C42B1C; }
#CommandBar QToolButton#WindowClose:pressed { background: #A32619; }

/* Notifications and toasts */
#NotificationPanel { background: @raised; border: 1px solid @lineStrong; }
#NotificationHead { background: @chrome; border-bottom: 1px solid @line; }
#NotificationHead QToolButton { background: transparent; border: none; border-radius: @radius; padding: 3px; }
#NotificationHead QToolButton:hover { background: @hover; }
#NotificationScroll, #NotificationBody { background: @raised; }
#NoticeRow { background: transparent; border: none; border-bottom: 1px solid @line; border-left: 3px solid transparent; }
#NoticeRow:hover { background: @hover; }
#NoticeRow[unread="true"] { border-left: 3px solid #F5C400; }
#NotificationHeading, #NoticeTitle { color: @text; background: transparent; }
#NoticeText, #NoticeEmpty, #NoticeTime { color: @muted; background: transparent; }
#ToastStack, #ToastIcon { background: transparent; }
#Toast { background: @raised; border: 1px solid @lineStrong; border-left: 3px solid @accent; border-radius: @radiusPanel; }
#Toast:hover { background: @hover; }
#ToastTitle { color: @text; background: transparent; }
#ToastText { color: @muted; background: transparent; }
#ToastClose { background: transparent; border: none; border-radius: @radius; padding: 1px; }
#ToastClose:hover { background: @pressed; }

/* Menus: compact, square, hairlined */
QMenuBar { background: @title; color: @text; }
QMenuBar::item { background: transparent; padding: 4px 8px; }
QMenuBar::item:selected { background: @hover; }
QMenu { background: @raised; border: 1px solid @lineStrong; padding: 4px; }
QMenu::item { padding: 6px 24px 6px 24px; border-radius: @radius; color: @text; }
QMenu::item:selected { background: @selected; color: @text; }
QMenu::item:disabled { color: @disabled; }
QMenu::icon { padding-left: 6px; }
QMenu::separator { height: 1px; background: @line; margin: 4px 6px; }
QMenu::section { color: @muted; padding: 6px 8px 2px 8px; }
QMenu::indicator { width: 14px; height: 14px; margin-left: 5px; }

/* Ribbon */
#Ribbon { background: @panel; }
#RibbonGroup, #RibbonTabs, #RibbonPages, #RibbonPage, #RibbonScroll, #RibbonScroll > QWidget,
#RibbonScroll > QWidget > QWidget, QWidget[role="ribbonHolder"], #SearchBox { background: transparent; }
#RibbonRule { background: @line; margin: 8px 0px; }
QToolButton[role="ribbon"] { background: transparent; border: none; border-bottom: 2px solid transparent;
  border-radius: @radius; padding: 1px 5px; color: @text; }
QToolButton[role="ribbon"]:hover { background: @hover; }
QToolButton[role="ribbon"]:pressed { background: @pressed; }
QToolButton[role="ribbon"]:checked { background: @selected; border-bottom: 2px solid @accent; color: @text; }
QToolButton[role="ribbon"]:checked:hover { background: @pressed; }
QToolButton[role="ribbon"]:disabled { color: @disabled; }
QToolButton[role="ribbon"]::menu-indicator { image: none; width: 0px; }
QLabel[role="groupCaption"] { color: @muted; background: transparent; }
QToolButton[role="ribbonScroll"] { background: @raised; border: 1px solid @line; border-radius: @radius; }
QToolButton[role="ribbonScroll"]:hover { background: @hover; border: 1px solid @lineStrong; }
#CommandBar QToolButton[role="ribbonTab"] { background: transparent; border: 1px solid transparent;
  border-top: 2px solid transparent; border-bottom: none; border-radius: 0px; padding: 0px 12px; color: @muted; }
#CommandBar QToolButton[role="ribbonTab"]:hover { color: @text; background: @hover; border-top: 2px solid @grip; }
#CommandBar QToolButton[role="ribbonTab"]:checked { color: @text; background: @panel; border: 1px solid @outline;
  border-top: 2px solid @accent; border-bottom: none; }

/* Panes */
#SidePanel { background: @panel; }
#SidePanel[side="left"] { border-right: 1px solid @lineStrong; }
#SidePanel[side="right"] { border-left: 1px solid @lineStrong; }
#PanelHeader { background: @chrome; border-top: 2px solid @accent; border-bottom: 1px solid @lineStrong; }
#PanelTitle { color: @text; background: transparent; }
#PanelIcon, #PanelGrip { background: transparent; }
#PanelHeader QToolButton { background: transparent; border: none; border-radius: @radius; padding: 0px; }
#PanelHeader QToolButton:hover { background: #C42B1C; }
#PanelHeader QToolButton:pressed { background: @pressed; }
#ChatRoom { background: @chrome; border-bottom: 1px solid @line; }
#ChatRoom QLabel { background: transparent; }
#ChatLog { background: @map; border: none; }
#ChatCompose { background: @chrome; border-top: 1px solid @line; }
QToolButton#ChatSend { background: @accent; border: 1px solid @accent; border-radius: @radius; }
QToolButton#ChatSend:hover { background: @accent2; border: 1px solid @accent2; }
QWidget[role="sectionRow"] { background: transparent; border-top: 1px solid @line; }
QLabel[role="section"] { color: @muted; background: transparent; padding-top: 0px; }
QLabel[role="caption"], QLabel[role="hint"] { color: @muted; background: transparent; }
QLabel[role="value"] { color: @text; background: transparent; }

/* Furniture on the map */
#ToolPalette, #MapControls { background: @chrome; border: 1px solid @lineStrong; border-radius: @radiusPanel; }
#PaletteRule { background: @line; border: none; margin: 3px 5px; }
QToolButton[role="tool"] { background: transparent; border: 1px solid transparent; border-radius: @radius; }
QToolButton[role="tool"]:hover { background: @hover; border: 1px solid @lineStrong; }
QToolButton[role="tool"]:pressed { background: @pressed; }
QToolButton[role="tool"]:checked { background: @selected; border: 1px solid @accent; }

/* Rows in the panels */
QFrame#Picker { background: @raised; border: 1px solid @line; border-radius: @radius; }
QFrame#Picker:hover { border: 1px solid @lineStrong; }
QFrame#ArchiveRow { background: transparent; border: none; border-radius: @radius; }
QFrame#ArchiveRow:hover { background: @hover; }
QFrame#Picker QLabel, QFrame#ArchiveRow QLabel { background: transparent; }
QPushButton[role="layer"] { background: transparent; border: none; border-left: 2px solid transparent;
  border-radius: 0px; padding: 6px 8px; text-align: left; color: @dim; }
QPushButton[role="layer"]:hover { background: @hover; color: @text; }
QPushButton[role="layer"]:checked { background: transparent; color: @text; }
QPushButton[role="layer"]:checked:hover { background: @hover; }
QPushButton[role="layer"][choice="true"]:checked { background: @selected; border-left: 2px solid @accent; }
QPushButton[role="layer"] QLabel { background: transparent; color: @text; }
QToolButton[role="rowAction"] { background: transparent; border: none; border-radius: @radius; padding: 2px; }
QToolButton[role="rowAction"]:hover { background: @hover; }
QToolButton[role="rowAction"]:pressed { background: @pressed; }
QToolButton[role="rowAction"]::menu-indicator { image: none; width: 0px; }
QLabel[role="menuHeading"] { color: @muted; background: transparent; padding: 6px 10px 2px 10px; }

/* Splitters, tabs and the bottom panel */
QSplitter::handle { background: @line; }
QSplitter::handle:hover { background: @accent; }
QSplitter::handle:horizontal { width: 1px; }
QSplitter::handle:vertical { height: 1px; }
QTabWidget::pane { border: none; border-top: 1px solid @line; background: @panel; }
QTabBar { background: @chrome; }
QTabBar::tab { background: transparent; color: @muted; border: none; border-top: 2px solid transparent; padding: 6px 14px; }
QTabBar::tab:selected { color: @text; background: @panel; border-top: 2px solid @accent; }
QTabBar::tab:hover:!selected { color: @text; background: @hover; border-top: 2px solid @grip; }

/* Trees, lists and tables */
QTreeWidget, QTreeView, QListView, QTableView { background: @panel; border: none; outline: none;
  alternate-background-color: @panel; selection-background-color: @selected; selection-color: @text; }
QTreeWidget::item, QTreeView::item, QListView::item, QTableView::item { padding: 4px 2px; border: none; }
QTreeWidget::item:hover, QTreeView::item:hover, QListView::item:hover { background: @hover; }
QTreeWidget::item:selected, QTreeView::item:selected, QListView::item:selected, QTableView::item:selected {
  background: @selected; color: @text; }
QTreeView::branch:hover { background: @hover; }
QHeaderView { background: @chrome; border: none; }
QHeaderView::section { background: @chrome; color: @muted; border: none; border-right: 1px solid @line;
  border-bottom: 1px solid @line; padding: 4px 6px; }
QHeaderView::section:hover { background: @hover; color: @text; }
QTableCornerButton::section { background: @chrome; border: none; border-bottom: 1px solid @line; }
QPlainTextEdit, QTextEdit { background: @map; border: 1px solid @line; border-radius: @radius; color: @dim;
  selection-background-color: @pressed; selection-color: @text; }

/* Controls */
QComboBox { background: @raised; border: 1px solid @line; border-radius: @radius; padding: 2px 6px;
  min-height: @controlh; color: @text; }
QComboBox:hover { border-color: @grip; }
QComboBox:focus { border-color: @accent; }
QComboBox:disabled { color: @disabled; background: @panel; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { image: url(:/ui/arrow_down.svg); width: 14px; height: 14px; }
QComboBox QAbstractItemView { background: @raised; border: 1px solid @lineStrong; selection-background-color: @selected;
  selection-color: @text; outline: none; padding: 2px; }
QLineEdit, QSpinBox, QDoubleSpinBox, QDateTimeEdit { background: @raised; border: 1px solid @line;
  border-radius: @radius; padding: 2px 6px; min-height: @controlh; color: @text;
  selection-background-color: @pressed; selection-color: @text; }
QLineEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover { border-color: @grip; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QDateTimeEdit:focus { border-color: @accent; }
QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { color: @disabled; background: @panel; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button {
  background: transparent; border: none; width: 18px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover,
QDoubleSpinBox::down-button:hover { background: @hover; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/ui/arrow_up.svg); width: 12px; height: 12px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/ui/arrow_down.svg); width: 12px; height: 12px; }
QPushButton { background: @raised; border: 1px solid @lineStrong; border-radius: @radius; padding: 3px 14px;
  min-height: @controlh; color: @text; }
QPushButton:hover { background: @hover; border-color: @grip; }
QPushButton:pressed { background: @pressed; }
QPushButton:default { border-color: @accent; }
#SunShadeRow QPushButton { padding: 3px 0px; }
QPushButton:disabled { color: @disabled; background: @panel; border: 1px solid @line; }
QPushButton[role="primary"] { background: @accent; border: 1px solid @accent; color: @ink; max-height: @controlh; }
QPushButton[role="primary"]:hover { background: @accent2; border: 1px solid @accent2; }
QPushButton[role="primary"]:pressed { background: @accent; border: 1px solid @accent; }
QPushButton[role="primary"]:disabled { background: @raised; border: 1px solid @line; color: @disabled; }
QPushButton[role="link"] { background: transparent; border: none; color: @accent2; padding: 1px 3px; min-height: 0px; }
QPushButton[role="link"]:hover { color: @accent; text-decoration: underline; }
QCheckBox, QRadioButton { background: transparent; spacing: 7px; }
QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover { border: 1px solid @accent2; }
QCheckBox::indicator { background: @raised; border: 1px solid @grip; border-radius: 3px; }
QCheckBox::indicator:checked { background: @accent; border: 1px solid @accent; image: url(:/icons/check.svg); }
QCheckBox::indicator:disabled { background: @panel; border: 1px solid @line; }
QRadioButton::indicator { background: @raised; border: 1px solid @grip; border-radius: 8px; }
QRadioButton::indicator:checked { background: @ink; border: 4px solid @accent; width: 8px; height: 8px; }
QGroupBox { background: transparent; border: 1px solid @line; border-radius: @radiusPanel; margin-top: 10px; padding-top: 8px; }
QGroupBox::title { color: @muted; subcontrol-origin: margin; left: 9px; padding: 0 4px; }
QProgressBar { background: @raised; border: 1px solid @line; border-radius: @radius; text-align: center; color: @dim;
  max-height: 12px; }
QProgressBar::chunk { background: @accent; border-radius: 3px; }
QSlider { background: transparent; }
QSlider::groove:horizontal { height: 4px; background: @lineStrong; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @accent; border-radius: 2px; }
QSlider::handle:horizontal { background: @text; border: 2px solid @accent; width: 10px; height: 10px; margin: -6px 0;
  border-radius: 7px; }
QSlider::handle:horizontal:hover { background: @accent2; }

/* Status strip */
QStatusBar { background: @title; border-top: 1px solid @outline; color: @dim; }
QStatusBar::item { border: none; }
QStatusBar QLabel { background: transparent; padding: 0 7px; color: @dim; }
QStatusBar > QLabel#StatusSection, QStatusBar > QLabel#Clock, QStatusBar > QToolButton#ConnectedState {
  border-left: 1px solid @line; padding: 0 10px; }
QStatusBar > QLabel#Clock { color: @text; }
QStatusBar > QToolButton#ConnectedState { background: transparent; border: none; border-left: 1px solid @line; color: @dim; }
QStatusBar > QToolButton#ConnectedState:hover { background: @hover; color: @text; }
QStatusBar QLabel[role="value"] { color: @text; }
QStatusBar QLabel[role="tag"] { color: @muted; padding: 0 0 0 9px; }
#CoordinateStrip, #CoordFormat { background: transparent; }
QStatusBar #CoordFormat QLabel { padding: 0px; }
QStatusBar #CoordFormat QLabel[role="value"] { background: @readout; color: @text; padding: 1px 6px; border-radius: 3px; }

/* Scroll bars: thin rounded thumbs on a quiet track, no arrows */
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; border: none; }
QScrollBar::handle { background: @lineStrong; border-radius: 3px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 28px; }
QScrollBar::handle:horizontal { min-width: 28px; }
QScrollBar::handle:hover { background: @grip; }
QScrollBar::handle:pressed { background: @muted; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

/* Tooltips */
QToolTip { background: @raised; color: @text; border: 1px solid @lineStrong; border-radius: 0px; padding: 4px 8px; }
)";

} // namespace

// Returns the colour tokens with their values as "#rrggbb" text, in the order in which they must
// be replaced. It is a list of pairs and not a map for that reason: a container sorted by key
// would put "@line" ahead of "@lineStrong" and spoil the longer token. Code that walks this list
// to fill in a template has to keep the order as given.
QList<QPair<QString, QString>> styleSheetColourTokens()
{
    // A token that starts with another token must stand above it, so "@lineStrong" comes before
    // "@line" and "@accent2" before "@accent". With "@line" first, "@lineStrong" in the template
    // would turn into "#2e353bStrong", which is no colour. The other entries share no such
    // beginnings and may stand in any order. A new token needs the same check against all the
    // present ones, in both directions. A token used in the template but absent here stays in the
    // sheet as raw "@" text, since nothing reports it.
    static const struct {
        const char *token;
        QRgb colour;
    } table[] = {
        {"@lineStrong", 0x3e464e},
        {"@title", 0x0e1114},
        {"@accent2", 0xe48732},
        {"@accent", colours::kAccent},
        {"@pressed", 0x404850},
        {"@grip", 0x59616a},
        {"@selected", colours::kSelected},
        {"@chrome", 0x171b1f},
        {"@danger", 0xb96a6a},
        {"@raised", colours::kRaised},
        {"@disabled", 0x6e767f},
        {"@muted", colours::kMuted},
        {"@panel", 0x20252a},
        {"@hover", 0x2d343a},
        {"@line", 0x2e353b},
        {"@text", colours::kText},
        {"@dim", 0xe6e9ed},
        {"@ink", colours::kInk},
        {"@map", 0x121518},
        {"@readout", 0x000000},
        {"@outline", 0x000000},
    };
    // The list is filled in table order and nothing looks for duplicates. If a token were entered
    // twice, the first entry would replace every occurrence and the second would find nothing
    // left, so a changed value in the second would have no effect.
    QList<QPair<QString, QString>> tokens;
    // The table values carry no alpha byte, which is fine here: the QColor constructor that takes
    // a QRgb ignores alpha and makes the colour opaque. name() then writes "#" and six lower-case
    // hex digits, padded with zeros, so 0x3e464e becomes "#3e464e" and 0x000000 becomes "#000000".
    // A translucent colour can't be expressed this way, because both steps drop the alpha; it
    // would need another text form, such as rgba(), in the value.
    for (const auto &entry : table)
        tokens.append({QString::fromLatin1(entry.token), QColor(entry.colour).name()});
    return tokens;
}

// Returns the size tokens as ready pixel lengths, unit included, so the template writes
// "border-radius: @radius" with no "px" of its own. Adding the unit in the template as well would
// give "4pxpx". The values are fixed numbers and take no account of the font or the screen.
QList<QPair<QString, QString>> styleSheetSizeTokens()
{
    // "@radiusPanel" stands before "@radius" because it begins with it; the other way round,
    // "@radiusPanel" would become "4pxPanel". "@controlh" is used for min-height, which Qt
    // measures on the contents without padding and border. A plain QPushButton with 3px padding
    // and a 1px border is therefore at least 24 + 6 + 2 = 32 pixels high, and a QComboBox with 2px
    // padding 24 + 4 + 2 = 30. The primary button uses the token for max-height too, so changing
    // it moves both limits together.
    return {{QStringLiteral("@radiusPanel"), QString::number(6) + QLatin1String("px")},
            {QStringLiteral("@radius"), QString::number(4) + QLatin1String("px")},
            {QStringLiteral("@controlh"), QString::number(24) + QLatin1String("px")}};
}

// Gives the rules with their tokens still in place, decoded anew on each call, so a caller may
// edit its copy freely. Rule order in the template counts: at equal specificity Qt lets the later
// rule win, property by property. A check box that is both checked and disabled takes background
// and border from the later ":disabled" rule but keeps the tick image of ":checked". Rules that
// select on a dynamic property are not evaluated again by themselves when the property changes on
// a styled widget; the widget has to be unpolished and polished for the new look to show.
QString applicationStyleSheetTemplate() { return QString::fromUtf8(kTemplate); }

// Puts template and tables together into text that can go straight to setStyleSheet. Every call
// repeats the decoding and a full pass over the text for each token, so it suits start-up or a
// rare change of style better than a paint or resize handler. It takes no input, and as the
// template and the tables are constant, repeated calls return equal text.
QString applicationStyleSheet()
{
    // A working copy, since the replacements below change the string in place. The template
    // constant keeps its tokens, and the next call starts from them again.
    QString sheet = applicationStyleSheetTemplate();
    // Each pass replaces all occurrences of one token, longer tokens first. "border: 1px solid
    // @lineStrong" becomes "border: 1px solid #3e464e" in the first pass, and the later pass for
    // "@line" no longer matches there. The inserted values hold only "#" and hex digits, with no
    // "@", so one replacement can't create a token for a later one. Matching is case-sensitive, so
    // a token has to be spelled in the template exactly as in the table, capital "S" included.
    for (const auto &[token, value] : styleSheetColourTokens())
        sheet.replace(token, value, Qt::CaseSensitive);
    // The sizes could as well go first, because no colour token is the beginning of a size token
    // or the reverse. That has to stay true when tokens are added: a colour named "@rad" would be
    // replaced in the loop above and would break up "@radius" before this loop saw it. Within this
    // loop the "#Toast" rule gets its 6px from "@radiusPanel" before "@radius" turns the remaining
    // corners into 4px.
    for (const auto &[token, value] : styleSheetSizeTokens())
        sheet.replace(token, value, Qt::CaseSensitive);
    // By now every token in the template has been replaced. Colours written out in the template,
    // such as the "#F5C400" of an unread notification, pass through untouched, so a change to the
    // colour table doesn't reach them.
    return sheet;
}

// The Look argument is unnamed and ignored: every value gives the same text. What comes back is
// the finished sheet with the colours and sizes filled in, so a caller that runs its own token
// replacement over it finds nothing to replace. For the text with tokens, call
// applicationStyleSheetTemplate.
QString styleSheetTemplate(Look) { return applicationStyleSheet(); }

} // namespace vesk::app::kit
