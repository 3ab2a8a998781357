#pragma once

// The legend box in the globe's bottom-left corner: the colour keys of what
// the map shows, in titled sections. The globe view hands it its blocks
// (GIS layers, sun and shade, terrain colouring) and switches the two
// built-in slope sections; the box sizes itself to what it lists and shows
// itself only when it lists something.

#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <vector>

namespace vesk::app::globe {

// One row of a legend section: its swatch image when it has one, else a
// square of its colour when the colour is valid, else no mark.
struct LegendRow {
    QString label;
    QColor colour;
    QImage swatch;
};

// One titled section of the legend.
struct LegendBlock {
    QString title;
    std::vector<LegendRow> rows;
};

class MapLegend : public QWidget {
    Q_OBJECT
public:
    // Hidden and transparent to the mouse: clicks reach the map underneath.
    explicit MapLegend(QWidget *parent = nullptr);

    // Takes the blocks, then re-applies the current slope flags.
    void setBlocks(std::vector<LegendBlock> blocks);
    // Stores the flags, sizes the box to its contents and shows it when it
    // has a section to show (hides it otherwise).
    void setLayers(bool slopeAngle, bool aspect, bool colourBlind);

    // The sections as they are drawn: one per block (at most eight rows,
    // then a "+n more" row), then "Slope angle" and "Aspect" when on.
    std::vector<LegendBlock> sections() const;
    const std::vector<LegendBlock> &blocks() const { return m_blocks; }
    bool slopeAngle() const { return m_slopeAngle; }
    bool aspect() const { return m_aspect; }
    bool colourBlind() const { return m_colourBlind; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_slopeAngle = false;
    bool m_aspect = false;
    bool m_colourBlind = false;
    std::vector<LegendBlock> m_blocks;
};

} // namespace vesk::app::globe

Q_DECLARE_METATYPE(vesk::app::globe::LegendBlock)
Q_DECLARE_METATYPE(std::vector<vesk::app::globe::LegendBlock>)
