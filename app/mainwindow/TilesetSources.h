#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace vesk::app::mainwindow {

// What the remembered 3D tilesets need of the window.
struct TilesetHooks {
    QWidget *dialogParent = nullptr;
    // Puts a tileset on the globe: its title, or nothing when the engine
    // refused it (the engine has said why).
    std::function<std::optional<QString>(const QString &source, const QString &token)> addToGlobe;
    // The layers panel's row for a tileset (one per source).
    std::function<void(const QString &source, const QString &title)> showRow;
    std::function<void(const QString &line)> log;
    // Appends to a remembered list ("archives/tilesets") unless listed.
    std::function<void(const QString &key, const QString &value)> remember;
    // True while the window writes settings (false in picture mode).
    std::function<bool()> keepSettings;
    std::function<int(QDialog *dialog)> runDialog;
    // A file to open: parent, caption, start folder, filter; empty when cancelled.
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> openFileName;
};

// 3D Tiles tilesets added by the user: the Add 3D Tiles dialog, adding one
// to the globe, the remembered list restored at start, and their access
// tokens, which live in the sealed secret store only. A token goes with a
// tileset only over https or to this computer, and never holds control
// characters (it becomes a request header). GUI thread only.
class TilesetSources : public QObject {
    Q_OBJECT
public:
    explicit TilesetSources(TilesetHooks hooks, QObject *parent = nullptr);

    // The Add 3D Tiles dialog; on OK adds, remembers and keeps the token.
    void showAddDialog();
    // True when the tileset is on the globe (also when it already was).
    bool add(const QString &source, const QString &token);
    // Adds every remembered tileset with its token.
    void restore();
    // The stored token of a source: the secret store's, else one left in
    // the plain "archives/tilesetTokens" map by an earlier version (moved
    // into the secret store and out of the map when read); empty when none.
    QString tokenFor(const QString &source);
    // Forgets the source's token in both places.
    void forgetToken(const QString &source);
    // Why a source cannot be a tileset: an address over 4096 characters, or
    // one with "://" that is not http(s) with a host. Nothing when it may.
    static std::optional<QString> sourceRefusal(const QString &source);
    // Why a token may not go with this source, or nothing when it may.
    static std::optional<QString> tokenRefusal(const QString &source, const QString &token);
    // The secret store's name for a source's token.
    static QString secretName(const QString &source);

private:
    TilesetHooks m_hooks;
};

} // namespace vesk::app::mainwindow
