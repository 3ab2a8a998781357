/*
 * Turns typed text and JSON members into pieces fit for a request or a file name, keeping no state
 * between calls. The two routines that build path pieces encode segment by segment and answer an
 * empty string as a refusal, which a caller has to test before sending.
 */
#include "app/server/ui/ServerRowKeys.h"

#include "app/server/ServerValueText.h"

#include <QStringList>
#include <QUrl>

#include <cmath>

namespace vesk::app::server::ui {

QJsonArray splitCommaList(const QString &text)
{
    QJsonArray out;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

QString joinedTexts(const QJsonValue &array)
{
    if (!array.isArray())
        return QString();
    return joinEach(
        array.toArray(), [](const QJsonValue &v) { return v.toString(); }, QStringLiteral(", "));
}

QString rowKeySegment(const QJsonObject &row, const QString &key)
{
    const QJsonValue id = row.value(key);
    if (id.isString())
        return encodePathPart(id.toString());
    if (id.isDouble()) {
        const double x = id.toDouble();
        // Below 1e15 a double still holds whole numbers exactly. So 7.0 passes, while 7.5 and 1e15
        // give no key.
        if (std::isfinite(x) && std::trunc(x) == x && std::abs(x) < 1e15)
            return encodePathPart(jsonText(id));
    }
    return QString();
}

QString encodedServerPath(const QString &path)
{
    QStringList out;
    // Decoding before encoding keeps an escape from being encoded twice: "/live//cam%201/" is read
    // as "live" and "cam 1".
    for (const QString &piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Read as a URL path: an escape such as "%20" stands for its
        // character, and "%2e%2e" is ".." as well.
        const QString segment = QUrl::fromPercentEncoding(piece.toUtf8());
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QString();
        out << encodePathPart(segment);
    }
    return out.join(QLatin1Char('/'));
}

QString safeDownloadName(const QString &name, const QString &fallback)
{
    QString out = name.left(200);
    for (QChar &c : out)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    // Tested after the replacement, so a lone "/" has become "_" and is kept, while blanks alone
    // give the fallback.
    if (out.trimmed().isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return fallback;
    return out;
}

} // namespace vesk::app::server::ui
