#pragma once

// The side-panel page of the geoprocessing tools: a browser listing the
// catalogue by category, the form of one tool built from its description,
// and the run of that tool on a pool thread whose output goes to the host.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "geoprocessing/tools/ToolModel.h"
#include "gis/Bounds.h"
#include "gis/Geometry.h"
#include "gis/document/GisDocumentFwd.h"
#include "map/engine/EngineFwd.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QFormLayout;

namespace vesk::geoprocessing::ui {

// The services a host hands the pane when it builds it. Every member may be
// left empty except the document.
struct GeoprocessingPaneServices {
    vesk::gis::document::GisDocument *document = nullptr;
    // The ground extent currently in view (degrees); empty without ground.
    std::function<std::optional<vesk::gis::Bounds>()> viewExtent;
    // Lets the user click one point on the map, showing the hint, then calls
    // back on the GUI thread at most once.
    std::function<void(const QString &hint, std::function<void(const vesk::gis::Coord &)>)> pickPoint;
    // Receives the output of a successful run on the GUI thread.
    std::function<void(const vesk::geoprocessing::tools::ToolSpec &, vesk::geoprocessing::tools::ToolOutput)> addOutput;
    // The globe's engine, passed to every run for terrain heights; not owned.
    vesk::map::engine::MapFacade *engine = nullptr;
    // A monotonic clock in milliseconds used to time runs; called on pool
    // threads. Empty: the steady clock.
    std::function<qint64()> clockMs;
};

class GeoprocessingPane : public QWidget {
    Q_OBJECT
public:
    GeoprocessingPane(vesk::gis::document::GisDocument *document, QWidget *parent = nullptr);
    GeoprocessingPane(const GeoprocessingPaneServices &services, QWidget *parent = nullptr);
    // Waits for a run that was given the engine (it may be sampling heights
    // through it); any other run finishes on its own and its result is dropped.
    ~GeoprocessingPane() override;

    // Host members, assigned once after construction (or from the services record).
    std::function<std::optional<vesk::gis::Bounds>()> viewExtent;
    std::function<void(const QString &hint, std::function<void(const vesk::gis::Coord &)>)> pickPoint;
    std::function<void(const vesk::geoprocessing::tools::ToolSpec &, vesk::geoprocessing::tools::ToolOutput)> addOutput;
    vesk::map::engine::MapFacade *engine = nullptr;

    // Opens the tool with this id on the form page; an unknown id changes nothing.
    void openTool(const QString &id);
    // The tool list, with the search box focused.
    void showBrowser();
    // Validates the form and starts a run; does nothing without an open tool
    // or while a run is under way.
    void runTool();
    bool isRunning() const { return m_running; }
    // Blocks until a run that holds the engine has finished, then drops the
    // engine: the host calls it before it destroys the engine.
    void releaseEngine();

    // The open tool; null until one is opened.
    const vesk::geoprocessing::tools::ToolSpec *currentTool() const { return m_current; }
    // The input widget of a parameter key of the open tool; null for none.
    QWidget *inputWidget(const QString &key) const;
    // 0 the browser, 1 the form.
    int currentPage() const;
    QTreeWidget *toolList() const { return m_list; }
    QLineEdit *searchBox() const { return m_search; }
    QPushButton *runButton() const { return m_run; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *descriptionLabel() const { return m_description; }
    QPlainTextEdit *notesBox() const { return m_notes; }
    QToolButton *backButton() const { return m_back; }

private:
    struct RunState;

    void build();
    void fillToolList(const QString &filter);
    void buildForm(const vesk::geoprocessing::tools::ToolSpec &tool);
    void refreshLayerChoices();
    void refreshFieldChoices(const QString &layerKey);
    void finishRun(const vesk::geoprocessing::tools::ToolSpec *tool, vesk::geoprocessing::tools::ToolOutput output,
                   qint64 elapsedMs);
    static void deliver(QPointer<GeoprocessingPane> pane, const vesk::geoprocessing::tools::ToolSpec *tool,
                        vesk::geoprocessing::tools::ToolOutput output, qint64 elapsedMs);

    QPointer<vesk::gis::document::GisDocument> m_document;
    std::function<qint64()> m_clock;
    QStackedWidget *m_stack = nullptr;
    QLineEdit *m_search = nullptr;
    QTreeWidget *m_list = nullptr;
    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QWidget *m_formHost = nullptr;
    QFormLayout *m_form = nullptr;
    QPushButton *m_run = nullptr;
    QLabel *m_status = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    const vesk::geoprocessing::tools::ToolSpec *m_current = nullptr;
    std::map<QString, QWidget *> m_inputs;
    bool m_running = false;
    std::shared_ptr<RunState> m_inflight;
    // Document layers whose features changed while the run was under way.
    std::set<quint64> m_changedDuringRun;
};

} // namespace vesk::geoprocessing::ui
