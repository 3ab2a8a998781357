/*
 * Rebuilds the entries in one pass while carrying the choice over by its text, not its index or
 * data.
 */
#include "ui/kit/PortChoiceBox.h"

#include <QSignalBlocker>

namespace vesk::ui::kit {

void PortChoiceBox::refill(const QString &stored, const Entries &before, bool withPorts,
                           const std::function<QStringList()> &ports, const QString &portData, const Entries &after)
{
    // Read before clear(), which empties the current text.
    QString wanted = m_portsListed ? currentText() : QString();
    if (wanted.isEmpty())
        wanted = stored;
    const QSignalBlocker block(this);
    clear();
    for (const auto &[text, data] : before)
        addItem(text, data);
    if (withPorts) {
        for (const QString &port : ports())
            addItem(port, portData);
        m_portsListed = true;
    }
    for (const auto &[text, data] : after)
        addItem(text, data);
    // With no match findText gives -1, which becomes entry 0; in an empty box nothing is selected.
    const int index = findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace vesk::ui::kit
