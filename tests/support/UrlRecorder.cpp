/*
 * Routes the given URL schemes to a slot that appends to a list; m_schemes keeps them so that the
 * destructor can unregister the same ones.
 */
#include "tests/support/UrlRecorder.h"

#include <QDesktopServices>

namespace vesk::test {

UrlRecorder::UrlRecorder(QStringList schemes, QObject *parent) : QObject(parent), m_schemes(std::move(schemes))
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void UrlRecorder::open(const QUrl &url) { opened.append(url); }

} // namespace vesk::test
