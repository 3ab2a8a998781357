#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QAction;
class QButtonGroup;
class QHBoxLayout;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace vesk::app::kit {

// "Download Area" -> "Download\nArea": labels longer than nine characters
// break at the space nearest the middle; "…" is dropped.
QString wrapRibbonLabel(const QString &text);

// A captioned group of large icon-over-text buttons on a ribbon page.
class RibbonGroup : public QWidget {
    Q_OBJECT
public:
    explicit RibbonGroup(const QString &caption, QWidget *parent = nullptr);
    ~RibbonGroup() override;

    QToolButton *addButton(QAction *action);
    QToolButton *addMenuButton(const QString &text, const QString &iconName, const QString &toolTip, QMenu *menu);
    void addWidget(QWidget *widget);

private:
    QHBoxLayout *m_buttons;
};

// The command strip: a row of named tabs (a separate widget the host places,
// see tabRow) and one horizontally scrolling page per tab. Can be collapsed
// to its tab row.
class Ribbon : public QWidget {
    Q_OBJECT
public:
    explicit Ribbon(QWidget *parent = nullptr);
    ~Ribbon() override;

    void addTab(const QString &name);
    RibbonGroup *addGroup(const QString &caption);
    // Null when no tab has that name (case ignored, no prefix matching).
    RibbonGroup *addGroupToTab(const QString &tabName, const QString &caption);
    // By name, case ignored; else the first tab starting with it.
    bool showTab(const QString &name);
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }
    void removeWidget(QWidget *widget);
    int currentIndex() const;
    QWidget *tabRow() const { return m_tabRow; }

signals:
    void tabChanged(int index);
    void collapsedChanged(bool collapsed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QHBoxLayout *lastPage();
    void updateChevrons();
    void scrollBy(int delta);
    QToolButton *findTab(const QString &name, bool prefix) const;

    QToolButton *m_left;
    QToolButton *m_right;
    QStackedWidget *m_pages;
    QPointer<QWidget> m_tabRow; // placed by the host, which may delete it first
    QHBoxLayout *m_tabLayout;
    QButtonGroup *m_tabGroup;
    QList<QHBoxLayout *> m_pageLayouts;
    bool m_collapsed = false;
    bool m_clickExpanded = false;
};

} // namespace vesk::app::kit
