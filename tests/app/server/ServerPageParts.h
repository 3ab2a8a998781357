#pragma once

// A server page's own parts, found by the object names the page gives them.
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace vesk::test {

inline QLabel *pageStatus(const QWidget &page)
{
    return page.findChild<QLabel *>(QStringLiteral("serverPageStatus"), Qt::FindDirectChildrenOnly);
}

inline QHBoxLayout *pageToolbar(const QWidget &page)
{
    return page.findChild<QHBoxLayout *>(QStringLiteral("serverPageToolbar"));
}

} // namespace vesk::test
