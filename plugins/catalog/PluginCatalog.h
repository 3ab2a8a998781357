#pragma once

// The plugin catalogue document published on the plugin web site: the
// listed plugins (official and community), each with its package address,
// version, permissions and SHA-256 digest, and the ids a community list has
// taken down. Reading it never fails: what cannot be read is left out.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace vesk::plugins::catalog {

// One listed plugin.
struct Entry {
  QString id;
  QString name;
  QString version;
  QString description;
  QString author;
  QStringList permissions;
  QStringList hosts;
  QUrl url;  // the package address, resolved against the document's address
  bool community = false;
  QString licenseKind;    // empty, "open" or "proprietary"
  QString licenseName;
  QString licenseSource;  // an https address or empty
  QString sha256;         // 64 lower-case hexadecimal digits or empty

  // True only when the entry has a digest and `data` has exactly that
  // digest; an entry without a digest matches nothing.
  bool matches(const QByteArray& data) const;
};

struct Catalog {
  QList<Entry> entries;
  // Present only when the document speaks for the community list.
  std::optional<QStringList> revoked;
};

// Reads a catalogue document; `base` is the address it was fetched from.
// Anything but a JSON object (or a document nesting deeper than
// base::kMaxJsonNesting) gives an empty catalogue.
Catalog parseCatalog(const QByteArray& bytes, const QUrl& base);

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& data);

// The origin record stored with every plugin installed from the catalogue.
QJsonObject originRecord(const Entry& entry);

// "Open source", "Open source (name)", "Proprietary" or empty.
QString licenseText(const Entry& entry);

// The permission names, then the hosts joined with ", " as one more item,
// all joined with " · ".
QString needsText(const Entry& entry);

}  // namespace vesk::plugins::catalog
