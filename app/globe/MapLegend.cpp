/*
 * Draws a small legend panel of titled blocks, each row a swatch and a label. Blocks handed in by
 * the caller come first, followed by the slope angle and aspect classes when those layers are on.
 * Every change goes through setLayers(), which resizes, shows or hides and repaints the panel.
 * Measuring and painting both start from the list built by sections(), and their spacing must be
 * kept in step.
 */
#include "app/globe/MapLegend.h"

#include "ui/kit/InterfaceFont.h"
#include "map/terrain/TerrainShading.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace vesk::app::globe {

namespace {

constexpr std::size_t kRowsPerBlock = 8;
constexpr int kMaxWidth = 170;

QFont titleFont()
{
    QFont font = uiFont(10, 700);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

QFont rowFont() { return uiFont(12, 400); }

int titleHeight() { return QFontMetrics(titleFont()).height(); }

int rowHeight()
{
    const int line = QFontMetrics(rowFont()).height();
    // Three pixels of air are added to the font height, with a floor for small fonts: a 13 pixel
    // line gives a row of 16, a 14 pixel line one of 17.
    return line < 14 ? 16 : line + 3;
}

template <std::size_t N>
LegendBlock classSection(const QString &title, const std::array<vesk::map::terrain::LegendClass, N> &classes)
{
    LegendBlock section{title, {}};
    for (const vesk::map::terrain::LegendClass &c : classes)
        section.rows.push_back({QString::fromStdString(c.label), QColor(c.r, c.g, c.b, 255), QImage()});
    return section;
}

} // namespace

MapLegend::MapLegend(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MapLegend"));
    // Clicks and drags over the legend go through to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void MapLegend::setBlocks(std::vector<LegendBlock> blocks)
{
    m_blocks = std::move(blocks);
    // Passing the stored flags back in reuses the resizing and visibility rules for the new
    // blocks.
    setLayers(m_slopeAngle, m_aspect, m_colourBlind);
}

void MapLegend::setLayers(bool slopeAngle, bool aspect, bool colourBlind)
{
    m_slopeAngle = slopeAngle;
    m_aspect = aspect;
    m_colourBlind = colourBlind;
    // sizeHint() reads the flags through sections(), so they have to be stored before this.
    resize(sizeHint());
    setVisible(m_slopeAngle || m_aspect || !m_blocks.empty());
    update();
}

std::vector<LegendBlock> MapLegend::sections() const
{
    std::vector<LegendBlock> sections;
    for (const LegendBlock &block : m_blocks) {
        LegendBlock section{block.title, {}};
        const std::size_t shown = std::min(block.rows.size(), kRowsPerBlock);
        section.rows.assign(block.rows.begin(), block.rows.begin() + std::ptrdiff_t(shown));
        // A block of ten rows shows eight and then "+2 more". That row has neither colour nor
        // image, so paintEvent() draws no square beside it.
        if (block.rows.size() > kRowsPerBlock)
            section.rows.push_back({tr("+%1 more").arg(block.rows.size() - kRowsPerBlock), QColor(), QImage()});
        sections.push_back(std::move(section));
    }
    if (m_slopeAngle)
        sections.push_back(classSection(tr("Slope angle"), vesk::map::terrain::slopeAngleClasses(m_colourBlind)));
    if (m_aspect)
        sections.push_back(classSection(tr("Aspect"), vesk::map::terrain::aspectClasses(m_colourBlind)));
    return sections;
}

QSize MapLegend::sizeHint() const
{
    const std::vector<LegendBlock> list = sections();
    const QFontMetrics titles(titleFont());
    const QFontMetrics rows(rowFont());
    const int t = titles.height();
    const int r = rowHeight();
    int width = 0;
    // Nine pixels of margin above and nine below, the upper one being where paintEvent() starts.
    int height = 18;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The title font draws capitals, which are wider, so the upper-cased text is measured.
        width = std::max(width, titles.horizontalAdvance(list[i].title.toUpper()));
        for (const LegendRow &row : list[i].rows)
            width = std::max(width, rows.horizontalAdvance(row.label) + 19);
        // Matches the steps of paintEvent(): the first title takes t + 3 and later ones t + 10.
        // With t = 14, r = 17 and two blocks of three rows, the height is 18 + 68 + 75 = 161.
        height += t + r * int(list[i].rows.size()) + 10 - (i == 0 ? 7 : 0);
    }
    // The 22 is a margin of 11 on each side. Labels too long for the capped width are elided when
    // painted.
    return {std::min(width + 22, kMaxWidth), height};
}

void MapLegend::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x3e, 0x46, 0x4e), 1.0, Qt::SolidLine));
    painter.setBrush(QColor(0x17, 0x1b, 0x1f));
    // The half pixel inset centres the one pixel outline on whole pixels and keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6.0, 6.0);

    const std::vector<LegendBlock> list = sections();
    const int t = titleHeight();
    const int r = rowHeight();
    const int w = width();
    int y = 9;
    for (std::size_t i = 0; i < list.size(); ++i) {
        painter.setFont(titleFont());
        painter.setPen(QColor(0xe6, 0xe9, 0xed));
        painter.drawText(QRect(11, i == 0 ? y : y + 7, w - 22, t), Qt::AlignLeft | Qt::AlignVCenter, list[i].title);
        y += i == 0 ? t + 3 : t + 10;
        const QFont font = rowFont();
        painter.setFont(font);
        const QFontMetrics metrics(font);
        for (const LegendRow &row : list[i].rows) {
            // The square is centred in the row: with r = 17 it sits 2 pixels down. Its 13 pixels
            // and a gap of 6 are the 19 added in sizeHint(), which puts the label at x = 30.
            const QRect square(11, y + (r - 13) / 2, 13, 13);
            // An image wins over a colour, and a row with neither keeps its label at the same
            // indent.
            if (!row.swatch.isNull()) {
                painter.drawImage(square, row.swatch);
            } else if (row.colour.isValid()) {
                painter.setPen(QPen(QColor(255, 255, 255, 64), 1.0));
                painter.setBrush(row.colour);
                painter.drawRect(QRectF(square).adjusted(0.5, 0.5, -0.5, -0.5));
            }
            // Set again for each row because drawing a colour square leaves a translucent pen
            // behind.
            painter.setPen(QColor(0xff, 0xff, 0xff));
            painter.drawText(QRect(30, y, w - 41, r), Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(row.label, Qt::ElideRight, w - 41));
            y += r;
        }
    }
}

} // namespace vesk::app::globe
