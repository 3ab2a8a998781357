// The small menu shown when the map is clicked next to an address point.
#include "app/mainwindow/AddressMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

namespace vesk::app::mainwindow {

// Builds the menu for one address point: the text function makes escaped rich text, and the fill
// function shows it in a label above a copy entry that uses the raw, unescaped text.
QString addressMenuText(const NearAddress &address)
{
    QStringList lines = address.fullText.split(QLatin1Char('\n'));
    // With label "5 Elm St" and text "5 Elm St\nTown" only "Town" stays below the bold line, so
    // the label is not shown twice.
    if (!lines.isEmpty() && lines.first() == address.label)
        lines.removeFirst();
    QStringList escaped;
    for (const QString &line : lines)
        escaped << line.toHtmlEscaped();
    return QStringLiteral("<b>%1</b><br>%2").arg(address.label.toHtmlEscaped(), escaped.join(QStringLiteral("<br>")));
}

void fillAddressMenu(QMenu &menu, const NearAddress &address)
{
    auto *label = new QLabel(addressMenuText(address));
    label->setObjectName(QStringLiteral("AddressMenuText"));
    label->setTextFormat(Qt::RichText);
    label->setContentsMargins(12, 8, 12, 8);
    auto *entry = new QWidgetAction(&menu);
    entry->setDefaultWidget(label);
    menu.addAction(entry);
    menu.addSeparator();
    // Copied out so the handler does not hold a reference to the caller's address.
    const QString full = address.fullText;
    QObject::connect(menu.addAction(QObject::tr("Copy address")), &QAction::triggered, &menu,
                     [full] { QApplication::clipboard()->setText(full); });
}

} // namespace vesk::app::mainwindow
