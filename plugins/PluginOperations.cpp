// What every area of the plugin script API shares: the argument readers,
// the plugin's icons, the area's view of its context, and the promise and
// listener operations.

#include "plugins/PluginOperation.h"

#include "plugins/RegularFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk::plugins {

// ---------------------------------------------------------------------------
// Argument readers

QString stringArg(const QJsonObject &args, const char *key, const QString &fallback)
{
    // A number is taken as text too, with at most six significant digits: 42 gives "42", 1234567
    // gives "1.23457e+06". Only the other JSON types and a missing key give the fallback.
    const QJsonValue v = args.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 6);
    return fallback;
}

double numberArg(const QJsonObject &args, const char *key, double fallback)
{
    const QJsonValue v = args.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : fallback;
}

bool boolArg(const QJsonObject &args, const char *key, bool fallback)
{
    const QJsonValue v = args.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

int callbackArg(const QJsonObject &args, const char *key)
{
    // Both spellings end in the same number check: 7 and {"$fn": 7} each give 7. An object without
    // "$fn" leaves `v` undefined and so gives 0.
    QJsonValue v = args.value(QLatin1String(key));
    if (v.isObject())
        v = v.toObject().value(QLatin1String("$fn"));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. 2.5 and 3e9 both give 0, an id that PluginRuntime::dispatch() and release()
    // ignore.
    if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

QIcon pluginIcon(const QString &name, const QString &folder)
{
    if (name.isEmpty())
        return QIcon(QStringLiteral(":/icons/extension.svg"));
    // The lower-case copy serves only the suffix tests; the file is looked up under the name as
    // written, so "Icon.PNG" also works where file names are case sensitive.
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".svg")) || lower.endsWith(QLatin1String(".png"))) {
        // The check works on the name alone and comes before the name is joined to the folder:
        // "../a.png" gives an empty icon without the disk being touched.
        if (!isSafeRelativePath(name.toStdString()))
            return QIcon();
        // Read now, and only from a regular file: an icon is otherwise opened
        // lazily when it is first drawn, and a FIFO in its place would block the
        // window then. A picture is drawn at most 64 pixels on its longer side.
        constexpr std::int64_t kMaxIconBytes = 4 << 20;
        const std::string path = QFile::encodeName(QDir(folder).filePath(name)).toStdString();
        const RegularFileRead read = readRegularFile(path, kMaxIconBytes);
        if (read.status != RegularFileStatus::Ok)
            return QIcon();
        // QBuffer keeps a pointer to this array rather than a copy, so `bytes` must stay alive and
        // unchanged until the reader is done.
        QByteArray bytes = QByteArray::fromStdString(read.bytes);
        QBuffer buffer(&bytes);
        // A buffer has no file name to go by, so the suffix tells the reader which format to
        // expect.
        QImageReader reader(&buffer, lower.endsWith(QLatin1String(".svg")) ? QByteArray("svg") : QByteArray("png"));
        const QSize size = reader.size();
        // A PNG is only ever shrunk: 128x32 becomes 64x16 and 16x16 stays as it is. An SVG is
        // scaled either way, so a 16x16 drawing is rendered at 64x64 instead of being enlarged
        // later from few pixels.
        if (size.isValid() && (size.width() > 64 || size.height() > 64 || lower.endsWith(QLatin1String(".svg"))))
            reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
    }
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

// ---------------------------------------------------------------------------
// Areas

PluginOperationArea::PluginOperationArea(PluginOperationContext context)
    : m_ctx(std::move(context)), m_hooks(m_ctx.hooks), m_bus(m_ctx.bus), m_manifest(*m_ctx.manifest), m_folder(m_ctx.folder),
      m_dataFolder(m_ctx.dataFolder)
{}

PluginOperationArea::~PluginOperationArea() = default;

void addPromiseOperation(PluginOperationRegistry &registry, const PluginOperationContext &ctx, const char *name, int permission,
                         std::function<void(int promise, const QJsonObject &args)> work)
{
    const QString opName = QString::fromLatin1(name);
    // The closure holds copies of the two context functions and of `work`, so `ctx` need not
    // outlive this call.
    registry.add(opName,
                 [checkPermission = ctx.checkPermission, settleLater = ctx.settleLater, opName, permission,
                  work](const QJsonObject &args, QString *) -> QJsonValue {
                     // Without a "$promise" argument the id is 0, which PluginRuntime::settle()
                     // drops: the work still runs, but nobody hears its answer.
                     const int promise = static_cast<int>(numberArg(args, "$promise", 0));
                     if (permission != kNoPermission) {
                         QString refusal;
                         if (!checkPermission(permission, opName, &refusal)) {
                             // The script's own call is still running here, so the promise is
                             // rejected from a zero-delay timer after it has returned. The
                             // operation's error text stays unset, so the call itself counts as
                             // successful and the refusal arrives only through the promise.
                             settleLater(promise, false, refusal);
                             return QJsonValue();
                         }
                     }
                     work(promise, args);
                     return QJsonValue();
                 });
}

void addListenerOperations(PluginOperationRegistry &registry, const PluginOperationContext &ctx, const char *on, const char *off,
                           int permission, std::map<int, int> *listeners, bool announce)
{
    const QString onName = QString::fromLatin1(on);
    // The closures keep the bare `listeners` pointer, so the map must live as long as the
    // registered operations can be called.
    registry.add(onName,
                 [checkPermission = ctx.checkPermission, takeId = ctx.takeId, changed = ctx.listenersChanged, onName, permission,
                  listeners, announce](const QJsonObject &args, QString *error) -> QJsonValue {
                     // Here the refusal goes into `error`, so the registering call itself fails
                     // and no id is used up.
                     if (permission != kNoPermission && !checkPermission(permission, onName, error))
                         return QJsonValue();
                     const int id = takeId();
                     (*listeners)[id] = callbackArg(args, "fn");
                     if (announce)
                         changed();
                     return id;
                 });
    registry.add(QString::fromLatin1(off),
                 [release = ctx.release, changed = ctx.listenersChanged, listeners, announce](const QJsonObject &args,
                                                                                              QString *) -> QJsonValue {
                     // An unknown id, or one already dropped, ends here: nothing is released and
                     // no change is announced.
                     auto it = listeners->find(static_cast<int>(numberArg(args, "id", 0)));
                     if (it == listeners->end())
                         return QJsonValue();
                     // release() calls into the script, which may register or drop listeners in
                     // this same map. The callback id is therefore copied and the entry erased
                     // first, and the iterator is not used afterwards.
                     const int fn = it->second;
                     listeners->erase(it);
                     release(fn);
                     if (announce)
                         changed();
                     return QJsonValue();
                 });
}

} // namespace vesk::plugins
