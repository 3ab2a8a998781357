#pragma once

// A plugin's side pane: simple form rows laid out in a page content widget
// that the host gave, addressable by row id, whose widget signals call the
// plugin's script functions. The pane never owns the content widget: when
// the host deletes it, rows added afterwards are dropped and value
// operations find nothing. Row ids are compared exactly; neither the number
// of panes nor of rows is limited (the host decides whether it has a page).
// GUI thread only.

#include "plugins/PluginHostHooks.h"
#include "plugins/api/PluginPaneApi.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QVBoxLayout;

namespace vesk::plugins::ui {

class PluginPane : public vesk::plugins::PluginPaneApi {
public:
    // Installs a vertical layout on `host` (margins 0, 0, 0, 14; spacing 6;
    // a closing stretch). `dispatch` calls the plugin's callbacks.
    PluginPane(QObject *parent, QWidget *host, const QString &title, const QString &icon, Dispatch dispatch,
               QString pluginFolder = QString());
    ~PluginPane() override;

    base::Status addRow(const QString &kind, const QString &id, const QJsonObject &options) override;
    void setValue(const QString &id, const QJsonValue &value) override;
    QJsonValue value(const QString &id) const override;
    void setFlag(const QString &id, const QString &flag, bool on) override;
    void clearRows() override;
    QWidget *hostWidget() const override { return m_host.data(); }

    // Inserts a row above the closing stretch; a non-empty id makes it
    // addressable (an older row of that id goes on the next event-loop turn).
    void insertRow(const QString &id, QWidget *row, QObject *value);
    // A row widget holding an optional caption and the widget.
    static QWidget *captionedRow(const QString &caption, QWidget *widget);
    // The live value widget of a row, or null.
    QObject *valueWidget(const QString &id) const;

private:
    QPointer<QWidget> m_host;
    QVBoxLayout *m_layout = nullptr;
    std::map<QString, QPointer<QObject>> m_values;
    std::map<QString, QPointer<QWidget>> m_rows;
    Dispatch m_dispatch;
    QString m_folder;
};

// Fills the members of `hooks` that need widgets and are still empty:
// makePluginPane (PluginPane) and the file dialogs (QFileDialog, parented
// to the `window` hook's widget).
void addPluginUiHooks(vesk::plugins::PluginHostHooks &hooks);

// Text of a value as pane rows show it: strings as they are, numbers with
// six significant digits, anything else as compact JSON.
QString paneValueText(const QJsonValue &value);
// Text of a value as select items hold it: numbers in shortest form.
QString paneItemText(const QJsonValue &value);

} // namespace vesk::plugins::ui
