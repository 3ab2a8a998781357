// The mesh radio in the team pane: choosing and opening the radio; what it
// hears and its status are the session's.
#include "app/team/ui/TeamPane.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "links/MeshRadio.h"
#include "ui/kit/PortChoiceBox.h"

namespace vesk::app::team {

namespace {

// The Wi-Fi radio's TCP port.
constexpr quint16 kRadioTcpPort = 4403;

} // namespace

void TeamPane::refillRadioPorts(bool withPorts)
{
    m_radioCombo->refill(QSettings().value(QStringLiteral("team/radioPort")).toString(), {}, withPorts,
                         &vesk::links::MeshRadio::portList, QStringLiteral("serial"),
                         {{tr("Wi-Fi radio"), QStringLiteral("tcp")}});
}

void TeamPane::updateRadioAddressRow()
{
    const bool tcp = m_radioCombo->currentData().toString() == QLatin1String("tcp");
    m_radioAddressCaption->setVisible(tcp);
    m_radioAddressEdit->setVisible(tcp);
}

void TeamPane::toggleRadio()
{
    if (radio()->state() != vesk::links::MeshRadio::Closed) {
        radio()->close();
        return;
    }
    if (m_radioCombo->currentData().toString() == QLatin1String("tcp")) {
        const QString address = m_radioAddressEdit->text().trimmed();
        if (address.isEmpty()) {
            m_radioStatusLabel->setText(tr("Enter the radio's address."));
            return;
        }
        QSettings().setValue(QStringLiteral("team/radioHost"), address);
        radio()->openTcp(address, kRadioTcpPort);
        return;
    }
    // A radio plugged in since the list was made is found now.
    refillRadioPorts();
    updateRadioAddressRow();
    if (m_radioCombo->currentData().toString() != QLatin1String("serial")) {
        m_radioStatusLabel->setText(tr("No radio is plugged in. Connect it by USB, or choose Wi-Fi radio."));
        return;
    }
    radio()->openSerial(m_radioCombo->currentText());
}

} // namespace vesk::app::team
