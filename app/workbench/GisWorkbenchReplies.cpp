// Network replies handed to the operation that reads them, bound to the
// workbench's lifetime.
#include "app/workbench/GisWorkbench.h"

#include <QNetworkReply>

namespace vesk::app::workbench {

void GisWorkbench::handOverReply(QNetworkReply *reply, const QString &text,
                                 std::function<void(QNetworkReply *, const QString &)> finish)
{
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, [reply, text, finish = std::move(finish)] {
        if (finish)
            finish(reply, text);
    });
    // Going first: the reply loses every connection before it is aborted, so
    // its last finished signal reaches nobody half destroyed.
    connect(this, &QObject::destroyed, reply, [reply] {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    });
}

} // namespace vesk::app::workbench
