#pragma once

// The offline download page in the window: the pane with the hooks through
// which it reaches the globe, the drawing tools and the archives, the
// command that opens it, and the command line's area download.

#include "app/mainwindow/WindowForward.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace vesk::app::mainwindow {

// What the download page's owner uses. Every member is set; the globe, the
// workbench and the archive sources outlive the owner.
struct DownloadWiringHooks {
    vesk::app::globe::GlobeView *globe = nullptr;
    // Its tool surface draws the box.
    vesk::app::workbench::GisWorkbench *workbench = nullptr;
    // A saved area's archives are opened and remembered there.
    ArchiveSources *archives = nullptr;
    std::function<QAction *(const QString &text)> makeAction;
    // The address-point saving of the pane's hooks.
    std::function<void(vesk::offline::ui::DownloadAreaHooks &hooks)> fillAddressHooks;
    std::function<void(int page)> showSidePage;
    // Whether this is a picture run (a failure then goes to the log).
    std::function<bool()> shotMode;
    std::function<QString()> statusText;
    std::function<void(const QString &text)> setStatus;
    std::function<void(const QString &text)> log;
    std::function<void(const QString &key, const QVariant &value)> storeSetting;
};

class DownloadWiring : public QObject {
    Q_OBJECT
public:
    DownloadWiring(DownloadWiringHooks hooks, QObject *parent);

    vesk::offline::ui::DownloadAreaPane *pane() const { return m_pane; }
    int page() const { return m_page; }
    void setPage(int page) { m_page = page; }
    // A download run of this session ended with a failure.
    bool failed() const { return m_failed; }
    bool isRunning() const;

    // "Download Area…", which opens the page.
    void buildAction();
    vesk::offline::ui::DownloadAreaPane *buildPane(QWidget *parent = nullptr);
    // Shows the page and lets the pane refresh itself.
    void openPane();
    void setAddresses(bool on);
    // The command line's area download: "south,west,north,east" (C-locale
    // numbers, in any corner order), "min-max" zooms, a basemap id or
    // "none", a terrain zoom or "off", and a folder; false for a box that
    // does not read or a download that did not start.
    bool startDownloadArea(const QString &box, const QString &zoomRange, const QString &basemap, const QString &terrain,
                           const QString &folder);

private:
    DownloadWiringHooks m_hooks;
    vesk::offline::ui::DownloadAreaPane *m_pane = nullptr;
    bool m_failed = false;
    int m_page = -1;
};

} // namespace vesk::app::mainwindow
