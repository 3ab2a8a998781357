#include "ui/kit/Icons.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <memory>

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

bool isGlyphName(const QString &name)
{
    // A name cannot leave the icon folder: no separators, no parent steps.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1String(".."));
}

// The parsed glyph of a name, read once and kept: every size and colour of a
// glyph is drawn from the same parse. A missing or invalid glyph gives null and
// is not kept. The names are the compiled-in glyphs, so the table is bounded
// by the resource folder.
QSvgRenderer *glyph(const QString &name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> parsed;
    if (!isGlyphName(name))
        return nullptr;
    const auto found = parsed.constFind(name);
    if (found != parsed.constEnd())
        return found.value().get();
    auto renderer = std::make_shared<QSvgRenderer>(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!renderer->isValid())
        return nullptr;
    parsed.insert(name, renderer);
    return renderer.get();
}

struct Entry {
    QIcon::Mode mode;
    QIcon::State state;
    int colour; // 0 normal, 1 active, 2 on, 3 disabled
};
constexpr std::array<Entry, 8> kEntries{{{QIcon::Normal, QIcon::Off, 0},
                                         {QIcon::Active, QIcon::Off, 1},
                                         {QIcon::Normal, QIcon::On, 2},
                                         {QIcon::Active, QIcon::On, 2},
                                         {QIcon::Selected, QIcon::Off, 1},
                                         {QIcon::Selected, QIcon::On, 2},
                                         {QIcon::Disabled, QIcon::Off, 3},
                                         {QIcon::Disabled, QIcon::On, 3}}};
constexpr std::array<int, 5> kSizes{14, 16, 18, 20, 24};

// A tinted icon that renders its pixmaps when it is first drawn or asked for
// a size, not when it is made: most icons of a window's menus and hidden
// pages are never drawn at start. The modes and states of one colour are
// rendered together, at every size, the first time one of them is asked for;
// an icon answers a mode and state from its own pixmaps whenever it has them
// at any size, so each group answers as an icon filled with everything at
// once would.
class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(const QString &name, const std::array<QColor, 4> &colours) : m_name(name), m_colours(colours) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        filled(mode, state).paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Sizes reach an engine in device pixels; the filled icon's own answer
        // is in those only when the display's ratio is 1.
        if (!(qApp && qApp->devicePixelRatio() > 1.0))
            return filled(mode, state).actualSize(size, mode, state);
        return filled(mode, state).pixmap(size, 1.0, mode, state).size();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return filled(mode, state).pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        if (!(scale > 1.0))
            return pixmap(size, mode, state);
        return filled(mode, state).pixmap(QSizeF(size.width() / scale, size.height() / scale).toSize(), scale, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return filled(mode, state).availableSizes(mode, state);
    }

    bool isNull() override { return glyph(m_name) == nullptr; }
    QString key() const override { return QStringLiteral("vesk-tinted"); }
    QIconEngine *clone() const override { return new TintedIconEngine(*this); }

private:
    // The pixmaps of the colour group of a mode and state, rendered on first use.
    const QIcon &filled(QIcon::Mode mode, QIcon::State state)
    {
        int group = 0;
        for (const Entry &entry : kEntries)
            if (entry.mode == mode && entry.state == state)
                group = entry.colour;
        QIcon &icon = m_filled[std::size_t(group)];
        if (icon.isNull()) {
            for (const int size : kSizes) {
                const QPixmap pixmap = iconPixmap(m_name, size, m_colours[std::size_t(group)]);
                if (pixmap.isNull())
                    continue;
                for (const Entry &entry : kEntries)
                    if (entry.colour == group)
                        icon.addPixmap(pixmap, entry.mode, entry.state);
            }
        }
        return icon;
    }

    QString m_name;
    std::array<QColor, 4> m_colours;
    std::array<QIcon, 4> m_filled;
};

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
    QSvgRenderer *renderer = glyph(name);
    if (!renderer)
        return {};
    ++renders();
    const int side = 2 * pixelSize;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer->render(&painter, QRectF(0, 0, side, side));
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
    if (!glyph(name))
        return {};
    return QIcon(new TintedIconEngine(name, {normal, active, on, kDisabled}));
}

QIcon themedIcon(const QString &name)
{
    return tintedIcon(name, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff), QColor(0xd9, 0x78, 0x24));
}

int iconCacheSize() { return int(iconCache().size()); }

int iconRenderCount() { return renders(); }

} // namespace vesk::ui::kit
