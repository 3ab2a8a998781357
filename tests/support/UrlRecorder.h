#pragma once

// Records the addresses the program hands to the desktop for the given URL
// schemes (QDesktopServices::setUrlHandler) instead of opening them; the
// handlers are removed again when the recorder goes.

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace vesk::test {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(QStringList schemes, QObject *parent = nullptr);
    ~UrlRecorder() override;

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url);

private:
    QStringList m_schemes;
};

} // namespace vesk::test
