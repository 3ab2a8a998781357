#pragma once

// A choice box in which serial ports stand beside fixed entries. Listing
// the ports reads the system's devices, so a pane lists them when it is
// first shown, not while it is built: until then the box holds only its
// fixed entries and keeps the stored choice, which may be a port not
// listed yet. The box knows whether its ports were listed.

#include "ui/kit/ChoiceBox.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace vesk::ui::kit {

class PortChoiceBox : public ChoiceBox {
public:
    // An entry's text and its data.
    using Entries = std::vector<std::pair<QString, QString>>;

    explicit PortChoiceBox(QWidget *parent = nullptr) : ChoiceBox(parent) {}

    bool portsListed() const { return m_portsListed; }

    // Refills the box with `before`, then (with `withPorts`) each port
    // `ports` lists with `portData`, then `after`, without signals. The
    // choice kept is the current one once the ports were listed, else (or
    // when none is current) `stored`; a choice no longer there gives the
    // first entry.
    void refill(const QString &stored, const Entries &before, bool withPorts, const std::function<QStringList()> &ports,
                const QString &portData, const Entries &after);

private:
    bool m_portsListed = false;
};

} // namespace vesk::ui::kit
