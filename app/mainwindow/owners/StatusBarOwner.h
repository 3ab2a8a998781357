#pragma once

// The window's status bar and message log: the coordinate read-out of the
// cursor or the view's centre, the status line (cleared 8 s after its last
// text), the basemap credit, the tile loading count, the range and the
// receiver's section; and the timestamped message log every status text also
// goes to. It follows the globe's signals itself. GUI thread only.

#include "app/mainwindow/WindowForward.h"
#include "app/mainwindow/owners/EarlyLines.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vesk::app::mainwindow {

// What the status bar is built over. `bar`, `globe`, `logView` and `clock`
// are set and outlive the owner; the widgets are placed on the bar's right
// end after the owner's own sections, in this order.
struct StatusBarParts {
    QStatusBar *bar = nullptr;
    vesk::app::globe::GlobeView *globe = nullptr;
    QPlainTextEdit *logView = nullptr;
    const vesk::base::Clock *clock = nullptr;
    std::vector<QWidget *> trailing;
    // The shortcut text of the action that opens an offline map (empty
    // without one), for the sentence shown when the network is unreachable.
    std::function<QString()> offlineMapKeys;
    // What was logged before the owner was made; shown first, in order.
    EarlyLines earlyLines;
};

class StatusBarOwner final : public QObject {
    Q_OBJECT
public:
    // Throws std::invalid_argument without the bar, the globe, the log view
    // or the clock.
    StatusBarOwner(StatusBarParts parts, QObject *parent);

    // A text on the status line and in the log, with the library prefixes of
    // network errors turned into plain words (plainStatusText).
    void setStatus(const QString &message);
    QString statusText() const;
    // A log line after the local time ("HH:mm:ss  text").
    void log(const QString &text);
    // The same line with the local time of `wallMs` (a line kept from before
    // this owner existed), and a status text set then.
    void logAt(qint64 wallMs, const QString &text);
    void setStatus(const QString &message, qint64 wallMs);
    QStringList logLines() const;

    // The receiver's section of the bar (rich text, "StatusSection").
    QLabel *receiverLabel() const { return m_receiverLabel; }
    // The basemap's title: the catalogue's, an archive's or a vector style's,
    // else the id itself.
    QString basemapTitle(const QString &id) const;
    // The credit section shows the basemap's title (until the globe has
    // credit lines of its own); the log says which basemap it is.
    // Returns the basemap's caption detail for the layers panel ("Vector",
    // "Offline  ·  …", the category and zoom), empty for an unknown id.
    QString showBasemap(const QString &id);
    QString basemapName() const { return m_basemapName; }
    // The renderer's description, once the globe's context is ready.
    QString rendererText() const { return m_rendererText; }
    // The credit lines of what the globe shows, else the basemap's title.
    void refreshAttribution();

    // The globe's signals, connected by the constructor.
    void onCursorMoved(double lat, double lon);
    void onCursorLeft();
    void onViewChanged();
    void onContextReady(const QString &description);
    void onTileActivity(int pending);
    // A basemap source that keeps failing: the status line says how, the
    // loading section says "Source failing" until the loading count changes.
    void onSourceProblem(const QString &basemapId, const QString &reason, int failures);
    // The status line's word that the map's online services got no answer,
    // and how to open an offline map instead. A sentence of the program's
    // still showing keeps its time there; the offline word follows it (it
    // is in the log at once).
    void showOfflineNotice();
    // A message of the map: on the status line, except a tile host's pause
    // once the network is known to be unreachable, and any while a sentence
    // of the program's is still showing (those go to the log only, and what
    // the line shows stays).
    void onMapMessage(const QString &text);

private:
    // The lines kept from before this owner existed, in order.
    void showEarlyLines();
    void updateCoordinateReadout(double lat, double lon, bool cursor);
    // Whether the line shows a sentence of the program's still in its time
    // (not the map's word, not the offline word, not word of work under way
    // that ends in an ellipsis).
    bool lineHoldsSentence() const;
    // The text on the status line for the next 8 s, not logged again.
    void showOnLine(const QString &message);

    StatusBarParts m_parts;
    QLabel *m_readoutTagLabel = nullptr;
    QLabel *m_ddLabel = nullptr;
    QLabel *m_dmsLabel = nullptr;
    QLabel *m_ddmLabel = nullptr;
    QLabel *m_utmLabel = nullptr;
    QLabel *m_mgrsLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QTimer *m_statusTimer = nullptr;
    QLabel *m_rangeLabel = nullptr;
    QLabel *m_activityLabel = nullptr;
    QLabel *m_attributionLabel = nullptr;
    QLabel *m_receiverLabel = nullptr;
    QString m_basemapName;
    QString m_rendererText;
    bool m_cursorOnMap = false;
    bool m_networkUnreachable = false; // the offline sentence has been shown
    QString m_waitingStatus;           // shown when the text on the line has had its time
    // What the status line shows: a sentence of the program's (a file's
    // refusal, say), the map's own word (tiles failing, a host silent), or
    // the offline word.
    enum class LineSays { Sentence, MapWord, OfflineWord };
    LineSays m_lineSays = LineSays::Sentence;
};

} // namespace vesk::app::mainwindow
