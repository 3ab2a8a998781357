/*
 * Completes a typed server address and finds the end of its host part by scanning the text.
 */
#include "links/WebSocketAddress.h"

namespace vesk::links {

QString withWebSocketScheme(const QString &typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty())
        return text;
    if (!text.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive) &&
        !text.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive))
        text.prepend(QLatin1String("ws://"));
    return text;
}

qsizetype authorityEnd(const QString &text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'/' || c == u'?' || c == u'#')
            return i;
    }
    return text.size();
}

} // namespace vesk::links
