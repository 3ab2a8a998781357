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

#include <functional>
#include <optional>

class QObject;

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
    QUrl url; // the package address, resolved against the document's address
    bool community = false;
    QString licenseKind; // empty, "open" or "proprietary"
    QString licenseName;
    QString licenseSource; // an https address or empty
    QString sha256;        // 64 lower-case hexadecimal digits or empty

    // True only when the entry has a digest and `data` has exactly that
    // digest; an entry without a digest matches nothing.
    bool matches(const QByteArray &data) const;
};

// Entries kept of one document, in its order; further entries are counted
// in Catalog::leftOut and dropped.
inline constexpr qsizetype kMaxEntries = 5000;
// Taken-down ids kept of one document; the rest are dropped.
inline constexpr qsizetype kMaxRevoked = 10000;

struct Catalog {
    QList<Entry> entries;
    // Present only when the document speaks for the community list.
    std::optional<QStringList> revoked;
    // Readable entries beyond kMaxEntries.
    qsizetype leftOut = 0;
};

// Reads a catalogue document; `base` is the address it was fetched from.
// Anything but a JSON object (or a document nesting deeper than
// base::kMaxJsonNesting) gives an empty catalogue.
Catalog parseCatalog(const QByteArray &bytes, const QUrl &base);

// parseCatalog on a pool thread: `done` then runs on the main thread with
// the result, unless `context` (an object of the main thread) is gone.
void parseCatalogInBackground(QByteArray bytes, QUrl base, QObject *context, std::function<void(Catalog)> done);

// The log line of a document that listed more than kMaxEntries plugins;
// empty when nothing was left out.
QString leftOutText(const Catalog &catalog);

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray &data);

// The origin record stored with every plugin installed from the catalogue.
QJsonObject originRecord(const Entry &entry);

// "Open source", "Open source (name)", "Proprietary" or empty.
QString licenseText(const Entry &entry);

// The permission names, then the hosts joined with ", " as one more item,
// all joined with " · ".
QString needsText(const Entry &entry);

} // namespace vesk::plugins::catalog
