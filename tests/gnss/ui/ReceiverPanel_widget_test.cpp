// The receiver panel's page: its sections, texts, fonts and roles, what each
// setter shows and hides, and the buttons triggering the owner's actions.
#include "gnss/ui/ReceiverPanel.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using vesk::gnss::ui::ReceiverPanel;

namespace {

// The actions are declared before the panel because it is built with their addresses; members are
// destroyed in reverse, so the panel goes first. The finders search by text, hidden widgets
// included, and return null when nothing matches.
struct Page {
    QAction connect{"c"}, replay{"r"}, disconnect{"d"};
    ReceiverPanel panel{&connect, &replay, &disconnect};

    QPushButton *button(const QString &text) const
    {
        for (auto *b : panel.findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QLabel *labelWithText(const QString &text) const
    {
        for (auto *l : panel.findChildren<QLabel *>())
            if (l->text() == text)
                return l;
        return nullptr;
    }
    // The value label in the grid row of a caption.
    QLabel *value(const QString &caption) const
    {
        // The caption's own row is looked up in its parent's grid, and the value is taken from
        // column 1 of that row. The caption must therefore sit directly in a grid layout with a
        // widget beside it; only an unknown caption gives null.
        QLabel *label = labelWithText(caption);
        if (!label)
            return nullptr;
        auto *grid = qobject_cast<QGridLayout *>(label->parentWidget()->layout());
        int row, column, rs, cs;
        grid->getItemPosition(grid->indexOf(label), &row, &column, &rs, &cs);
        return qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget());
    }
    // The status is found by its dot, because its words and colour change with each call while the
    // dot stays.
    QLabel *status() const
    {
        for (auto *l : panel.findChildren<QLabel *>())
            if (l->text().contains(QStringLiteral("\u25cf")))
                return l;
        return nullptr;
    }
};

} // namespace

TEST(ReceiverPanel, NewPageLayout)
{
    Page page;
    ASSERT_TRUE(page.labelWithText("STATUS"));
    EXPECT_EQ(page.labelWithText("STATUS")->property("role").toString(), "section");
    EXPECT_EQ(page.labelWithText("STATUS")->parentWidget()->property("role").toString(), "sectionRow");
    ASSERT_TRUE(page.labelWithText("POSITION"));
    // Qt keeps letter spacing in 1/64 px.
    EXPECT_NEAR(page.labelWithText("POSITION")->font().letterSpacing(), 0.9, 1.0 / 64);
    // Absolute spacing means that the 0.9 above is in pixels, not a percentage. Stored in 64ths it
    // becomes 57/64 or 58/64, both within the tolerance.
    EXPECT_EQ(page.labelWithText("POSITION")->font().letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_EQ(page.labelWithText("POSITION")->font().weight(), 600);
    // The list is in grid order: the caption at index n must be in row n, so a reordered or
    // inserted row fails below.
    const QStringList captions{"Lat, lon", "MGRS", "Altitude", "Fix", "Time"};
    int row = 0;
    for (const QString &caption : captions) {
        QLabel *label = page.labelWithText(caption);
        ASSERT_TRUE(label) << caption.toStdString();
        EXPECT_EQ(label->property("role").toString(), "caption");
        auto *grid = qobject_cast<QGridLayout *>(label->parentWidget()->layout());
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(label), &r, &c, &rs, &cs);
        EXPECT_EQ(r, row++);
        EXPECT_EQ(c, 0);
        QLabel *value = page.value(caption);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->property("role").toString(), "value");
        // The flags are compared as a whole, so adding keyboard selection or clickable links would
        // fail too.
        EXPECT_EQ(value->textInteractionFlags(), Qt::TextSelectableByMouse);
        EXPECT_TRUE(value->wordWrap());
        // pixelSize() is -1 for a font sized in points, so this also checks that the size was set
        // in pixels.
        EXPECT_EQ(value->font().pixelSize(), 12);
        // families() lists the families asked for, not the font found, so this holds on a machine
        // without that font.
        EXPECT_TRUE(value->font().families().contains("DejaVu Sans Mono"));
    }
    // A new page: no fix block, connect and replay but no disconnect.
    EXPECT_TRUE(page.labelWithText("POSITION")->parentWidget()->parentWidget()->isHidden());
    // All three buttons must exist before the lines below use them, including the hidden one.
    ASSERT_TRUE(page.button("Connect Receiver\u2026") && page.button("Replay Log\u2026") && page.button("Disconnect"));
    EXPECT_EQ(page.button("Connect Receiver\u2026")->property("role").toString(), "primary");
    // The replay button must have no role at all: an invalid property means it was never set,
    // which differs from an empty string.
    EXPECT_FALSE(page.button("Replay Log\u2026")->property("role").isValid());
    // The page is never shown, so isVisible() would be false for every widget in it. isHidden()
    // tells whether the widget itself is hidden.
    EXPECT_FALSE(page.button("Connect Receiver\u2026")->isHidden());
    EXPECT_FALSE(page.button("Replay Log\u2026")->isHidden());
    EXPECT_TRUE(page.button("Disconnect")->isHidden());
    EXPECT_EQ(page.button("Disconnect")->cursor().shape(), Qt::PointingHandCursor);
    QLabel *hint = page.labelWithText("USB receivers and paired Bluetooth receivers both appear as serial ports. "
                                      "While one is connected, its position is drawn on the map, grayed when its "
                                      "feed goes quiet.");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->property("role").toString(), "hint");
    EXPECT_TRUE(hint->wordWrap());
}

TEST(ReceiverPanel, StatusFixAndButtons)
{
    Page page;
    // The colour is expected as lower-case hex, so QColor(10, 20, 30) gives #0a141e. The text must
    // arrive escaped: "a < b & c" shows its signs and "<b>" appears as typed, not as bold.
    struct Case {
        QString text;
        QColor colour;
        QString detail;
        QString html;
    } cases[] = {
        {"Live", QColor("#22C55E"), "", "<span style='color:#22c55e;'>\u25cf</span>&nbsp;&nbsp;Live"},
        {"a < b & c", QColor(Qt::red), "Input/output error",
         "<span style='color:#ff0000;'>\u25cf</span>&nbsp;&nbsp;a &lt; b &amp; c"},
        {"<b>bold</b>", QColor(10, 20, 30), "", "<span style='color:#0a141e;'>\u25cf</span>&nbsp;&nbsp;&lt;b&gt;bold&lt;/b&gt;"},
    };
    for (const auto &c : cases) {
        // All cases use one panel, so the third also checks that the second's detail text is
        // cleared and hidden again.
        page.panel.setStatus(c.text, c.colour, c.detail);
        QLabel *status = page.status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text(), c.html);
        EXPECT_EQ(status->textFormat(), Qt::RichText);
        QLabel *detail = page.labelWithText(c.detail);
        // An empty detail cannot be looked up by its text, since other labels may be empty too.
        // The role narrows the search to hint labels, and the empty ones must be hidden.
        if (c.detail.isEmpty()) {
            for (auto *l : page.panel.findChildren<QLabel *>())
                if (l->property("role") == "hint" && l->text().isEmpty())
                    EXPECT_TRUE(l->isHidden());
        } else {
            ASSERT_TRUE(detail);
            EXPECT_FALSE(detail->isHidden());
            EXPECT_EQ(detail->property("role").toString(), "hint");
        }
    }

    // Two parents up from the heading is the block that hides with the fix. The pointer is kept so
    // that the same widget is checked when shown and when hidden.
    QWidget *block = page.labelWithText("POSITION")->parentWidget()->parentWidget();
    // The five texts are given in the order of the grid's rows, and each is then read back through
    // its caption.
    page.panel.showFix(
        ReceiverPanel::FixTexts{"48.11730, 11.51667", "32U PU 91843 32134", "545 m", "3d · 8 sats", "12:35:19 UTC"});
    EXPECT_FALSE(block->isHidden());
    EXPECT_EQ(page.value("Lat, lon")->text(), "48.11730, 11.51667");
    EXPECT_EQ(page.value("MGRS")->text(), "32U PU 91843 32134");
    EXPECT_EQ(page.value("Altitude")->text(), "545 m");
    EXPECT_EQ(page.value("Fix")->text(), "3d · 8 sats");
    EXPECT_EQ(page.value("Time")->text(), "12:35:19 UTC");
    page.panel.showFix(std::nullopt);
    EXPECT_TRUE(block->isHidden());
    EXPECT_EQ(page.value("Time")->text(), "12:35:19 UTC"); // kept, hidden

    // Connecting swaps the buttons: the two ways to start a feed go and the one to end it appears.
    // Disconnecting must bring Disconnect back to hidden.
    page.panel.setConnected(true);
    EXPECT_TRUE(page.button("Connect Receiver\u2026")->isHidden());
    EXPECT_TRUE(page.button("Replay Log\u2026")->isHidden());
    EXPECT_FALSE(page.button("Disconnect")->isHidden());
    page.panel.setConnected(false);
    EXPECT_TRUE(page.button("Disconnect")->isHidden());

    // The spies watch the owner's actions, not the buttons, so a count proves that the click
    // reached the action passed in.
    QSignalSpy c(&page.connect, &QAction::triggered), r(&page.replay, &QAction::triggered),
        d(&page.disconnect, &QAction::triggered);
    page.button("Connect Receiver\u2026")->click();
    page.button("Replay Log\u2026")->click();
    // Replay is clicked twice so that its count differs from the other two, and a mix-up with
    // either of them would show.
    page.button("Replay Log\u2026")->click();
    // This button is hidden again by now, but click() is ignored only on a disabled button, so the
    // action still triggers.
    page.button("Disconnect")->click();
    EXPECT_EQ(c.count(), 1);
    EXPECT_EQ(r.count(), 2);
    EXPECT_EQ(d.count(), 1);
}
