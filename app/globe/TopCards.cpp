/*
 * Builds the two cards from shared helpers, so frame, label and button looks are set in one place.
 * Both start hidden and appear when their owner sets a text; from then on they size themselves to
 * their contents, while clicks only leave as signals. Where a card sits, and hiding the pill
 * again, is up to the owner.
 */
#include "app/globe/TopCards.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/InterfaceFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace vesk::app::globe {

namespace {

// The rule selects by object name, so the border stays on the card and does not spread to the
// widgets inside it.
QString cardFrameStyle(const QString &objectName)
{
    return QStringLiteral("#%1 { background:%2; border:1px solid %3; border-radius:%4px; }")
        .arg(objectName, QStringLiteral("#171b1f"), QStringLiteral("#3e464e"))
        .arg(6);
}

const QString kLabelStyle = QStringLiteral("color:#ffffff; background:transparent; border:none;");

QPushButton *makePillButton(const QString &text, bool primary, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(uiFont(12, 600));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    // The six strings are filled in together as %1 to %6; the radius follows in a call of its own
    // and takes the one marker left, %7, although that stands earlier in the text.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color:%1; background:%2; border:1px solid %3; padding:3px 10px; border-radius:%7px; }"
                       "QPushButton:hover { background:%4; }QPushButton:disabled { color:%5; border-color:%6; }")
            .arg(primary ? QStringLiteral("#d97824") : QStringLiteral("#ffffff"), QStringLiteral("#2a3036"),
                 primary ? QStringLiteral("#d97824") : QStringLiteral("#3e464e"), QStringLiteral("#2d343a"),
                 QStringLiteral("#6e767f"), QStringLiteral("#2e353b"))
            .arg(4));
    return button;
}

// Plain pointers for the constructor to go on with; the card owns both objects as their Qt parent.
struct CardParts {
    QHBoxLayout *layout;
    QLabel *label;
};

// Names a card and gives it the card frame, a row layout and its plain-text
// label.
CardParts layOutCard(QFrame *card, const QString &name, const QMargins &margins, int spacing, const QFont &font)
{
    // The name must equal the one put into the style below, or the frame is not drawn.
    card->setObjectName(name);
    card->setStyleSheet(cardFrameStyle(name));
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    auto *label = new QLabel(card);
    label->setFont(font);
    label->setStyleSheet(kLabelStyle);
    // Keeps Qt from reading a text with angle brackets as markup.
    label->setTextFormat(Qt::PlainText);
    // The label is not in the layout yet: each constructor adds it itself, so that it can come
    // first and take the stretch.
    return {layout, label};
}

} // namespace

ToolPill::ToolPill(QWidget *parent) : QFrame(parent)
{
    const auto [layout, label] = layOutCard(this, QStringLiteral("ToolPill"), {12, 6, 6, 6}, 8, uiFont(12, 400));
    m_label = label;
    m_undo = makePillButton(tr("Undo"), false, this);
    m_done = makePillButton(tr("Done"), true, this);
    m_exit = makePillButton(tr("Exit"), false, this);
    // Only the label stretches; the buttons keep their natural width at the right.
    layout->addWidget(m_label, 1);
    layout->addWidget(m_undo, 0);
    layout->addWidget(m_done, 0);
    layout->addWidget(m_exit, 0);
    connect(m_undo, &QPushButton::clicked, this, &ToolPill::undoRequested);
    connect(m_done, &QPushButton::clicked, this, &ToolPill::finishRequested);
    connect(m_exit, &QPushButton::clicked, this, &ToolPill::exitRequested);
    hide();
}

void ToolPill::setState(const QString &text, bool undoVisible, bool doneVisible, bool doneEnabled)
{
    m_label->setText(text);
    m_undo->setVisible(undoVisible);
    m_done->setVisible(doneVisible);
    m_done->setEnabled(doneEnabled);
    // Comes after the text and the visibility changes, because hidden buttons take no room in the
    // layout and the pill should shrink to what is left. It changes the size, not the position.
    adjustSize();
    show();
    raise();
}

void ToolPill::setLiveText(const QString &text)
{
    m_label->setText(text);
    adjustSize();
}

QString ToolPill::text() const { return m_label->text(); }

ReadoutCard::ReadoutCard(QWidget *parent) : QFrame(parent)
{
    const auto [layout, label] =
        layOutCard(this, QStringLiteral("ReadoutCard"), {14, 8, 8, 8}, 10, vesk::ui::kit::monoFont(13, 400));
    m_label = label;
    // Lets the user select the result with the mouse and copy it.
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_close = new QToolButton(this);
    m_close->setText(QStringLiteral("\u00d7"));
    m_close->setToolTip(tr("Dismiss the measurement"));
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setCursor(Qt::PointingHandCursor);
    // Each arg call fills the lowest markers still open, so the order of the calls matters: the
    // two colours take %1 and %2, the radius %3 and the hover background %4.
    m_close->setStyleSheet(QStringLiteral("QToolButton { color:%1; background:transparent; border:none; padding:0px 7px; "
                                          "font-size:16px; border-radius:%3px; }QToolButton:hover { color:%2; background:%4; }")
                               .arg(QStringLiteral("#a9b1ba"), QStringLiteral("#ffffff"))
                               .arg(4)
                               .arg(QStringLiteral("#2d343a")));
    layout->addWidget(m_label, 1);
    // Keeps the cross in the upper corner when the text runs over several lines.
    layout->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QToolButton::clicked, this, &ReadoutCard::dismissRequested);
    hide();
}

void ReadoutCard::setText(const QString &text)
{
    // Hiding leaves the label as it was, so text() goes on returning the last text shown.
    if (text.isEmpty()) {
        hide();
        return;
    }
    m_label->setText(text);
    adjustSize();
    show();
    raise();
}

QString ReadoutCard::text() const { return m_label->text(); }

} // namespace vesk::app::globe
