/*
 * Builds a column of status, position and buttons once, and afterwards changes only texts and
 * visibility. Status, fix and connection state have separate setters that touch separate widgets,
 * so the owner must call each one that applies; disconnecting, for example, does not hide the last
 * position by itself.
 */
#include "gnss/ui/ReceiverPanel.h"

#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "ui/kit/PaneColumn.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::gnss::ui {

ReceiverPanel::ReceiverPanel(QAction *connectAction, QAction *replayAction, QAction *disconnectAction, QWidget *parent)
    : QWidget(parent)
{
    auto *page = vesk::ui::kit::makePaneColumn(this);

    page->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Status")));
    auto *statusBox = new QWidget;
    auto *statusLayout = new QVBoxLayout(statusBox);
    statusLayout->setContentsMargins(14, 0, 14, 0);
    statusLayout->setSpacing(4);
    m_status = new QLabel;
    m_status->setFont(uiFont(12, 600));
    // The coloured dot is HTML, so whatever setStatus puts beside it has to be escaped.
    m_status->setTextFormat(Qt::RichText);
    statusLayout->addWidget(m_status);
    m_detail = vesk::ui::kit::makeHintLabel(QString());
    statusLayout->addWidget(m_detail);
    page->addWidget(statusBox);

    // The heading and the grid share one container, so showFix can hide the whole section with a
    // single call.
    m_fixBlock = new QWidget;
    auto *fixLayout = new QVBoxLayout(m_fixBlock);
    fixLayout->setContentsMargins(0, 0, 0, 0);
    fixLayout->setSpacing(0);
    fixLayout->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Position")));
    auto *gridWidget = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(gridWidget, 14, 7);
    int row = 0;
    // These calls supply the value labels that showFix writes through, so all five rows must exist
    // before it is given texts.
    vesk::ui::kit::addCaptionValueRow(grid, row, QStringLiteral("Lat, lon"), m_latLon);
    vesk::ui::kit::addCaptionValueRow(grid, row, QStringLiteral("MGRS"), m_mgrs);
    vesk::ui::kit::addCaptionValueRow(grid, row, QStringLiteral("Altitude"), m_altitude);
    vesk::ui::kit::addCaptionValueRow(grid, row, QStringLiteral("Fix"), m_fix);
    vesk::ui::kit::addCaptionValueRow(grid, row, QStringLiteral("Time"), m_time);
    fixLayout->addWidget(gridWidget);
    page->addWidget(m_fixBlock);

    page->addSpacing(18);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 0, 14, 0);
    buttons->setSpacing(8);
    m_connect = vesk::ui::kit::makeActionButton(connectAction, QStringLiteral("Connect Receiver\u2026"), true);
    m_replay = vesk::ui::kit::makeActionButton(replayAction, QStringLiteral("Replay Log\u2026"), false);
    m_disconnect = vesk::ui::kit::makeActionButton(disconnectAction, QStringLiteral("Disconnect"), false);
    buttons->addWidget(m_connect);
    buttons->addWidget(m_replay);
    buttons->addWidget(m_disconnect);
    buttons->addStretch();
    page->addLayout(buttons);

    page->addSpacing(12);
    auto *hint = vesk::ui::kit::makeHintLabel(
        QStringLiteral("USB receivers and paired Bluetooth receivers both appear as serial ports. While one is connected, its "
                       "position is drawn on the map, grayed when its feed goes quiet."));
    hint->setContentsMargins(14, 0, 14, 0);
    page->addWidget(hint);
    page->addStretch();

    // Sets the starting state, no position and not connected. It has to come last because both
    // calls use widgets created above. The status line stays empty until the owner sets it.
    showFix(std::nullopt);
    setConnected(false);
}

void ReceiverPanel::setStatus(const QString &text, const QColor &colour, const QString &detail)
{
    // Both values are filled in by one arg() call, so a "%1" inside the text is not replaced by
    // mistake. Escaping turns "A < B" into "A &lt; B", which the label shows as typed.
    m_status->setText(
        QStringLiteral("<span style='color:%1;'>\u25cf</span>&nbsp;&nbsp;%2").arg(colour.name(), text.toHtmlEscaped()));
    m_detail->setText(detail);
    // A hidden label takes no room in the layout, so no gap is left under the status.
    m_detail->setVisible(!detail.isEmpty());
}

void ReceiverPanel::showFix(const std::optional<FixTexts> &texts)
{
    m_fixBlock->setVisible(texts.has_value());
    // The old texts stay in the hidden labels and are overwritten before the next fix is seen.
    if (!texts)
        return;
    m_latLon->setText(texts->latLon);
    m_mgrs->setText(texts->mgrs);
    m_altitude->setText(texts->altitude);
    m_fix->setText(texts->fix);
    m_time->setText(texts->time);
}

void ReceiverPanel::setConnected(bool connected)
{
    // Connect and replay give way to disconnect, so the two groups are never offered together.
    m_connect->setVisible(!connected);
    m_replay->setVisible(!connected);
    m_disconnect->setVisible(connected);
}

} // namespace vesk::gnss::ui
