// The mouse wheel over a spin box, combo box or slider without keyboard
// focus changes nothing and scrolls the pane under it; with focus it turns
// the value as before. Checked over every such input of the UAS pane, every
// form of the geoprocessing pane and the print dialog, with the guard
// installed as the program installs it.
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/uas/ui/UasPaneFixture.h"

#include "app/workbench/PrintLayout.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "ui/kit/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

using vesk::ui::kit::WheelGuard;

// The guard on the application, as the program's start-up puts it there.
struct GuardOnApplication {
    WheelGuard guard;
    GuardOnApplication() { qApp->installEventFilter(&guard); }
    ~GuardOnApplication() { qApp->removeEventFilter(&guard); }
};

QString valueOf(QWidget *w)
{
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
        return spin->text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return QString::number(combo->currentIndex()) + QLatin1Char(':') + combo->currentText();
    if (auto *slider = qobject_cast<QAbstractSlider *>(w))
        return QString::number(slider->value());
    return {};
}

void wheel(QWidget *w, int delta)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// Wheels every guarded input under `root` up and down without focus;
// returns how many it tried. Each must keep its value, and none may take
// focus from the wheel.
int wheelEveryInput(QWidget *root, const std::string &where)
{
    int tried = 0;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!WheelGuard::guards(w) || w->inherits("QScrollBar") || !w->isEnabled())
            continue;
        w->ensurePolished();
        w->clearFocus();
        const QString before = valueOf(w);
        for (int delta : {120, -120, -120, 120, 480, -480})
            wheel(w, delta);
        EXPECT_EQ(valueOf(w), before) << where << ": " << w->metaObject()->className() << " " << w->objectName().toStdString();
        EXPECT_NE(w->focusPolicy(), Qt::WheelFocus) << where << ": " << w->objectName().toStdString();
        ++tried;
    }
    return tried;
}

} // namespace

struct WheelGuardUas : vesk::uas::test::UasPaneTest {};

TEST_F(WheelGuardUas, EveryInputIsLeftAloneAndThePaneScrolls)
{
    GuardOnApplication guarded;
    makePane();
    // Choices the pane fills only once an aircraft is heard.
    child<QComboBox>("flightModeChoice")->addItems({"Loiter", "Guided", "Auto"});
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(380, 300);
    auto *page = pane.release();
    area.setWidget(page);
    pane.reset(page);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    // Every link choice shows other fields; each is wheeled.
    int tried = 0;
    auto *choice = child<QComboBox>("linkChoice");
    for (int i = 0; i < choice->count(); ++i) {
        choice->setCurrentIndex(i);
        tried += wheelEveryInput(page, "UAS pane, link " + choice->currentText().toStdString());
    }
    EXPECT_GE(tried, 3 * 14) << "the pane's spin boxes and combo boxes were all reached";

    // Over the "Takeoff to" field the pane scrolls instead.
    auto *takeoff = child<QDoubleSpinBox>("takeoffAltitudeField");
    area.ensureWidgetVisible(takeoff);
    QScrollBar *bar = area.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    const double value = takeoff->value();
    wheel(takeoff, -120);
    EXPECT_EQ(takeoff->value(), value);
    EXPECT_GT(bar->value(), scrolled) << "the wheel went on to the pane";

    // With keyboard focus, the field turns as before.
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    takeoff->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(takeoff->hasFocus());
    wheel(takeoff, 120);
    EXPECT_GT(takeoff->value(), value);
    pane.release(); // the scroll area owns it
}

TEST(WheelGuardGeoprocessing, EveryToolFormKeepsItsValues)
{
    GuardOnApplication guarded;
    vesk::gis::document::GisDocument doc;
    for (const char *name : {"roads", "areas"}) {
        vesk::gis::FeatureSet set;
        set.name = name;
        set.fields = {{"n", vesk::gis::FieldType::Integer}, {"label", vesk::gis::FieldType::Text}};
        vesk::gis::document::GisLayer layer;
        layer.name = QString::fromLatin1(name);
        layer.features = std::move(set);
        doc.addLayer(std::move(layer));
    }
    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    pane.resize(400, 900);
    pane.show();
    int tried = 0;
    for (const vesk::geoprocessing::tools::ToolSpec &tool : vesk::geoprocessing::tools::toolRegistry()) {
        pane.openTool(tool.id);
        tried += wheelEveryInput(&pane, "tool " + tool.id.toStdString());
    }
    EXPECT_GT(tried, 20);
}

struct WheelGuardPrint : vesk::test::workbench::WorkbenchTest {};

TEST_F(WheelGuardPrint, ThePrintDialogKeepsItsChoices)
{
    GuardOnApplication guarded;
    QSettings().clear();
    int tried = 0;
    vesk::app::workbench::PrintDialogHooks hooks;
    hooks.exec = [&](QDialog &dialog) {
        dialog.show();
        tried = wheelEveryInput(&dialog, "print dialog");
        return int(QDialog::Rejected);
    };
    vesk::app::workbench::PrintLayoutDialog(
        &dialogParent, &globe, &doc(), bench->gisMap(), [](const QString &) {}, hooks);
    EXPECT_GE(tried, 2) << "paper and orientation";
}
