/*
 * Turns the JSON of a plugin catalogue into entries and words them for display. parseCatalog is
 * the single reader: it skips what it cannot use instead of failing, so a broken document gives an
 * empty catalogue. parseCatalogInBackground runs it on a pool thread and hands the result over on
 * the main thread. A file's digest is kept only in the form sha256Hex writes, which lets
 * Entry::matches compare plain text.
 */
#include "plugins/catalog/PluginCatalog.h"

#include "base/BoundedJson.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>

namespace vesk::plugins::catalog {

namespace {

// A value of another type reads like a missing one, as an empty string.
QString text(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// A negative `most` means no limit. Only strings are kept and counted: with a limit of 2, ["a", 5,
// "b", "c"] gives "a" and "b".
QStringList texts(const QJsonObject &o, const char *key, qsizetype most = -1)
{
    QStringList out;
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray())
        return out;
    for (const QJsonValue &e : v.toArray()) {
        if (most >= 0 && out.size() >= most)
            break;
        if (e.isString())
            out.append(e.toString());
    }
    return out;
}

// SHA-256 is 32 bytes, so 64 hex digits. Capitals are refused because toHex() writes small letters
// and the comparison in matches() is exact.
bool isDigest(const QString &s)
{
    if (s.size() != 64)
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

} // namespace

// An entry without a digest matches no data at all.
bool Entry::matches(const QByteArray &data) const { return !sha256.isEmpty() && sha256Hex(data) == sha256; }

Catalog parseCatalog(const QByteArray &bytes, const QUrl &base)
{
    Catalog catalog;
    // The nesting is checked on the raw bytes before Qt parses them. `base` before the :: is the
    // namespace, not the parameter of that name.
    if (!base::jsonNestingWithin(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        return catalog;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return catalog;
    const QJsonObject top = doc.object();
    const QJsonValue plugins = top.value(QLatin1String("plugins"));
    if (plugins.isArray()) {
        for (const QJsonValue &element : plugins.toArray()) {
            const QJsonObject o = element.toObject(); // a non-object reads as {}
            Entry e;
            e.id = text(o, "id");
            e.name = text(o, "name");
            const QString file = text(o, "file");
            // Unusable entries are dropped before the limit is looked at, so leftOut counts only
            // plugins that could have been shown.
            if (e.id.isEmpty() || e.name.isEmpty() || file.isEmpty())
                continue;
            if (catalog.entries.size() >= kMaxEntries) {
                ++catalog.leftOut;
                continue;
            }
            e.version = text(o, "version");
            e.description = text(o, "description");
            e.author = text(o, "author");
            e.permissions = texts(o, "permissions");
            e.hosts = texts(o, "hosts");
            // A relative file name is resolved against the catalogue's own address; an absolute
            // one is kept as it is.
            e.url = base.resolved(QUrl(file));
            const QJsonValue community = o.value(QLatin1String("community"));
            e.community = community.isBool() && community.toBool();
            const QJsonValue license = o.value(QLatin1String("license"));
            if (license.isObject()) {
                const QJsonObject l = license.toObject();
                // Once there is a licence object, a kind other than "open", even a missing one,
                // reads as proprietary.
                e.licenseKind = text(l, "kind") == QLatin1String("open") ? QStringLiteral("open") : QStringLiteral("proprietary");
                e.licenseName = text(l, "name");
                const QString source = text(l, "source");
                // A source with another scheme is dropped, leaving the rest of the licence in
                // place.
                if (source.startsWith(QLatin1String("https://")))
                    e.licenseSource = source;
            }
            const QString digest = text(o, "sha256");
            if (isDigest(digest))
                e.sha256 = digest;
            catalog.entries.append(e);
        }
    }
    const QJsonValue community = top.value(QLatin1String("community"));
    // Revocations are read only from a document that calls itself a community catalogue.
    if (community.isBool() && community.toBool())
        catalog.revoked = texts(top, "revoked", kMaxRevoked);
    return catalog;
}

void parseCatalogInBackground(QByteArray bytes, QUrl base, QObject *context, std::function<void(Catalog)> done)
{
    QPointer<QObject> target(context);
    QThreadPool::globalInstance()->start(
        [bytes = std::move(bytes), base = std::move(base), target, done = std::move(done)]() mutable {
            // Held through a shared pointer, so copying the queued callback does not copy the
            // entries.
            auto read = std::make_shared<Catalog>(parseCatalog(bytes, base));
            // Frees the document now, as the callback may wait in the main thread's queue.
            bytes = QByteArray();
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return;
            // The context is looked at only on the main thread, where it lives.
            QMetaObject::invokeMethod(
                app,
                [target, read, done = std::move(done)]() mutable {
                    // If the context has been destroyed in the meantime, the result is dropped and
                    // `done` is not called.
                    if (target)
                        done(std::move(*read));
                },
                Qt::QueuedConnection);
        });
}

QString leftOutText(const Catalog &catalog)
{
    if (catalog.leftOut <= 0)
        return {};
    // The first arg fills both places marked %1, the second the count.
    return QStringLiteral("The plugin catalogue lists more than %1 plugins: the first %1 are shown, %2 left out.")
        .arg(kMaxEntries)
        .arg(catalog.leftOut);
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QJsonObject originRecord(const Entry &entry)
{
    return QJsonObject{{QStringLiteral("catalog"), true},
                       {QStringLiteral("community"), entry.community},
                       {QStringLiteral("url"), entry.url.toString()},
                       {QStringLiteral("sha256"), entry.sha256},
                       {QStringLiteral("author"), entry.author},
                       {QStringLiteral("licenseKind"), entry.licenseKind},
                       {QStringLiteral("licenseName"), entry.licenseName}};
}

QString licenseText(const Entry &entry)
{
    if (entry.licenseKind == QLatin1String("open"))
        return entry.licenseName.isEmpty() ? QStringLiteral("Open source")
                                           : QStringLiteral("Open source (%1)").arg(entry.licenseName);
    if (entry.licenseKind == QLatin1String("proprietary"))
        return QStringLiteral("Proprietary");
    return {};
}

QString needsText(const Entry &entry)
{
    // The hosts form one item after the permissions: "files" and "network" with hosts "a" and "b"
    // give "files · network · a, b".
    QStringList items = entry.permissions;
    if (!entry.hosts.isEmpty())
        items.append(entry.hosts.join(QStringLiteral(", ")));
    return items.join(QStringLiteral(" \u00b7 "));
}

} // namespace vesk::plugins::catalog
