// Pictures of each kit widget under the application style sheet: each is
// rendered to a PNG in the test's temporary folder, read back, and must show
// something (more than one flat colour, and a fair share of drawn pixels).
#include "app/kit/BasemapPane.h"
#include "app/kit/ChatPane.h"
#include "app/kit/CommandBar.h"
#include "app/kit/CoordinateStrip.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "app/kit/LayersPanel.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/NotificationPanel.h"
#include "app/kit/QrDialog.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/kit/StyleSheet.h"
#include "app/kit/ToastStack.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vesk::app::kit;

namespace {

// Keeps a widget tree alive while it is pictured. subject points into the tree that owner holds,
// so it must not be used after owner is gone.
struct Shown {
    std::unique_ptr<QWidget> owner; // destroyed after the picture
    QWidget *subject = nullptr;     // what is pictured (owner or a child of it)
};

// The widget is built by make() only when its turn comes, so just one of them exists at a time.
struct Picture {
    const char *name;
    QSize size;
    std::function<Shown()> make;
};

// For the common case where the pictured widget is also the root. It takes ownership, so w must
// have no parent that would delete it too.
Shown alone(QWidget *w) { return Shown{std::unique_ptr<QWidget>(w), w}; }

// Share of pixels that differ from the most common colour, and the number of
// distinct colours.
std::pair<double, int> drawnShare(const QImage &image)
{
    // Counts each colour and takes the most frequent one as background. In 100 by 100 pixels with
    // 9900 of one colour, the share is (10000 - 9900) / 10000 = 0.01. The image must not be empty,
    // because the total is a divisor.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    int most = 0;
    for (int n : counts)
        most = std::max(most, n);
    const double total = double(image.width()) * image.height();
    return {(total - most) / total, int(counts.size())};
}

// The style sheet is set on the application, not on a widget, so TearDown() has to clear it or
// later tests in the same process would run styled.
class KitPictures : public ::testing::Test {
protected:
    void SetUp() override { qApp->setStyleSheet(applicationStyleSheet()); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

} // namespace

// Every row is built, shown, grabbed, saved as a PNG and read back before it is judged. This
// catches a widget that stays blank, not one that looks wrong. The menus, actions and the
// notification centre are declared before the table because its lambdas use them by reference.
TEST_F(KitPictures, EachWidgetDrawsSomething)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QMenu basemapMenu;
    QMenu mainMenu;
    QAction contents(QStringLiteral("&Contents"));
    contents.setCheckable(true);
    QAction zoomIn(QStringLiteral("Zoom &In"));
    zoomIn.setIconText(QStringLiteral("Zoom In"));
    zoomIn.setIcon(vesk::ui::kit::themedIcon(QStringLiteral("zoom_in")));
    for (const char *name : {"Topographic", "Satellite", "Streets"}) {
        QAction *a = basemapMenu.addAction(QString::fromLatin1(name));
        a->setCheckable(true);
    }
    basemapMenu.actions().constFirst()->setChecked(true);
    NotificationCenter center;
    // Posted before the panel is made, so that it has entries to draw.
    center.post(QStringLiteral("Download finished"), QStringLiteral("Yellowstone, 212 MB"), {});
    center.post(QStringLiteral("Receiver"), QStringLiteral("Fix lost"), {});

    const Picture pictures[] = {
        {"ribbon",
         {700, 120},
         [&] {
             // The ribbon's tab row is a separate widget, so a plain box stacks the two and
             // becomes the owner of both.
             auto *box = new QWidget;
             auto *layout = new QVBoxLayout(box);
             layout->setContentsMargins(0, 0, 0, 0);
             layout->setSpacing(0);
             auto *ribbon = new Ribbon;
             ribbon->addTab(QStringLiteral("Map"));
             ribbon->addTab(QStringLiteral("View"));
             ribbon->showTab(QStringLiteral("Map"));
             ribbon->addGroupToTab(QStringLiteral("Map"), QStringLiteral("Navigate"))->addButton(&zoomIn);
             layout->addWidget(ribbon->tabRow());
             layout->addWidget(ribbon);
             return alone(box);
         }},
        {"command_bar",
         {900, 36},
         [&] {
             auto *bar = new CommandBar(&mainMenu, &mainMenu);
             bar->addTabAction(&contents);
             auto owner = std::unique_ptr<QWidget>(bar);
             // The clock and the connected button belong to the status bar.
             bar->clockLabel()->setParent(bar);
             bar->connectedButton()->setParent(bar);
             // Hidden explicitly, since they are now children of the bar and would otherwise be
             // able to appear in its picture.
             bar->clockLabel()->hide();
             bar->connectedButton()->hide();
             return Shown{std::move(owner), bar};
         }},
        {"side_panel",
         {300, 400},
         [&] {
             auto *panel = new SidePanel(QStringLiteral("close"));
             panel->addPage(QStringLiteral("Point Info"), vesk::ui::kit::makeHintLabel(QStringLiteral("Click the map")),
                            QStringLiteral("info"));
             return alone(panel);
         }},
        {"kit_rows",
         {300, 160},
         [&] {
             auto *box = new QWidget;
             auto *layout = new QVBoxLayout(box);
             layout->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Terrain")));
             layout->addWidget(vesk::ui::kit::makeCaptionLabel(QStringLiteral("Elevation")));
             layout->addWidget(vesk::ui::kit::makeValueLabel(QStringLiteral("2,417 m")));
             layout->addWidget(vesk::ui::kit::makeHintLabel(QStringLiteral("From the terrain tiles under the cursor")));
             return alone(box);
         }},
        {"basemap_pane", {300, 300}, [&] { return alone(new BasemapPane(&basemapMenu)); }},
        {"layers_panel",
         {300, 300},
         [&] {
             auto *panel = new LayersPanel;
             panel->addSection(QStringLiteral("Basemap"));
             // The picker is drawn but not clicked, so its callback can be empty.
             panel->addBasemapPicker([] {});
             panel->setBasemapCaption(QStringLiteral("Topographic"), QStringLiteral("Contours and hill shade"));
             panel->addSection(QStringLiteral("Overlays"));
             panel->addToggleRow(QStringLiteral("Lat/Lon Grid"), &contents, QStringLiteral("Parallels"),
                                 QStringLiteral("grid_on"));
             return alone(panel);
         }},
        {"coordinate_strip",
         {600, 24},
         [&] {
             // Both values are set here, so the strip has texts to draw and not just its tags.
             auto *strip = new CoordinateStrip;
             strip->addField(QStringLiteral("DD"), QString(), QStringLiteral("-00.00000, -000.00000"), 5)
                 ->setText(QStringLiteral("44.42800, -110.58850"));
             strip->addField(QStringLiteral("UTM"), QString(), QStringLiteral("00X 000000 0000000"), 3)
                 ->setText(QStringLiteral("12T 532651 4919401"));
             return alone(strip);
         }},
        {"chat_pane",
         {300, 300},
         [&] {
             auto *chat = new ChatPane([](const QString &) { return true; });
             chat->addMessage(QStringLiteral("Base"), QStringLiteral("Team 2 at the trailhead"), false);
             chat->addMessage(QStringLiteral("Me"), QStringLiteral("Copy"), true);
             return alone(chat);
         }},
        {"notification_panel", {340, 300}, [&] { return alone(new NotificationPanel(&center, nullptr)); }},
        {"toast",
         {420, 200},
         [&] {
             // The toast stack is a child of this host and is pictured through it. The flat
             // background gives the toast something to stand out from.
             auto *host = new QWidget;
             host->setStyleSheet(QStringLiteral("background: #20252a;"));
             auto *stack = new ToastStack(host);
             stack->push(QStringLiteral("Area saved"), QStringLiteral("Ready to use offline"), {});
             return alone(host);
         }},
        {"qr_dialog",
         {360, 420},
         [&] {
             return alone(new QrDialog(nullptr, QStringLiteral("Share Point"),
                                       QStringLiteral("quorvale://point?lat=44.428&lon=-110.5885"),
                                       QStringLiteral("Scan this on a phone.")));
         }},
    };

    // The widget tree is destroyed at the end of each turn, before the next one is built.
    for (const Picture &p : pictures) {
        SCOPED_TRACE(p.name);
        Shown shown = p.make();
        // Sized before it is shown, so that the first layout already uses the final size.
        shown.owner->resize(p.size);
        shown.owner->show();
        // Two rounds, because handling the first events can post more, such as layout requests and
        // repaints, that the picture should include.
        QApplication::processEvents();
        QApplication::processEvents();
        const QString path = folder.filePath(QString::fromLatin1(p.name) + QStringLiteral(".png"));
        ASSERT_TRUE(shown.subject->grab().save(path, "PNG"));
        QImage back(path);
        ASSERT_FALSE(back.isNull());
        // grab() scales its pixels by the device pixel ratio, so the two sizes agree only where
        // that ratio is 1.
        EXPECT_EQ(back.size(), shown.subject->size());
        // Dropping the alpha channel makes pixels compare by their visible colour alone.
        const auto [share, colours] = drawnShare(back.convertToFormat(QImage::Format_RGB32));
        EXPECT_GE(colours, 4) << "only " << colours << " colours";
        // The share is small because most widgets are largely background: at 900 by 36 pixels it
        // asks for more than 162 drawn ones. The colour count beside it rejects a picture of just
        // two or three flat areas.
        EXPECT_GT(share, 0.005) << "drawn share " << share;
    }
}
