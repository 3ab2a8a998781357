#pragma once

#include "base/Clock.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QByteArray;
class QColor;
class QLabel;
class QMenu;
class QNetworkAccessManager;
class QPushButton;

namespace vesk::app::globe::weather {
struct CurrentWeather;
}
namespace vesk::app::globe::panes {

// The side-panel page describing one picked point of the ground: position in
// five notations and the magnetic declination, elevation, today's sun and
// moon, the current weather and, near the sea, the tide. It knows nothing of
// the globe: the window feeds it points and elevations and takes its
// centreRequested. Weather and tide are fetched by the pane itself; every
// reply is tagged with the point it was asked for and dropped once another
// point is shown.
class PointInfoPane : public QWidget {
    Q_OBJECT
public:
    // How long each lookup may take; the defaults are the product's.
    struct Timeouts {
        int weatherMs = 8000;
        int fallbackWeatherMs = 10000;
        int tideMs = 8000;
    };

    // The clock gives the sun, moon, tide and declination times; it must
    // outlive the pane.
    explicit PointInfoPane(QAction *pickAction, QWidget *parent = nullptr,
                           const vesk::base::Clock &clock = vesk::base::systemClock());

    void showPoint(double lat, double lon);
    // The ground height under a point; ignored unless lat and lon are exactly
    // the point shown.
    void setElevation(double lat, double lon, std::optional<double> metres);

    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }

    // The texts shown, for the window's log and for tests.
    struct Texts {
        QString dd, dms, ddm, utm, mgrs, declination, elevation;
        QString daylightLeft, sunrise, sunset, civilTwilight, dayLength;
        QString moonName, moonLit, moonTimes;
        QString temperature, weather, tideNow, tideHigh, tideLow;
    };
    Texts texts() const;
    QString declinationTooltip() const;
    bool tideShown() const;
    bool polarNoteShown() const;
    bool weatherPictureShown() const;
    QPushButton *centreButton() const { return m_centreButton; }
    QPushButton *copyButton() const { return m_copyButton; }
    QMenu *directionsMenu() const { return m_directionsMenu; }

    // The declination in words: "12.3° E" style, never a minus sign (west
    // is the letter); 0.0° for no deviation.
    static QString declinationText(double degrees);
    // The moon drawn for a phase (0 new, 0.5 full) at `size` logical pixels,
    // mirrored left to right for the southern hemisphere.
    static QPixmap moonPhasePixmap(double phase, bool mirrored, int size);
    // A weather glyph by key (sun, partly, cloud, rain, snow, fog, storm;
    // others draw the cloud).
    static QPixmap weatherIconPixmap(const QString &key, int size, const QColor &colour);
    // "1.6 ft / 0.50 m".
    static QString formatTideHeight(double metres);
    // Local "HH:mm" on the day of `nowMs`, else "ddd HH:mm".
    static QString formatEventTime(double nowMs, double timeMs);

signals:
    void centreRequested(double lat, double lon);

private:
    enum class FetchResult { Ok, Failed, TimedOut };
    using FetchCallback = std::function<void(FetchResult result, const QByteArray &body)>;

    void loadWeather(double lat, double lon, std::uint64_t token);
    void loadTide(double lat, double lon, std::uint64_t token);
    void fetch(const QString &url, int timeoutMs, FetchCallback callback);
    void showWeather(std::uint64_t token, const std::optional<vesk::app::globe::weather::CurrentWeather> &result, bool timedOut);
    void copyAll();
    void openDirections(const QString &prefix);

    QWidget *m_content = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_dd = nullptr;
    QLabel *m_dms = nullptr;
    QLabel *m_ddm = nullptr;
    QLabel *m_utm = nullptr;
    QLabel *m_mgrs = nullptr;
    QLabel *m_declination = nullptr;
    QLabel *m_elevation = nullptr;
    QWidget *m_sunGrid = nullptr;
    QLabel *m_polarNote = nullptr;
    QLabel *m_daylightLeft = nullptr;
    QLabel *m_sunrise = nullptr;
    QLabel *m_sunset = nullptr;
    QLabel *m_civil = nullptr;
    QLabel *m_dayLength = nullptr;
    QLabel *m_moonName = nullptr;
    QLabel *m_moonPicture = nullptr;
    QLabel *m_moonLit = nullptr;
    QLabel *m_moonTimes = nullptr;
    QLabel *m_weatherText = nullptr;
    QLabel *m_weatherPicture = nullptr;
    QLabel *m_temperature = nullptr;
    QWidget *m_tideRow = nullptr;
    QWidget *m_tideGrid = nullptr;
    QLabel *m_tideNow = nullptr;
    QLabel *m_tideHigh = nullptr;
    QLabel *m_tideLow = nullptr;
    QPushButton *m_centreButton = nullptr;
    QPushButton *m_copyButton = nullptr;
    QMenu *m_directionsMenu = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    std::uint64_t m_token = 0;
    double m_lat = 0.0;
    double m_lon = 0.0;
    bool m_hasPoint = false;
    Timeouts m_timeouts;
    const vesk::base::Clock &m_clock;
};

} // namespace vesk::app::globe::panes
