#pragma once

// The side-panel page of the GNSS receiver: a status line with a coloured
// dot and an optional detail line, the current fix as five rows of text, and
// the connect, replay and disconnect buttons. It decides nothing: its owner
// hands it formatted texts whenever the receiver link changes.

#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QColor;
class QLabel;
class QPushButton;

namespace vesk::gnss::ui {

class ReceiverPanel : public QWidget {
    Q_OBJECT
public:
    struct FixTexts {
        QString latLon, mgrs, altitude, fix, time;
    };

    ReceiverPanel(QAction *connectAction, QAction *replayAction, QAction *disconnectAction, QWidget *parent = nullptr);

    // The text is shown as plain text (escaped) after a dot in the colour.
    void setStatus(const QString &text, const QColor &colour, const QString &detail);
    // Shows the "Position" section with the texts, or hides it.
    void showFix(const std::optional<FixTexts> &texts);
    void setConnected(bool connected);

private:
    QLabel *m_status = nullptr;
    QLabel *m_detail = nullptr;
    QWidget *m_fixBlock = nullptr;
    QLabel *m_latLon = nullptr;
    QLabel *m_mgrs = nullptr;
    QLabel *m_altitude = nullptr;
    QLabel *m_fix = nullptr;
    QLabel *m_time = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_replay = nullptr;
    QPushButton *m_disconnect = nullptr;
};

} // namespace vesk::gnss::ui
