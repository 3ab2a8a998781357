#pragma once

// The two dark frames over the top centre of the globe: the pill that says
// what the current map tool expects next, with Undo, Done and Exit, and
// under it the card with a measurement's result. Neither knows anything of
// tools: they show texts and report their buttons.

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;

namespace vesk::app::globe {

class ToolPill : public QFrame {
    Q_OBJECT
public:
    explicit ToolPill(QWidget *parent = nullptr);
    // Text and buttons; shows and raises the pill.
    void setState(const QString &text, bool undoVisible, bool doneVisible, bool doneEnabled);
    // Only the text: a hidden pill stays hidden.
    void setLiveText(const QString &text);

    QString text() const;
    QPushButton *undoButton() const { return m_undo; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *exitButton() const { return m_exit; }

signals:
    void undoRequested();
    void finishRequested();
    void exitRequested();

private:
    QLabel *m_label = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_done = nullptr;
    QPushButton *m_exit = nullptr;
};

class ReadoutCard : public QFrame {
    Q_OBJECT
public:
    explicit ReadoutCard(QWidget *parent = nullptr);
    // An empty text hides the card; any other shows and raises it.
    void setText(const QString &text);

    QString text() const;
    QToolButton *closeButton() const { return m_close; }

signals:
    void dismissRequested();

private:
    QLabel *m_label = nullptr;
    QToolButton *m_close = nullptr;
};

} // namespace vesk::app::globe
