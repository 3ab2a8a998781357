/*
 * Checks the small builders that panes are put together from: labels, heading and caption rows,
 * box layouts, buttons, actions, a clickable row and a chat box. A case calls its builder and
 * reads the result back from the finished widgets and layouts, through the role property, texts,
 * margins, spacing and item positions. A widget made without a parent belongs to the caller, so
 * the tests hold it in a unique_ptr until they are done. Where real geometry is checked, the host
 * is first resized and shown and the events are processed, since the layout places its widgets
 * only then.
 */
#include "ui/kit/BoxLayouts.h"
#include "ui/kit/ChatBox.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"
#include "ui/kit/PaneColumn.h"
#include "tests/app/kit/SentClicks.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace vesk::ui::kit;

TEST(KitLabels, RoleFontWrapAndInteraction)
{
    // The maker is held as a plain function pointer, so the three label kinds go through the same
    // checks and differ only in the table.
    struct Case {
        QLabel *(*make)(const QString &);
        const char *role;
        bool mono;
        bool wrap;
        Qt::TextInteractionFlags flags;
    };
    const Case cases[] = {
        {&makeCaptionLabel, "caption", false, false, Qt::LinksAccessibleByMouse},
        {&makeHintLabel, "hint", false, true, Qt::LinksAccessibleByMouse},
        {&makeValueLabel, "value", true, true, Qt::TextSelectableByMouse},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QLabel> label(c.make(QStringLiteral("Altitude")));
        // No parent is set, so the caller owns the label until a layout or parent takes it over.
        EXPECT_EQ(label->parent(), nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Altitude"));
        EXPECT_EQ(label->property("role").toString(), QString::fromLatin1(c.role));
        EXPECT_EQ(label->font().pixelSize(), 12);
        EXPECT_EQ(label->font().weight(), QFont::Weight(400));
        // value(0) gives an empty string when the list is empty, so a font without families fails
        // the comparison instead of reading past the end.
        EXPECT_EQ(label->font().families().value(0),
                  c.mono ? QStringLiteral("Cascadia Mono") : QStringLiteral("Atkinson Hyperlegible"))
            << c.role;
        EXPECT_EQ(label->wordWrap(), c.wrap) << c.role;
        if (c.mono)
            EXPECT_EQ(label->textInteractionFlags(), c.flags);
    }
}

TEST(KitLabels, ValueIsSelectableButNotEditableNorTabFocusedAndStaysPlain)
{
    // A QLabel left to guess the format would take this text for markup and show a bold x. Fixed
    // to plain text, it shows the tags as they are, which matters for values that come from data.
    std::unique_ptr<QLabel> value(makeValueLabel(QStringLiteral("<b>x</b>")));
    EXPECT_FALSE(value->textInteractionFlags() & Qt::TextEditable);
    EXPECT_FALSE(value->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // A label with text selectable by mouse may still take focus from a click, so only the tab bit
    // is tested. The value must not become a stop when tabbing through a form.
    EXPECT_FALSE(value->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(value->textFormat(), Qt::PlainText);
}

TEST(MonoFont, FamiliesInOrder)
{
    const QFont font = monoFont(11, 600);
    // The order is the order of preference: Qt takes the first family that is installed. The
    // monospace hint steers the choice when none of them is.
    EXPECT_EQ(font.families(), (QStringList{"Cascadia Mono", "Consolas", "JetBrains Mono", "SF Mono", "DejaVu Sans Mono"}));
    EXPECT_EQ(font.styleHint(), QFont::Monospace);
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(font.weight(), QFont::Weight(600));
}

TEST(SectionRow, TitleUpperCaseSpacingAndTrailing)
{
    struct Case {
        const char *title;
        const char *shown;
        bool trailing;
    };
    // The third title shows why the whole string has to be put in upper case at once: ß becomes
    // SS, so six letters turn into seven.
    for (const Case &c :
         {Case{"Basemap", "BASEMAP", false}, Case{"Overlay layers", "OVERLAY LAYERS", true}, Case{"straße", "STRASSE", false}}) {
        // The row takes over the button and deletes it with itself. The bare pointer is therefore
        // good only while the row lives.
        QToolButton *extra = c.trailing ? new QToolButton : nullptr;
        std::unique_ptr<QWidget> row(makeSectionRow(QString::fromUtf8(c.title), extra));
        EXPECT_EQ(row->property("role").toString(), QStringLiteral("sectionRow"));
        auto *layout = qobject_cast<QHBoxLayout *>(row->layout());
        ASSERT_NE(layout, nullptr);
        int l, t, r, b;
        layout->getContentsMargins(&l, &t, &r, &b);
        EXPECT_EQ(QList<int>({l, t, r, b}), QList<int>({10, 8, 6, 3}));
        EXPECT_EQ(layout->spacing(), 6);
        ASSERT_EQ(layout->count(), c.trailing ? 2 : 1) << c.title;
        auto *label = qobject_cast<QLabel *>(layout->itemAt(0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(label->property("role").toString(), QStringLiteral("section"));
        EXPECT_EQ(label->font().weight(), QFont::Weight(600));
        EXPECT_EQ(label->font().letterSpacingType(), QFont::AbsoluteSpacing);
        // 0.9 is 57.6 steps of 1/64, so it is stored as 57 or 58 steps, and either lies within one
        // step of it.
        EXPECT_NEAR(label->font().letterSpacing(), 0.9, 1.0 / 64); // Qt keeps 1/64 px steps
        // The title has all the stretch and the trailing widget none, so spare width goes to the
        // title and the button sits at the right edge at its own width.
        EXPECT_EQ(layout->stretch(0), 1);
        if (c.trailing) {
            EXPECT_EQ(layout->itemAt(1)->widget(), extra);
            EXPECT_EQ(layout->stretch(1), 0);
            row->resize(400, 40);
            row->show();
            QApplication::processEvents();
            EXPECT_EQ(extra->width(), extra->sizeHint().width());
            // QRect::right is the last column inside the rectangle. With a row 400 wide and a
            // right margin of 6, that is column 393.
            EXPECT_EQ(extra->geometry().right(), 400 - 6 - 1);
            EXPECT_GT(label->width(), 200);
        }
    }
}

TEST(BoxLayouts, DirectionMarginsSpacingAndOwner)
{
    QWidget owner;
    // Four different margins are used, since equal ones would hide a swapped pair.
    QVBoxLayout *column = makeColumn(&owner, {18, 16, 14, 12}, 10);
    EXPECT_EQ(owner.layout(), column);
    EXPECT_EQ(column->direction(), QBoxLayout::TopToBottom);
    EXPECT_EQ(column->contentsMargins(), QMargins(18, 16, 14, 12)) << "left, top, right, bottom in that order";
    EXPECT_EQ(column->spacing(), 10);

    // A nested row keeps exactly what it was given, zero margins included, and goes where it is added.
    std::unique_ptr<QHBoxLayout> loose(makeRow(nullptr, {0, 0, 0, 0}, 2));
    EXPECT_EQ(loose->parent(), nullptr);
    EXPECT_EQ(loose->direction(), QBoxLayout::LeftToRight);
    EXPECT_EQ(loose->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(loose->spacing(), 2);
    // This row needs no unique_ptr, unlike the loose one: the column becomes its parent in
    // addLayout and deletes it.
    QHBoxLayout *row = makeRow(nullptr, {6, 2, 6, 0}, 0);
    column->addLayout(row);
    EXPECT_EQ(row->parent(), column);
    EXPECT_EQ(row->contentsMargins(), QMargins(6, 2, 6, 0));
    EXPECT_EQ(row->spacing(), 0);

    QWidget other;
    QHBoxLayout *ownRow = makeRow(&other, {1, 1, 1, 1}, 4);
    EXPECT_EQ(other.layout(), ownRow);
    EXPECT_EQ(ownRow->contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_EQ(ownRow->spacing(), 4);
}

TEST(CaptionValueRow, FillsSuccessiveRows)
{
    QWidget host;
    auto *grid = new QGridLayout(&host);
    // The row number goes in by reference and each call moves it on by one, so a form can be
    // filled without counting. The value label comes back through the last argument, to be given
    // its text later.
    int row = 0;
    QLabel *values[3] = {};
    const char *captions[] = {"Latitude", "Longitude", "Height"};
    for (int i = 0; i < 3; ++i)
        addCaptionValueRow(grid, row, QString::fromLatin1(captions[i]), values[i]);
    EXPECT_EQ(row, 3);
    for (int i = 0; i < 3; ++i) {
        auto *caption = qobject_cast<QLabel *>(grid->itemAtPosition(i, 0)->widget());
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), QString::fromLatin1(captions[i]));
        EXPECT_EQ(caption->property("role").toString(), QStringLiteral("caption"));
        // A value can wrap over several lines, and a caption aligned to the top stays beside the
        // first of them. The value has no alignment of its own, so it fills its cell and wraps at
        // the full width.
        EXPECT_EQ(grid->itemAtPosition(i, 0)->alignment(), Qt::AlignLeft | Qt::AlignTop);
        EXPECT_EQ(grid->itemAtPosition(i, 1)->widget(), values[i]);
        EXPECT_EQ(grid->itemAtPosition(i, 1)->alignment(), Qt::Alignment());
        EXPECT_TRUE(values[i]->text().isEmpty());
        EXPECT_EQ(values[i]->property("role").toString(), QStringLiteral("value"));
        EXPECT_EQ(values[i]->textInteractionFlags(), Qt::TextSelectableByMouse);
    }
}

TEST(BoxLayouts, WithoutMarginsOnItsOwnerOrLooseWithTheSpacing)
{
    // The style's own margins and spacing are not zero, so what the maker
    // sets shows.
    QWidget host;
    auto *column = vesk::ui::kit::makeColumn(&host, {}, 4);
    EXPECT_EQ(host.layout(), column);
    auto *row = vesk::ui::kit::makeRow(nullptr, {}, 9);
    EXPECT_EQ(row->parent(), nullptr);
    column->addLayout(row);
    EXPECT_EQ(row->parent(), column);
    const struct {
        QLayout *layout;
        int spacing;
    } cases[] = {{column, 4}, {row, 9}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.layout->contentsMargins(), QMargins(0, 0, 0, 0));
        EXPECT_EQ(c.layout->spacing(), c.spacing);
    }
    // Laid out: two widgets in the row stand exactly the spacing apart.
    auto *left = new QLabel(QStringLiteral("a"));
    auto *right = new QLabel(QStringLiteral("b"));
    row->addWidget(left);
    row->addWidget(right);
    host.resize(200, 40);
    host.show();
    QApplication::processEvents();
    // Column 0 shows that neither the column nor the row inside it adds a margin.
    EXPECT_EQ(left->geometry().left(), 0);
    // right() is the last column inside the label, hence the extra 1. If the left label covers
    // columns 0 to 95, the right one starts at 105, and 105 - 95 - 1 = 9.
    EXPECT_EQ(right->geometry().left() - left->geometry().right() - 1, 9);
}

TEST(PaneColumn, BottomMarginOnlyAndHintedSectionsInOrder)
{
    QWidget page;
    QVBoxLayout *column = vesk::ui::kit::makePaneColumn(&page);
    EXPECT_EQ(page.layout(), column);
    EXPECT_EQ(column->contentsMargins(), QMargins(0, 0, 0, 14));
    EXPECT_EQ(column->spacing(), 0);

    vesk::ui::kit::addHintedSection(column, QStringLiteral("Observer"), QStringLiteral("Where it stands."), 10);
    vesk::ui::kit::addHintedSection(column, QStringLiteral("Result"), QStringLiteral("What it sees."), 8);
    // Each section adds three items in a fixed order: heading, padded hint and spacer. Section i
    // therefore starts at item 3 * i, which puts the second heading at 3, its hint at 4 and its
    // spacer at 5.
    ASSERT_EQ(column->count(), 6);
    const struct {
        const char *title, *hint;
        int space;
    } sections[] = {{"OBSERVER", "Where it stands.", 10}, {"RESULT", "What it sees.", 8}};
    for (int i = 0; i < 2; ++i) {
        const auto &s = sections[i];
        SCOPED_TRACE(s.title);
        QWidget *heading = column->itemAt(3 * i)->widget();
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->property("role").toString(), QStringLiteral("sectionRow"));
        const auto headingTexts = heading->findChildren<QLabel *>();
        ASSERT_FALSE(headingTexts.isEmpty());
        EXPECT_EQ(headingTexts.first()->text(), QString::fromLatin1(s.title));
        QWidget *padded = column->itemAt(3 * i + 1)->widget();
        ASSERT_NE(padded, nullptr);
        auto *hint = padded->findChild<QLabel *>();
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->text(), QString::fromLatin1(s.hint));
        EXPECT_EQ(hint->property("role").toString(), QStringLiteral("hint"));
        QSpacerItem *space = column->itemAt(3 * i + 2)->spacerItem();
        // spacerItem gives null for an item that holds a widget, so this also proves that the gap
        // is a real spacer.
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space->sizeHint().height(), s.space);
    }
}

TEST(ActionButton, TriggersActionAndSetsRoleOnlyWhenPrimary)
{
    for (const bool primary : {false, true}) {
        // The action is declared before the button, so it is destroyed after it and outlives the
        // connection between them.
        QAction action;
        action.setText(QStringLiteral("Other"));
        QSignalSpy triggered(&action, &QAction::triggered);
        std::unique_ptr<QPushButton> button(makeActionButton(&action, QStringLiteral("Save"), primary));
        EXPECT_EQ(button->text(), QStringLiteral("Save"));
        // An ordinary button has no role at all rather than an empty one, and reading a property
        // that was never set gives an invalid value.
        EXPECT_EQ(button->property("role").isValid(), primary);
        if (primary)
            EXPECT_EQ(button->property("role").toString(), QStringLiteral("primary"));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        button->click();
        EXPECT_EQ(triggered.count(), 1);
        action.setEnabled(false);
        // The button does not follow the enabled state of its action. A pane that wants it greyed
        // out has to disable the button itself.
        EXPECT_TRUE(button->isEnabled());
    }
}

TEST(DecoratedAction, IconLabelAndTipWithTheShortcutWhenThereIsOne)
{
    struct Case {
        const char *shortcut;
        const char *tip;
    };
    // With a shortcut, the tip gets two spaces, a middle dot, two more spaces and the key text. An
    // empty string makes an empty key sequence, and the tip must then end without a dangling dot.
    for (const Case &c : {Case{"Ctrl+G", "Go to a place  \u00b7  Ctrl+G"}, Case{"", "Go to a place"}}) {
        QAction action(QStringLiteral("&Go To"));
        action.setShortcut(QKeySequence(QString::fromLatin1(c.shortcut)));
        decorateAction(&action, "bookmark", QStringLiteral("Go To"), QStringLiteral("Go to a place"));
        EXPECT_EQ(action.iconText(), QStringLiteral("Go To"));
        EXPECT_EQ(action.toolTip(), QString::fromUtf8(c.tip)) << c.shortcut;
        EXPECT_FALSE(action.icon().isNull());
        // The menu text keeps its ampersand, and with it the mnemonic, because the short label
        // goes to iconText instead.
        EXPECT_EQ(action.text(), QStringLiteral("&Go To"));
    }
    // A glyph that does not exist leaves the action without an icon, its
    // texts as asked.
    QAction missing(QStringLiteral("Missing"));
    decorateAction(&missing, "no-such-glyph", QStringLiteral("None"), QStringLiteral("Nothing"));
    EXPECT_TRUE(missing.icon().isNull());
    EXPECT_EQ(missing.toolTip(), QStringLiteral("Nothing"));
}

TEST(ClickRowTest, RunsOnlyOnLeftReleaseInside)
{
    struct Case {
        Qt::MouseButton button;
        QPointF at;
        bool withCallback;
        int expected;
    };
    // The press lands at (10, 10) and only the release point varies. The row is 200 wide, so
    // releases at x 500 and -3 are outside, and dragging off the row cancels the click. In the
    // fifth case onClick stays empty, and the click has to pass without calling it.
    const Case cases[] = {
        {Qt::LeftButton, {10, 10}, true, 1}, {Qt::RightButton, {10, 10}, true, 0}, {Qt::LeftButton, {500, 10}, true, 0},
        {Qt::LeftButton, {-3, 5}, true, 0},  {Qt::LeftButton, {10, 10}, false, 0}, {Qt::MiddleButton, {10, 10}, true, 0},
    };
    for (const Case &c : cases) {
        vesk::ui::kit::kit::ClickRow row(QStringLiteral("Picker"));
        row.resize(200, 30);
        EXPECT_EQ(row.objectName(), QStringLiteral("Picker"));
        EXPECT_TRUE(row.testAttribute(Qt::WA_Hover));
        EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
        int calls = 0;
        if (c.withCallback)
            row.onClick = [&calls] { ++calls; };
        vesk::test::sendClick(&row, QPoint(10, 10), c.button, c.at.toPoint());
        EXPECT_EQ(calls, c.expected) << int(c.button) << " " << c.at.x();
    }
}

TEST(ChatBox, HiddenBoundedLogOverTheMessageRow)
{
    QWidget owner;
    const vesk::ui::kit::ChatBox chat = vesk::ui::kit::makeChatBox(&owner, 3, QStringLiteral("Say"), QStringLiteral("Go"));
    // The lines below use all four pointers, so a missing part has to end the test here.
    ASSERT_TRUE(chat.box && chat.log && chat.input && chat.send);
    EXPECT_EQ(chat.box->parentWidget(), &owner);
    // isHidden asks about the box itself. isVisible would be false for any child of this owner,
    // which is never shown.
    EXPECT_TRUE(chat.box->isHidden());
    for (QWidget *part :
         {static_cast<QWidget *>(chat.log), static_cast<QWidget *>(chat.input), static_cast<QWidget *>(chat.send)})
        EXPECT_TRUE(chat.box->isAncestorOf(part));
    EXPECT_TRUE(chat.log->isReadOnly());
    for (int i = 0; i < 5; ++i)
        vesk::ui::kit::appendToChat(chat, QString::number(i));
    // Five lines with a limit of 3 leave the last three. No empty line stands between or after
    // them, so a message is added as a paragraph of its own, without a line break in its text.
    EXPECT_EQ(chat.log->toPlainText(), QStringLiteral("2\n3\n4")) << "the oldest lines go";
    EXPECT_EQ(chat.input->placeholderText(), QStringLiteral("Say"));
    EXPECT_EQ(chat.send->text(), QStringLiteral("Go"));
    EXPECT_EQ(chat.send->cursor().shape(), Qt::PointingHandCursor);
}
