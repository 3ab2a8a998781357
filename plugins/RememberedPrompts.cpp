#include "plugins/RememberedPrompts.h"

#include "base/secrets/SecretStore.h"

#include <QByteArrayList>
#include <QCryptographicHash>

namespace vesk::plugins {
namespace {

constexpr qsizetype kMaxAnswerBytes = 64 * 1024;
constexpr qsizetype kMaxPrompts = 1000;
constexpr qsizetype kDigestLength = 40;

QByteArray promptDigest(const QString &title, const QString &text)
{
    QByteArray bytes = title.toUtf8();
    bytes.append('\n');
    bytes.append(text.toUtf8());
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

QString answerName(const QString &pluginId, const QByteArray &digest)
{
    return QStringLiteral("pluginPrompts/%1/%2").arg(pluginId, QString::fromLatin1(digest));
}

// Kept apart from the answers' names so that no plugin id can make an
// answer's name equal another plugin's list.
QString indexName(const QString &pluginId) { return QStringLiteral("pluginPromptIndex/%1").arg(pluginId); }

bool isDigest(const QByteArray &line)
{
    if (line.size() != kDigestLength)
        return false;
    for (char c : line) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The plugin's digests in the order they were first remembered; lines that
// are not digests are dropped.
QByteArrayList loadIndex(const QString &pluginId)
{
    QByteArrayList digests;
    const auto sealed = vesk::base::secrets::loadSecret(indexName(pluginId));
    if (!sealed)
        return digests;
    for (const QByteArray &line : sealed->split('\n')) {
        if (isDigest(line) && !digests.contains(line))
            digests.append(line);
    }
    return digests;
}

} // namespace

QString promptAnswerName(const QString &pluginId, const QString &title, const QString &text)
{
    return answerName(pluginId, promptDigest(title, text));
}

std::optional<QString> rememberedPromptAnswer(const QString &pluginId, const QString &title, const QString &text)
{
    const auto sealed = vesk::base::secrets::loadSecret(promptAnswerName(pluginId, title, text));
    if (!sealed)
        return std::nullopt;
    return QString::fromUtf8(*sealed);
}

bool rememberPromptAnswer(const QString &pluginId, const QString &title, const QString &text, const QString &answer)
{
    const QByteArray bytes = answer.toUtf8();
    if (bytes.size() > kMaxAnswerBytes)
        return false;
    const QByteArray digest = promptDigest(title, text);

    // The list is written before the answer, so that no answer is ever
    // stored that removing the plugin could not find.
    QByteArrayList digests = loadIndex(pluginId);
    if (!digests.contains(digest)) {
        digests.append(digest);
        QByteArrayList dropped;
        while (digests.size() > kMaxPrompts)
            dropped.append(digests.takeFirst());
        if (!vesk::base::secrets::storeSecret(indexName(pluginId), digests.join('\n')))
            return false;
        for (const QByteArray &old : dropped)
            vesk::base::secrets::removeSecret(answerName(pluginId, old));
    }
    return vesk::base::secrets::storeSecret(answerName(pluginId, digest), bytes);
}

void forgetRememberedPrompts(const QString &pluginId)
{
    for (const QByteArray &digest : loadIndex(pluginId))
        vesk::base::secrets::removeSecret(answerName(pluginId, digest));
    vesk::base::secrets::removeSecret(indexName(pluginId));
}

} // namespace vesk::plugins
