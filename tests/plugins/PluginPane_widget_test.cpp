// Plugin panes in a real side-panel page: every row kind, values, events,
// pictures, flags and teardown.

#include "PluginTestTools.h"
#include "app/kit/SidePanel.h"
#include "plugins/ui/PluginPane.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace vesk::app::kit;
using namespace vesk::app::test;

namespace {

// The plugin is a module, so its names are not visible to code run later through the global eval.
// R, which records a result, is therefore also put on globalThis.
const QByteArray kPrelude = kResultPrelude + "  globalThis.R = R;\n";

// Makes a picture of the given width, 10 pixels high, in the form a script would pass to an image
// row.
QString pngDataUrl(int width)
{
    QImage image(width, 10, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before saving.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64());
}

// The side panel of the window, with the hooks a window gives.
struct PanelHost {
    SidePanel panel{"close"};
    // Pages in the order they were added. The position here is used as the panel's page index, so
    // both must be added together.
    QList<QWidget *> pages;
    // One line per hook call, in order. An empty title leaves two spaces in a row, as in "title
    // radar".
    QStringList calls;
    // The hooks capture this object, so it has to stay alive and in place while they are in use.
    void fill(vesk::plugins::PluginHostHooks &h)
    {
        h.addSidePane = [this](const QString &title, const QString &icon) -> QWidget * {
            auto *page = new QWidget;
            page->setObjectName(title);
            panel.addPage(title, page, icon);
            pages << page;
            calls << "add " + title + " " + icon;
            return page;
        };
        h.setSidePaneTitle = [this](QWidget *page, const QString &title, const QString &icon) {
            panel.setPageTitle(pages.indexOf(page), title, icon);
            calls << "title " + title + " " + icon;
        };
        h.showSidePane = [this](QWidget *page) {
            panel.showPage(pages.indexOf(page));
            calls << "show";
        };
        h.hideSidePane = [this](QWidget *) { calls << "hide"; };
        vesk::plugins::ui::addPluginUiHooks(h);
    }
};

// Finds the widget by type at any depth, so it also counts widgets nested inside others. Gives
// null when there are too few; the index must not be negative.
template <class T>
T *rowWidget(QWidget *page, int index)
{
    QList<T *> all = page->findChildren<T *>();
    return index < all.size() ? all[index] : nullptr;
}

} // namespace

// The plugin builds its rows in one chain and reports their starting values as the first result.
// The test then looks at the widgets, acts as a user, and lastly sets values from the script.
TEST(PluginPaneWidget, EveryRowKindShowsReadsAndReports)
{
    TestPlugin p;
    PanelHost host;
    host.fill(p.hooks);
    ASSERT_TRUE(p.start(kPrelude + R"(
    export function activate(vesk) {
      const pane = vesk.ui.pane({title: ''});
      globalThis.pane = pane;
      pane.heading('Gauges').hint('Pick a gauge').separator()
        .label('level', 'Level', 3.5)
        .text('name', {label: 'Name', value: 'Rhine', placeholder: 'name', onChange: (t) => R(['text', t]), onSubmit: (t) => R(['submit', t])})
        .text('notes', {label: 'Notes', lines: 3, value: 'a\nb', onChange: (t) => R(['notes', t])})
        .text('one', {lines: 1.9}).text('str', {lines: '3'})
        .number('depth', {label: 'Depth', decimals: 1, min: 0, max: 10, step: 0.5, suffix: ' m', value: 12, onChange: (v) => R(['depth', v])})
        .select('unit', {label: 'Unit', options: [{value: 1, label: 'one'}, {value: 2}, 'three', 1.5, true, {value: null, label: 5}], value: 'three', onChange: (v) => R(['unit', v])})
        .check('alarm', {label: 'Alarm', value: true, onChange: (v) => R(['alarm', v])})
        .button('go', {onClick: () => R('clicked'), primary: true})
        .list('pick', {items: ['a', {label: 'B', detail: 'x'}, {label: 'C', value: {k: 1}}], onSelect: (v) => R(['pick', v])})
        .progress('p1', {label: 'Done', value: 1.5}).progress('p2', {value: -0.2}).progress('p3', {value: 0.3333})
        .image('pic', {label: 'Photo', height: 40, placeholder: 'no photo'});
      R([pane.get('p1'), pane.get('p2'), pane.get('p3'), pane.get('pick'), pane.get('unit'), pane.get('depth'),
         pane.get('alarm'), pane.get('go'), pane.get('level'), pane.get('notes')]);
    }
  )")) << p.runtime->lastError().toStdString();
    // ASSERT, because the next line reads the first page.
    ASSERT_EQ(host.pages.size(), 1);
    QWidget *page = host.pages[0];
    // The empty title and the missing icon were replaced before the host was called.
    EXPECT_EQ(host.calls, QStringList{"add Rivers extension"});
    // Values come back as the rows hold them: progress is limited to 0 to 1, so 1.5 gives 1 and
    // -0.2 gives 0; the depth of 12 is cut to its maximum of 10; a label's number is text; a
    // button and a list with no selection give null.
    EXPECT_EQ(compactText(p.results().value(0)), R"([1,0,0.333,null,"three",10,true,null,"3.5","a\nb"])");
    host.panel.resize(400, 1400);
    host.panel.show();
    // Lets the layout run, since the heights and click positions below depend on it.
    QApplication::processEvents();

    // Widgets as the row kinds make them.
    auto *notes = rowWidget<QPlainTextEdit>(page, 0);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->height(), 72);
    // Both lines: 1.9 and the text '3' give a one-line field. The spin box contains a QLineEdit of
    // its own, which findChildren reaches as well.
    EXPECT_EQ(page->findChildren<QLineEdit *>().size(), 3 + 1); // name, one, str and the spin box's editor
    auto *bar = rowWidget<QProgressBar>(page, 0);
    // The bar runs from 0 to 1000, which is why 0.3333 was read back as 0.333.
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_EQ(bar->maximum(), 1000);
    auto *go = rowWidget<QPushButton>(page, 0);
    ASSERT_TRUE(go);
    // A button without a label shows its id.
    EXPECT_EQ(go->text(), "go");
    EXPECT_EQ(go->property("role"), "primary");
    auto *check = rowWidget<QCheckBox>(page, 0);
    EXPECT_EQ(check->text(), "Alarm");
    // The label sits on the box itself.
    EXPECT_EQ(check->parentWidget()->findChildren<QLabel *>().size(), 0); // no caption
    auto *unit = rowWidget<QComboBox>(page, 0);
    QStringList items;
    for (int i = 0; i < unit->count(); ++i)
        items << unit->itemText(i) + "=" + unit->itemData(i).toString();
    // An option may be an object or a bare value. Without a label the value is shown, and the data
    // is always text here. The null value with a label that is not text gives an empty entry.
    EXPECT_EQ(items, (QStringList{"one=1", "2=2", "three=three", "1.5=1.5", "true=true", "="}));
    auto *spin = rowWidget<QDoubleSpinBox>(page, 0);
    EXPECT_EQ(spin->value(), 10);
    EXPECT_EQ(spin->suffix(), " m");
    // With tracking off, Qt reports a typed number once editing ends, not after each digit.
    EXPECT_FALSE(spin->keyboardTracking());
    auto *list = rowWidget<QListWidget>(page, 0);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), "B\nx");
    EXPECT_EQ(list->minimumHeight(), 160);
    // Looked up by role, because other rows have labels too.
    QLabel *hint = nullptr;
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->property("role") == "hint")
            hint = l;
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Pick a gauge");

    // User actions raise events; programmatic values do not.
    const int before = p.results().size();
    for (int i = 0; i < 3; ++i) {
        // The rectangle is in viewport coordinates, so the click must go to the viewport, not to
        // the list.
        const QRect rect = list->visualItemRect(list->item(i));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    go->click();
    check->click();
    auto *name = rowWidget<QLineEdit>(page, 0);
    QTest::keyClicks(name, "X");
    QTest::keyClick(name, Qt::Key_Return);
    // Changing the index from C++ still emits the combo box's signal, so it stands in for a user's
    // choice.
    unit->setCurrentIndex(1);
    QList<QJsonValue> events = p.results().mid(before);
    QStringList seen;
    for (const QJsonValue &v : events)
        seen << compactText(v);
    // An item reports its value if it has one, a plain string reports itself, and B, which has
    // neither, reports its index 1. The unit arrives as "2" because option values are kept as
    // text.
    EXPECT_EQ(seen, (QStringList{R"(["pick","a"])", R"(["pick",1])", R"(["pick",{"k":1}])", R"("clicked")", R"(["alarm",false])",
                                 R"(["text","RhineX"])", R"(["submit","RhineX"])", R"(["unit","2"])"}));
    // The script below sets rows that have callbacks but calls R three times, so exactly three new
    // results prove that setting a value raises no event.
    const int quiet = p.results().size();
    p.runtime->callGlobal("eval", {std::string(R"(
    pane.set('unit', 1.5); pane.set('unit', 'none'); pane.set('alarm', true); pane.set('notes', 'new');
    pane.set('depth', 4); pane.set('level', 1234567); pane.set('name', 'Main');
    R([pane.get('unit'), pane.get('alarm'), pane.get('notes'), pane.get('depth'), pane.get('level'), pane.get('pick')]);
    pane.set('level', true); R(pane.get('level')); pane.set('level'); R(pane.get('level'));
    pane.set('p1', 0.25); pane.set('go', 'Again'); pane.set('pick', ['only']);
  )")},
                          "test");
    const QList<QJsonValue> after = p.results().mid(quiet);
    ASSERT_EQ(after.size(), 3) << p.log().join("\n").toStdString();
    // 'none' matches no option, so the unit stays at 1.5. The label shows 1234567 with six
    // significant digits, and pick still holds the last item clicked.
    EXPECT_EQ(compactText(after[0]), R"(["1.5",true,"new",4,"1.23457e+06",{"k":1}])");
    EXPECT_EQ(after[1], "true");
    // Setting a label without a value clears it, and it then reads as null.
    EXPECT_EQ(after[2], "null");
    EXPECT_EQ(bar->value(), 250);
    EXPECT_EQ(go->text(), "Again");
    EXPECT_EQ(list->count(), 1);
}

// The steps share one pane and build on each other: pictures, the replaced row, flags, direct host
// calls, clearing, and the stop at the end.
TEST(PluginPaneWidget, PicturesFlagsReplacedRowsClearingAndTeardown)
{
    TestPlugin p;
    PanelHost host;
    host.fill(p.hooks);
    ASSERT_TRUE(p.start(kPrelude + R"(
    export function activate(vesk) {
      const pane = vesk.ui.pane({title: 'Gauges', icon: 'radar'});
      globalThis.pane = pane;
      pane.image('pic', {}).text('t', {label: 'Caption', onChange: (v) => R(v)}).label('x', 'First', 'one');
      pane.label('x', 'Second', 'two');
      R(pane.get('x'));
    }
  )")) << p.runtime->lastError().toStdString();
    QWidget *page = host.pages[0];
    host.panel.resize(400, 800);
    host.panel.show();
    QApplication::processEvents();
    QLabel *picture = nullptr;
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->property("pluginImage").toBool())
            picture = l;
    ASSERT_TRUE(picture);
    // Fixed so that the expected picture widths do not depend on the layout.
    picture->setFixedWidth(300);
    // Writing the text as JSON adds quotes and escapes, which makes it a valid script literal.
    const auto set = [&](const QString &value) {
        p.runtime->callGlobal("eval", {("pane.set('pic', " + compactText(value) + ")").toStdString()}, "test");
    };
    set(pngDataUrl(100));
    // A picture 100 wide is drawn at twice its size although 300 is free; the one 1000 wide is
    // shrunk to the label's 300.
    EXPECT_EQ(picture->pixmap().width(), 200);
    set(pngDataUrl(1000));
    EXPECT_EQ(picture->pixmap().width(), 300);
    set("data:image/png,notbase64");
    // A data URL without base64 gives neither a picture nor text, while other words are shown as
    // text.
    EXPECT_TRUE(picture->pixmap().isNull());
    EXPECT_EQ(picture->text(), "");
    set("plain words");
    EXPECT_EQ(picture->text(), "plain words");

    // The second row "x" went to the end and replaced the first.
    QApplication::processEvents();
    // processEvents does not deliver deferred deletes here, so they are sent by hand. Without this
    // the replaced row's label could still be found.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList values;
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->property("role") == "value")
            values << l->text();
    EXPECT_EQ(values, QStringList{"two"});
    EXPECT_EQ(p.results().value(0), "two");

    // Flags: "enabled" touches the control only; any other flag hides the row.
    auto *edit = page->findChildren<QLineEdit *>().value(0);
    ASSERT_TRUE(edit);
    p.runtime->callGlobal("eval", {std::string("pane.enable('t', false)")}, "test");
    EXPECT_FALSE(edit->isEnabled());
    QLabel *caption = nullptr;
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->text() == "Caption")
            caption = l;
    ASSERT_TRUE(caption);
    EXPECT_TRUE(caption->isEnabled());
    p.runtime->callGlobal("eval", {std::string("pane.visible('t', false)")}, "test");
    EXPECT_FALSE(edit->isVisibleTo(page));
    // Calls the host directly with a flag name of no special meaning. "on" set to true shows the
    // row again, even though the flag is called "hidden".
    EXPECT_EQ(compactText(p.host("pane.flag", R"({"pane":1,"id":"t","flag":"hidden","on":true})")), "[true,null]");
    EXPECT_TRUE(edit->isVisibleTo(page));

    // Errors of pane.add, and a title without an own name.
    EXPECT_EQ(compactText(p.host("pane.add", R"({"pane":0,"kind":"hint"})")), R"([false,"that pane has gone"])");
    EXPECT_EQ(compactText(p.host("pane.add", R"({"pane":"1","kind":"hint"})")), R"([false,"that pane has gone"])");
    EXPECT_EQ(compactText(p.host("pane.add", R"({"pane":1,"kind":"Heading"})")), R"([false,"unknown pane row Heading"])");
    p.runtime->callGlobal("eval", {std::string("pane.setTitle(''); pane.show()")}, "test");
    // setTitle and show together send the title twice before the page is shown. The icon from
    // creation is kept although the new title is empty.
    EXPECT_EQ(host.calls, (QStringList{"add Gauges radar", "title  radar", "title  radar", "show"}));

    // Clearing: former ids read null, new rows start at the top.
    p.runtime->callGlobal("eval", {std::string("pane.clear(); pane.label('y', 'New', 'top'); R(pane.get('x'))")}, "test");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.results().last().isNull());
    auto *layout = page->layout();
    // The new row has to come first, ahead of the one other entry in the layout.
    ASSERT_EQ(layout->count(), 2);
    EXPECT_TRUE(layout->itemAt(0)->widget()->findChild<QLabel *>());

    // Events stop once the plugin has stopped, the page is handed back.
    p.runtime->callGlobal("eval", {std::string("pane.text('late', {onChange: (v) => R(['late', v])})")}, "test");
    // The first field on the page is the new one only because the old row 't' has been cleared and
    // deleted above.
    auto *late = page->findChildren<QLineEdit *>().value(0);
    ASSERT_TRUE(late);
    const int count = p.results().size();
    p.runtime->stop();
    EXPECT_EQ(host.calls.last(), "hide");
    // The page and its widgets outlive the plugin, so typing still changes the field, but the
    // callback must not run.
    QTest::keyClicks(late, "Z");
    EXPECT_EQ(p.results().size(), count);
}

TEST(PluginPaneWidget, FiveHundredRowsAndNoHost)
{
    TestPlugin p;
    // No hooks are filled in here, so opening a pane throws, and E records the error as text
    // starting with "E:".
    ASSERT_TRUE(p.start(kPrelude + "export function activate(vesk) { E(() => vesk.ui.pane({})); }"));
    EXPECT_EQ(p.results().value(0), "E:this app has no place for plugin panes");
    TestPlugin full;
    PanelHost host;
    host.fill(full.hooks);
    // Replaced after fill(), which would otherwise put the working hook back. A null page means
    // the host has no room.
    full.hooks.addSidePane = [](const QString &, const QString &) -> QWidget * { return nullptr; };
    ASSERT_TRUE(full.start(kPrelude + "export function activate(vesk) { E(() => vesk.ui.pane({})); }"));
    EXPECT_EQ(full.results().value(0), "E:no pane is free");

    // Rows added after the host deleted the page are dropped.
    TestPlugin gone;
    PanelHost other;
    other.fill(gone.hooks);
    ASSERT_TRUE(gone.start(kPrelude + R"(
    export function activate(vesk) {
      globalThis.pane = vesk.ui.pane({});
      for (let i = 0; i < 500; i++) pane.label('r' + i, 'Row ' + i, i);
      R(pane.get('r499'));
    }
  )"));
    // The value of the last of 500 rows, read back as text.
    EXPECT_EQ(gone.results().value(0), "499");
    // The host deletes the page while the script still holds its pane, so the calls that follow
    // must not touch the deleted widgets.
    delete other.pages[0];
    gone.runtime->callGlobal("eval", {std::string("pane.label('after', 'A', 1); R(pane.get('after')); pane.show()")}, "test");
    EXPECT_TRUE(gone.results().value(1).isNull());
}
