#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace vesk::app::kit {

// A stack of pane pages beside the map, one shown at a time under a header
// with the page's icon and title and a close button. Each page scrolls
// vertically inside the panel and never sideways.
class SidePanel : public QWidget
{
    Q_OBJECT
public:
    // "side" is "right" when closeIconName is "close", else "left".
    explicit SidePanel(const QString &closeIconName, QWidget *parent = nullptr);
    ~SidePanel() override;

    int addPage(const QString &title, QWidget *page, const QString &iconName);
    // Out-of-range indexes are ignored.
    void showPage(int index);
    int currentIndex() const;
    void setPageTitle(int index, const QString &title, const QString &iconName);

    QSize minimumSizeHint() const override;

signals:
    void closeRequested();

private:
    QLabel *m_title;
    QLabel *m_icon;
    QStringList m_iconNames;
    QStackedWidget *m_stack;
    QStringList m_titles;
};

} // namespace vesk::app::kit
