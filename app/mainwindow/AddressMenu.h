#pragma once

#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace vesk::app::mainwindow {

// An address point near a place: its label and its full address text (the
// label, then the further lines, separated by line breaks).
struct NearAddress {
    QString label;
    QString fullText;
};

// The nearest loaded address point within `pixels` screen pixels of ground
// distance from a place, or nothing. Filled by the address-point overlay
// when it exists; empty otherwise, and then no address is ever near.
using AddressLookup = std::function<std::optional<NearAddress>(double lat, double lon, double pixels)>;

// The address menu's first entry as rich text: the label in bold, then the
// address from its second line on when its first line is the label (from its
// first line otherwise), each escaped, line breaks as "<br>".
QString addressMenuText(const NearAddress &address);

// Fills `menu` with that entry, a separator and "Copy address", which puts
// the full address text on the clipboard.
void fillAddressMenu(QMenu &menu, const NearAddress &address);

} // namespace vesk::app::mainwindow
