#pragma once

// What the plugin runtime needs of a plugin pane. The runtime knows panes
// only through this interface; the pane that lays rows out in widgets lives
// in the plugin UI library (plugins/ui/PluginPane.h) and is made through
// the host hook `makePluginPane`. GUI thread only.

#include "base/Result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace vesk::plugins {

class PluginPaneApi : public QObject {
public:
    // Calls a plugin callback with arguments under a label; does nothing for
    // callback 0 or a plugin that no longer runs.
    using Dispatch = std::function<void(int callbackId, const QJsonArray &args, const QString &label)>;

    explicit PluginPaneApi(QObject *parent) : QObject(parent) {}
    ~PluginPaneApi() override = default;

    // Adds a row of `kind` ("heading", "hint", "separator", "label", "text",
    // "number", "select", "check", "button", "list", "image", "progress");
    // a failure for an unknown kind.
    virtual base::Status addRow(const QString &kind, const QString &id, const QJsonObject &options) = 0;
    // Sets or reads the value of an addressable row; unknown ids do nothing
    // and read as null.
    virtual void setValue(const QString &id, const QJsonValue &value) = 0;
    virtual QJsonValue value(const QString &id) const = 0;
    // "enabled" enables the row's control; any other flag shows or hides it.
    virtual void setFlag(const QString &id, const QString &flag, bool on) = 0;
    // Removes every row; rows added afterwards start at the top.
    virtual void clearRows() = 0;
    // The page content widget the host gave, or null once it is gone.
    virtual QWidget *hostWidget() const = 0;

    QString title;
    QString icon;
};

} // namespace vesk::plugins
