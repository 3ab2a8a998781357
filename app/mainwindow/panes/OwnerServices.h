#pragma once

// What the window lends the owners of its panes and overlays: the globe and
// the GIS workbench (both outlive every owner), the parts built after an
// owner (looked up when used, null until they exist), the window's messages,
// side pages and settings gate, and the questions it asks the user. The
// window fills the record; tests fill their own. Any function member may be
// empty and is then not called (a lookup answers null, a question no).

#include "app/mainwindow/WindowForward.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace vesk::app::mainwindow {

// The questions an owner asks the user, answered by the window's dialogs or
// by a test.
struct OwnerDialogs {
    std::function<void(const QString &title, const QString &text)> warning;
    // The chosen file, or empty when cancelled.
    std::function<QString(const QString &caption, const QString &folder, const QString &filter)> openFile;
    std::function<bool(const QString &title, const QString &text)> confirm;
    // The text entered, or nothing when cancelled.
    std::function<std::optional<QString>(const QString &title, const QString &label, const QString &text)> askText;
};

struct OwnerServices {
    // Parent of the owners' actions and objects, and of their dialogs.
    QWidget *window = nullptr;
    vesk::app::globe::GlobeView *globe = nullptr;
    vesk::app::workbench::GisWorkbench *workbench = nullptr;
    std::function<vesk::app::team::TeamPane *()> teamPane;
    std::function<vesk::gnss::GnssLink *()> gnssLink;
    std::function<void(const QString &line)> log;
    std::function<void(const QString &text)> setStatus;
    // A notification; `onClick` runs when the user clicks it (may be empty).
    std::function<void(const QString &title, const QString &text, std::function<void()> onClick)> notify;
    // Shows a side-panel page by index; -1 closes the panel.
    std::function<void(int page)> showSidePage;
    std::function<void(QWidget *pane)> showTaskPane;
    // The one gate for writing a setting (writes nothing in picture runs).
    std::function<void(const QString &key, const QVariant &value)> storeSetting;
    // Whether stored switches are restored (false in picture runs).
    std::function<bool()> keepSettings;
    // Gives an action the window's look: icon, ribbon label and tooltip.
    std::function<void(QAction *action, const char *iconName, const QString &iconText, const QString &tip)> decorateAction;
    OwnerDialogs dialogs;

    vesk::app::team::TeamPane *team() const { return teamPane ? teamPane() : nullptr; }
    vesk::gnss::GnssLink *receiver() const { return gnssLink ? gnssLink() : nullptr; }
    void writeLog(const QString &line) const
    {
        if (log)
            log(line);
    }
    void status(const QString &text) const
    {
        if (setStatus)
            setStatus(text);
    }
    // Says why something the user opened (a link, a plugin file) was
    // refused where the user looks: the log, the status line and a notice
    // titled `title`, which stays when the thing came with the program's
    // start and later start-up lines take the status line.
    void refuse(const QString &title, const QString &text) const
    {
        writeLog(text);
        status(text);
        if (notify)
            notify(title, text, {});
    }
    void showPage(int page) const
    {
        if (showSidePage)
            showSidePage(page);
    }
    void decorate(QAction *action, const char *iconName, const QString &iconText, const QString &tip) const
    {
        if (decorateAction)
            decorateAction(action, iconName, iconText, tip);
    }
};

} // namespace vesk::app::mainwindow
