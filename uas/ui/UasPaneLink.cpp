// The UAS pane's aircraft link: the link choices, connecting from the page
// or from a link text, and what the pane does on every change of the link state.
#include "uas/ui/UasPane.h"
#include "ui/kit/PortChoiceBox.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace vesk::uas::ui {

namespace {

// Returns the key stored with the entry, such as "tcp", so comparisons do not depend on the text
// shown.
QString kindOf(const QComboBox *choice) { return choice->currentData().toString(); }

// Hides or shows both cells of a grid row. An empty position or an item that holds no widget is
// skipped.
void setRowVisible(QGridLayout *grid, int row, bool visible)
{
    for (int column = 0; column < 2; ++column)
        if (QLayoutItem *item = grid->itemAtPosition(row, column); item && item->widget())
            item->widget()->setVisible(visible);
}

} // namespace

// Fills the choices when the pane is shown with no ports listed yet; later shows leave the list
// alone. The fields are updated afterwards because refilling can change the current entry.
void UasPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_linkChoice->portsListed()) {
        refreshLinkChoices();
        updateLinkFields();
    }
}

// The saved setting is the entry's text, not its key, since serial ports share one key and only
// the text tells them apart. The port lister is passed as a function, not called here.
void UasPane::refreshLinkChoices(bool withPorts)
{
    m_linkChoice->refill(QSettings().value(QStringLiteral("uas/link")).toString(),
                         {{QStringLiteral("UDP \u2014 listen"), QStringLiteral("udp")},
                          {QStringLiteral("UDP \u2014 send to address"), QStringLiteral("udpout")},
                          {QStringLiteral("TCP"), QStringLiteral("tcp")}},
                         withPorts, &vesk::uas::MavLink::serialPorts, QStringLiteral("serial"), {});
}

// Listening on UDP shows row 2 alone, sending to an address and TCP show rows 1 and 2, and serial
// shows only row 3.
void UasPane::updateLinkFields()
{
    const QString kind = kindOf(m_linkChoice);
    setRowVisible(m_linkGrid, 1, kind == QLatin1String("udpout") || kind == QLatin1String("tcp"));
    setRowVisible(m_linkGrid, 2, kind != QLatin1String("serial"));
    setRowVisible(m_linkGrid, 3, kind == QLatin1String("serial"));
}

void UasPane::linkChoiceChanged()
{
    updateLinkFields();
    // The port is swapped only if it still holds the other kind's default. Going from UDP to TCP
    // turns 14550 into 5760, but a typed 5770 stays.
    const bool tcp = kindOf(m_linkChoice) == QLatin1String("tcp");
    if (tcp && m_portSpin->value() == 14550)
        m_portSpin->setValue(5760);
    else if (!tcp && m_portSpin->value() == 5760)
        m_portSpin->setValue(14550);
    QSettings().setValue(QStringLiteral("uas/link"), m_linkChoice->currentText());
}

// Acts as disconnect in any state but Closed, so a link that is listening or lost is closed too.
// Sharing is stopped first, while the link is still open.
void UasPane::toggleConnection()
{
    if (m_station->link().state() != vesk::uas::MavLink::Closed) {
        stopSharing();
        m_station->link().close();
        return;
    }
    const QString kind = kindOf(m_linkChoice);
    QSettings settings;
    // Port and baud are saved before the attempt and so are kept even if it fails. The host is
    // saved only once it is known not to be blank.
    settings.setValue(QStringLiteral("uas/port"), m_portSpin->value());
    settings.setValue(QStringLiteral("uas/baud"), m_baudChoice->currentData().toInt());
    const auto port = quint16(m_portSpin->value());
    if (kind == QLatin1String("udp")) {
        m_station->link().listenUdp(port);
    } else if (kind == QLatin1String("serial")) {
        // For a serial entry the visible text is the port name itself.
        m_station->link().openSerial(m_linkChoice->currentText(), m_baudChoice->currentData().toInt());
    } else {
        const QString host = m_hostEdit->text().trimmed();
        if (host.isEmpty()) {
            m_linkStatus->setText(tr("Enter the aircraft's address."));
            return;
        }
        settings.setValue(QStringLiteral("uas/host"), host);
        if (kind == QLatin1String("tcp"))
            m_station->link().openTcp(host, port);
        else
            m_station->link().openUdpOut(host, port);
    }
}

// Takes a kind followed by colon-separated parts, with defaults for those left out: "udp" listens
// on 14550, "tcp:host" uses port 5760, and "serial:name" uses 57600 baud. An unknown kind, or a
// missing host or port name, returns false before the link is touched.
bool UasPane::connectLink(const QString &linkText)
{
    const QStringList parts = linkText.split(QLatin1Char(':'));
    const QString kind = parts.isEmpty() ? QString() : parts.at(0).toLower();
    const auto part = [&parts](int i, const char *fallback) {
        return i < parts.size() ? parts.at(i) : QString::fromLatin1(fallback);
    };
    if (kind == QLatin1String("udp")) {
        m_station->link().listenUdp(quint16(part(1, "14550").toUInt()));
    } else if (kind == QLatin1String("udpout") || kind == QLatin1String("tcp") || kind == QLatin1String("serial")) {
        if (parts.size() < 2)
            return false;
        if (kind == QLatin1String("udpout"))
            m_station->link().openUdpOut(parts.at(1), quint16(part(2, "14550").toUInt()));
        else if (kind == QLatin1String("tcp"))
            m_station->link().openTcp(parts.at(1), quint16(part(2, "5760").toUInt()));
        else
            m_station->link().openSerial(parts.at(1), part(2, "57600").toInt());
    } else {
        return false;
    }
    // True means the link left Closed, not that an aircraft has answered; listening is enough.
    return m_station->link().state() != vesk::uas::MavLink::Closed;
}

void UasPane::showLinkState(int state, int previous)
{
    // Lost counts as open, matching toggleConnection: the button offers to disconnect and the link
    // fields stay locked until the link is closed.
    const bool open = state != vesk::uas::MavLink::Closed;
    m_connectButton->setText(open ? tr("Disconnect") : tr("Connect"));
    paneAction(PaneAction::Connect)->setText(open ? tr("Dis&connect Aircraft") : tr("&Connect Aircraft"));
    paneAction(PaneAction::Connect)->setIconText(open ? tr("Disconnect") : tr("Connect"));
    for (QWidget *field : {static_cast<QWidget *>(m_linkChoice), static_cast<QWidget *>(m_hostEdit),
                           static_cast<QWidget *>(m_portSpin), static_cast<QWidget *>(m_baudChoice)})
        field->setEnabled(!open);
    switch (state) {
    case vesk::uas::MavLink::Closed:
        // A stored error tells a failed or broken link from one that is simply not open.
        m_linkStatus->setText(m_station->link().lastError().isEmpty() ? tr("Not connected.") : m_station->link().lastError());
        // Of these states only Closed stops the timer, so it keeps running through Lost. The live
        // map layers likewise stay until the link is closed.
        m_ageTimer.stop();
        if (m_hooks.removeLiveLayer) {
            m_hooks.removeLiveLayer(QStringLiteral("UAS"));
            m_hooks.removeLiveLayer(QStringLiteral("UAS Sensor Footprint"));
        }
        break;
    case vesk::uas::MavLink::Listening:
        m_linkStatus->setText(tr("Listening on %1 for an aircraft\u2026").arg(m_station->link().description()));
        break;
    case vesk::uas::MavLink::Connected:
        m_linkStatus->setText(tr("Connected on %1.").arg(m_station->link().description()));
        m_ageTimer.start();
        // A return after a lost link keeps the stream that is playing.
        if (previous != vesk::uas::MavLink::Lost && !m_videoEdit->text().trimmed().isEmpty())
            watchVideo();
        if (m_hooks.setStatus)
            m_hooks.setStatus(tr("UAS connected on %1").arg(m_station->link().description()));
        break;
    case vesk::uas::MavLink::Lost:
        m_linkStatus->setText(
            tr("No word from the aircraft for %1 s. Still listening on %2.").arg(5).arg(m_station->link().description()));
        if (m_hooks.notify)
            m_hooks.notify(callsign(), tr("Link to the aircraft lost."));
        break;
    default: break;
    }
    // Called directly rather than through scheduleReadout, so values and command buttons follow
    // the new state without waiting out the gap between updates.
    refreshReadout();
}

} // namespace vesk::uas::ui
