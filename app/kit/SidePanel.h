#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace vesk::app::kit {

// A stack of pane pages beside the map, one shown at a time under a header
// with the page's icon and title and a close button. Each page scrolls
// vertically inside the panel and never sideways.
class SidePanel : public QWidget {
    Q_OBJECT
public:
    // "side" is "right" when closeIconName is "close", else "left".
    explicit SidePanel(const QString &closeIconName, QWidget *parent = nullptr);
    ~SidePanel() override;

    // The parent to make the next page in: the inside of the area that will
    // scroll it. A page made there is in the window's tree from its first
    // widget on and addPage leaves it in place; a page made elsewhere is
    // moved in (each move styles every widget of the moved tree again).
    QWidget *nextPageParent();
    // A place of its own on every call, for a page made before the pages
    // that come ahead of it are added: addPage leaves a page made in any
    // such place where it is.
    QWidget *newPageParent();
    int addPage(const QString &title, QWidget *page, const QString &iconName);
    // Out-of-range indexes are ignored. The first page added is the current
    // one; a hidden panel lays it out only when the panel is first shown.
    void showPage(int index);
    int currentIndex() const;
    void setPageTitle(int index, const QString &title, const QString &iconName);

    QSize minimumSizeHint() const override;

signals:
    void closeRequested();

protected:
    bool event(QEvent *event) override;

private:
    QWidget *makePlace();
    void showInStack(int index);
    void showTitle(int index);

    QLabel *m_title;
    QLabel *m_icon;
    QStringList m_iconNames;
    QStackedWidget *m_stack;
    QWidget *m_nextScroll = nullptr;
    QList<QWidget *> m_places;
    int m_current = -1;
    QStringList m_titles;
};

} // namespace vesk::app::kit
