#include "ui/kit/Icons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <array>

namespace vesk::ui::kit {
namespace {

constexpr int kMaxPixelSize = 512;
const QColor kDisabled(0x6e, 0x76, 0x7f);

QHash<QString, QPixmap> &iconCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

int &renders()
{
    static int count = 0;
    return count;
}

} // namespace

QString iconCacheKey(const QString &name, int pixelSize, const QColor &colour)
{
    return QStringLiteral("%1|%2|%3").arg(name, QString::number(pixelSize), colour.name(QColor::HexArgb));
}

QPixmap iconPixmap(const QString &name, int pixelSize, const QColor &colour)
{
    if (pixelSize <= 0 || pixelSize > kMaxPixelSize)
        return {};
    const QString key = iconCacheKey(name, pixelSize, colour);
    auto &cache = iconCache();
    if (!cache.isEmpty()) {
        const auto found = cache.constFind(key);
        if (found != cache.constEnd())
            return found.value();
    }
    // A name cannot leave the icon folder: no separators, no parent steps.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String("..")))
        return {};
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!renderer.isValid())
        return {};
    ++renders();
    const int side = 2 * pixelSize;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter, QRectF(0, 0, side, side));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image, Qt::AutoColor);
    pixmap.setDevicePixelRatio(2.0);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon tintedIcon(const QString &name, const QColor &normal, const QColor &active, const QColor &on)
{
    struct Entry {
        QIcon::Mode mode;
        QIcon::State state;
        const QColor *colour;
    };
    const std::array<Entry, 8> entries{{{QIcon::Normal, QIcon::Off, &normal},
                                        {QIcon::Active, QIcon::Off, &active},
                                        {QIcon::Normal, QIcon::On, &on},
                                        {QIcon::Active, QIcon::On, &on},
                                        {QIcon::Selected, QIcon::Off, &active},
                                        {QIcon::Selected, QIcon::On, &on},
                                        {QIcon::Disabled, QIcon::Off, &kDisabled},
                                        {QIcon::Disabled, QIcon::On, &kDisabled}}};
    QIcon icon;
    for (const int size : {14, 16, 18, 20, 24}) {
        for (const Entry &entry : entries) {
            const QPixmap pixmap = iconPixmap(name, size, *entry.colour);
            if (!pixmap.isNull())
                icon.addPixmap(pixmap, entry.mode, entry.state);
        }
    }
    return icon;
}

QIcon themedIcon(const QString &name)
{
    return tintedIcon(name, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff), QColor(0xd9, 0x78, 0x24));
}

int iconCacheSize()
{
    return int(iconCache().size());
}

int iconRenderCount()
{
    return renders();
}

} // namespace vesk::ui::kit
