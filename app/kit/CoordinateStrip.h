#pragma once

#include <QWidget>

#include <vector>

class QLabel;

namespace vesk::app::kit {

// The row of coordinate read-outs of the status bar: per field a short tag and
// a monospace value label whose text the owner writes. Each value keeps the
// width of its sample text, so writing a value never moves the others. When
// the strip is too narrow the least important fields are hidden first; the
// most important one always stays.
class CoordinateStrip : public QWidget {
public:
    struct Field {
        QWidget *box = nullptr;
        QLabel *value = nullptr;
        QString sample;
        int priority = 0;
    };

    explicit CoordinateStrip(QWidget *parent = nullptr);
    ~CoordinateStrip() override;

    // Adds a field (higher priority = kept longer); returns its value label.
    QLabel *addField(const QString &tag, const QString &tooltip, const QString &sample, int priority);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void fixValueWidths();

    std::vector<Field> m_fields;
    bool m_widthsFixed = false;
};

} // namespace vesk::app::kit
