#pragma once

// Shared fixtures of the plugin package tests: plugin folders written on
// disk, packages made with libzip or (for hostile ones) Python's zipfile,
// and a fake runtime that records what the manager asks of it.

#include "plugins/manager/PluginManager.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// Writes `files` (relative name -> content) below `folder`.
void writeFiles(const QString &folder, const std::vector<std::pair<QString, QByteArray>> &files);
// A plugin folder with a manifest of that id (and name) and a main.js.
void writePluginFolder(const QString &folder, const QString &id, const QString &extraJson = QString());
QByteArray manifestJson(const QString &id, const QString &extraJson = QString());

// A zip archive written with libzip; entries in order; an optional archive
// comment. False when libzip refused.
bool writeZip(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries,
              const QByteArray &comment = QByteArray());

// Runs a Python script (python3 -c) with the arguments; its exit code.
int runPython(const QString &script, const QStringList &args);

// Every file below `folder`, relative, sorted, with its content.
std::map<QString, QByteArray> snapshotTree(const QString &folder);

class FakeRuntime final : public vesk::plugins::manager::PluginRuntimeHandle {
public:
    FakeRuntime(vesk::plugins::PluginManifest manifest, QString folder, QString dataFolder, QObject *parent)
        : vesk::plugins::manager::PluginRuntimeHandle(parent), manifest(std::move(manifest)), folder(std::move(folder)),
          dataFolder(std::move(dataFolder))
    {}

    bool start() override;
    void stop() override;
    bool isRunning() const override { return running; }
    QString lastError() const override { return error; }
    void appendLog(const QString &level, const QString &text) override { log.push_back(level + ": " + text); }
    QStringList logLines() const override { return QStringList(log.begin(), log.end()); }
    bool hasListener(const QString &event) const override { return mapListeners.count(event) > 0; }
    bool hasItemListeners() const override { return itemListener; }
    bool hasLocationListeners() const override { return locationListener; }
    bool hasOutgoingListeners() const override { return outgoingListener; }
    bool hasCotListeners() const override { return cotListener; }
    void deliverMapEvent(const QString &name, const QJsonObject &data) override;
    void deliverItems(const QJsonObject &change) override { items.push_back(change); }
    void deliverLocation(const QJsonObject &position) override { positions.push_back(position); }
    void deliverCot(const QByteArray &xml, const QString &via) override { cot.push_back(xml + "|" + via.toUtf8()); }
    void deliverOutgoingCot(const QJsonObject &event) override { outgoing.push_back(event); }
    std::vector<vesk::plugins::PluginMenuEntry> menuEntries() const override { return menus; }

    // Changes a listener flag and tells the manager, as a script would.
    void listen(bool location, bool items);

    vesk::plugins::PluginManifest manifest;
    QString folder;
    QString dataFolder;
    QString failWith; // start fails with this error when set
    bool running = false;
    QString error;
    int starts = 0;
    int stops = 0;
    bool itemListener = false;
    bool locationListener = false;
    bool outgoingListener = false;
    bool cotListener = false;
    std::map<QString, int> mapListeners;
    std::vector<QString> log;
    std::vector<QJsonObject> items;
    std::vector<QJsonObject> positions;
    std::vector<QByteArray> cot;
    std::vector<QJsonObject> outgoing;
    std::vector<QString> mapEvents;
    std::vector<vesk::plugins::PluginMenuEntry> menus;
};

// Makes FakeRuntimes and keeps every one it made, in order.
class FakeFactory final : public vesk::plugins::manager::PluginRuntimeFactory {
public:
    vesk::plugins::manager::PluginRuntimeHandle *create(const vesk::plugins::PluginManifest &manifest, const QString &folder,
                                                        const QString &dataFolder, vesk::plugins::PluginHostHooks *hooks,
                                                        vesk::plugins::PluginBus *bus, QObject *parent) override;
    // The latest runtime made for the id, or null.
    FakeRuntime *latest(const QString &id) const;
    int created(const QString &id) const;

    std::vector<QPointer<FakeRuntime>> made;
    std::vector<QString> madeIds;
    std::map<QString, QString> failures; // id -> start error
};

// A manager over `pluginsDir` with a fake factory and a prompt that
// records each question and answers `answer`.
struct ManagerRig {
    explicit ManagerRig(const QString &pluginsDir, vesk::plugins::PluginHostHooks hooks = {});
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<std::vector<QString>> questions = std::make_shared<std::vector<QString>>();
    std::shared_ptr<bool> answer = std::make_shared<bool>(true);
    std::unique_ptr<vesk::plugins::manager::PluginManager> manager;
};

// Clears the application's settings (each test starts without any).
void clearSettings();
// Every key of the application's settings with its value.
std::map<QString, QVariant> allSettings();

} // namespace vesk::test
