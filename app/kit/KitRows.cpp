/*
 * Makes the small labels, rows and buttons for panes, with fonts sized in pixels and a "role"
 * string wherever the style sheet needs one. The functions share no state and can be called in any
 * order; monoFont serves makeValueLabel, which in turn serves addCaptionValueRow.
 */
#include "app/kit/KitRows.h"

#include "app/shell/InterfaceFont.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QFont monoFont(int pixelSize, int weight)
{
    QFont font(QStringLiteral("Cascadia Mono"));
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    // This list replaces the family given to the constructor. Qt takes the first one installed, so
    // the order is the preference, and the Monospace hint steers the fallback when none is.
    font.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("JetBrains Mono"),
                      QStringLiteral("SF Mono"), QStringLiteral("DejaVu Sans Mono")});
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

namespace vesk::app {

QLabel *makeCaptionLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setProperty("role", QStringLiteral("caption"));
    label->setFont(uiFont(12, 400));
    label->setWordWrap(false);
    return label;
}

QLabel *makeHintLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setProperty("role", QStringLiteral("hint"));
    label->setFont(uiFont(12, 400));
    label->setWordWrap(true);
    return label;
}

QLabel *makeValueLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setProperty("role", QStringLiteral("value"));
    label->setFont(monoFont(12, 400));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

QWidget *makeSectionRow(const QString &title, QWidget *trailing)
{
    auto *row = new QWidget;
    row->setProperty("role", QStringLiteral("sectionRow"));
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(10, 8, 6, 3);
    box->setSpacing(6);
    auto *label = new QLabel(title.toUpper());
    label->setProperty("role", QStringLiteral("section"));
    QFont font = uiFont(12, 600);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    label->setFont(font);
    box->addWidget(label, 1);
    if (trailing)
        box->addWidget(trailing, 0);
    return row;
}

// The caller passes one counter through a run of calls: with row at 3, both labels land in grid
// row 3 and the next call fills row 4.
void addCaptionValueRow(QGridLayout *grid, int &row, const QString &caption, QLabel *&value)
{
    value = makeValueLabel(QString());
    auto *captionLabel = new QLabel(caption);
    captionLabel->setProperty("role", QStringLiteral("caption"));
    captionLabel->setFont(uiFont(12, 400));
    // Top alignment keeps the caption beside the first line when the value wraps.
    grid->addWidget(captionLabel, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, row, 1);
    ++row;
}

QPushButton *makeActionButton(QAction *action, const QString &text, bool primary)
{
    auto *button = new QPushButton(text);
    if (primary)
        button->setProperty("role", QStringLiteral("primary"));
    button->setCursor(Qt::PointingHandCursor);
    // Only the click is linked. Later changes to the action's text or enabled state do not reach
    // the button, though trigger() ignores a disabled action.
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    return button;
}

} // namespace vesk::app
