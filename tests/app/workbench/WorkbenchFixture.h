#pragma once

// A GIS workbench over a real globe whose questions the test answers and
// whose status and log lines it records.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDialog>
#include <QMenu>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisLayerList.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchHost.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "app/workbench/tools/MapTools.h"
#include "base/Clock.h"
#include "gis/FeatureSet.h"
#include "gis/document/LayerStyle.h"
#include "gis/document/GisDocument.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

namespace vesk::test::workbench {

struct Question {
    QString kind, title, label, start, filter;
    QStringList items;
};

// Gives the queued answers in order; a question with no answer left is
// cancelled. Every question is noted.
class ScriptedDialogs : public vesk::app::workbench::WorkbenchDialogs {
public:
    std::deque<QString> answers;
    QStringList files;
    bool yes = false;
    std::vector<Question> *asked = nullptr;
    // Picks the entry of a menu the workbench shows; none closes it.
    std::function<QAction *(QMenu *, const QPoint &)> onMenu;

    QString next()
    {
        if (answers.empty())
            return QString();
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString openFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        asked->push_back({"open", caption, QString(), dir, filter, {}});
        return next();
    }
    QStringList openFileNames(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        asked->push_back({"openMany", caption, QString(), dir, filter, {}});
        return files;
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &start, const QString &filter) override
    {
        asked->push_back({"save", caption, QString(), start, filter, {}});
        return next();
    }
    bool askYesNo(QWidget *, const QString &title, const QString &text) override
    {
        asked->push_back({"ask", title, text, QString(), QString(), {}});
        return yes;
    }
    QString chooseItem(QWidget *, const QString &title, const QString &label, const QStringList &items) override
    {
        asked->push_back({"item", title, label, QString(), QString(), items});
        return next();
    }
    // "start" notes the preselected entry.
    QString chooseItemAt(QWidget *, const QString &title, const QString &label, const QStringList &items, int current) override
    {
        asked->push_back({"item", title, label, QString::number(current), QString(), items});
        return next();
    }
    // The answer is the next queued text read as a number; "start" notes
    // the value, minimum, maximum, decimals and step.
    std::optional<double> askDouble(QWidget *, const QString &title, const QString &label, double value, double minimum,
                                    double maximum, int decimals, double step) override
    {
        asked->push_back({"number",
                          title,
                          label,
                          QStringLiteral("%1 %2..%3 %4 %5").arg(value).arg(minimum).arg(maximum).arg(decimals).arg(step),
                          QString(),
                          {}});
        const QString answer = next();
        bool ok = false;
        const double number = answer.toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    }
    // Dialogs the workbench builds are answered by onDialog; without it
    // they are cancelled.
    std::function<int(QDialog &)> onDialog;
    int runDialog(QDialog &dialog) override { return onDialog ? onDialog(dialog) : 0; }
    QString askText(QWidget *, const QString &title, const QString &label, const QString &text) override
    {
        asked->push_back({"text", title, label, text, QString(), {}});
        return next();
    }
    // The answer is the next queued text read as a number; "start" notes
    // the value, minimum, maximum and step.
    std::optional<int> askInteger(QWidget *, const QString &title, const QString &label, int value, int minimum, int maximum,
                                  int step) override
    {
        asked->push_back({"integer",
                          title,
                          label,
                          QStringLiteral("%1 %2..%3 %4").arg(value).arg(minimum).arg(maximum).arg(step),
                          QString(),
                          {}});
        const QString answer = next();
        bool ok = false;
        const int number = answer.toInt(&ok);
        return ok ? std::optional<int>(number) : std::nullopt;
    }
    QAction *execMenu(QMenu *menu, const QPoint &position) override
    {
        QStringList items;
        for (QAction *action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("---") : action->text());
        asked->push_back({"menu", QString(), QString(), QString(), QString(), items});
        return onMenu ? onMenu(menu, position) : nullptr;
    }
};

// Gives the workbench's host record dialogs that note every question in
// `asked`; the dialogs, for the test to queue answers.
inline ScriptedDialogs *scriptDialogs(vesk::app::workbench::WorkbenchHost &host, std::vector<Question> &asked)
{
    auto scripted = std::make_shared<ScriptedDialogs>();
    scripted->asked = &asked;
    host.dialogs = scripted;
    return scripted.get();
}

// A layer of `count` lines, line i from (10 + i°, 45°) to (10.5 + i°, 45.5°),
// with ids 1 … count.
inline vesk::gis::document::GisLayer lineLayer(const QString &name, int count, bool editable)
{
    vesk::gis::document::GisLayer layer;
    layer.name = name;
    layer.editable = editable;
    layer.features.kind = vesk::gis::GeometryKind::Line;
    for (int i = 0; i < count; ++i)
        layer.features.features.push_back(
            vesk::gis::Feature{i + 1, vesk::gis::makeLine({{10.0 + i, 45.0}, {10.5 + i, 45.5}}), {}});
    return layer;
}

struct WorkbenchTest : ::testing::Test {
    // With `imagery`, the globe's services carry the overlays' imagery
    // factories, as the program's window has them.
    explicit WorkbenchTest(bool imagery = false)
        : globe(imagery ? vesk::test::globeServicesWithOverlays() : vesk::test::globeServices())
    {}

    vesk::app::globe::GlobeView globe;
    QWidget dialogParent;
    QStringList statuses;
    QStringList logs;
    std::vector<Question> asked;
    ScriptedDialogs *dialogs = nullptr;
    std::unique_ptr<vesk::app::workbench::GisWorkbench> bench;
    std::filesystem::path folder;
    // The clock the workbench is made with; a test hands in its own before
    // SetUp.
    const vesk::base::Clock *benchClock = &vesk::base::systemClock();

    void SetUp() override
    {
        QSettings().remove("gis/lastDir");
        folder = vesk::test::makeTempDir("workbench");
        vesk::app::workbench::WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [this](const QString &s) { statuses << s; };
        host.log = [this](const QString &s) { logs << s; };
        host.clock = benchClock;
        dialogs = scriptDialogs(host, asked);
        bench = std::make_unique<vesk::app::workbench::GisWorkbench>(&globe, &dialogParent, std::move(host));
    }

    vesk::gis::document::GisDocument &doc() { return *bench->document(); }
    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.back(); }
    std::size_t layerCount() { return doc().layers().size(); }
    const vesk::gis::document::GisLayer &top() { return *doc().layers().back(); }
    // The first layer of this name; null when there is none.
    const vesk::gis::document::GisLayer *named(const QString &name)
    {
        for (const vesk::gis::document::GisLayer *layer : doc().layers())
            if (layer->name == name)
                return layer;
        return nullptr;
    }
    // The text of feature `index`'s attribute `field`, "<none>" without the
    // field, "<null>" for a null value.
    static std::string value(const vesk::gis::document::GisLayer &layer, std::size_t index, const char *field)
    {
        const int i = layer.features.fieldIndex(field);
        if (i < 0)
            return "<none>";
        const auto &v = layer.features.features.at(index).values.at(std::size_t(i));
        return vesk::gis::isNull(v) ? "<null>" : vesk::gis::valueToText(v);
    }
    // The same as the document writes it, a null value included.
    static std::string text(const vesk::gis::document::GisLayer &layer, std::size_t index, const char *field)
    {
        const int i = layer.features.fieldIndex(field);
        return i < 0 ? "<none>" : vesk::gis::valueToText(layer.features.features.at(index).values.at(std::size_t(i)));
    }
    // Everything the document holds: its project JSON without the embedded
    // GeoJSON (whose temporary names differ between writes) and each layer's
    // fields and features written out.
    std::string state()
    {
        QJsonObject json = doc().toJson();
        QJsonArray layers = json.value("layers").toArray();
        for (qsizetype i = 0; i < layers.size(); ++i) {
            QJsonObject layer = layers.at(i).toObject();
            layer.remove("geojson");
            layers.replace(i, layer);
        }
        json.insert("layers", layers);
        std::string out = QJsonDocument(json).toJson().toStdString();
        for (const auto &layer : doc().layers()) {
            out += "layer " + std::to_string(layer->id) + " selection " + std::to_string(layer->selection.size()) + "\n";
            for (const auto &field : layer->features.fields)
                out += " field " + field.name + " " + vesk::gis::fieldTypeName(field.type) + "\n";
            for (const auto &feature : layer->features.features) {
                out += " feature " + std::to_string(feature.id) + " coords " +
                       std::to_string(feature.geometry.parts.size() + feature.geometry.polygons.size()) + ":";
                for (const auto &value : feature.values)
                    out += " [" + vesk::gis::valueToText(value) + "]";
                out += "\n";
            }
        }
        return out;
    }
    QString path(const std::string &name) const { return QString::fromStdString((folder / name).string()); }
    void write(const std::string &name, const std::string &bytes) { vesk::test::writeFile(folder / name, bytes); }
};

} // namespace vesk::test::workbench
