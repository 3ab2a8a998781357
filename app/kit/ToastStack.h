#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace vesk::app::kit {

class ClickFrame;

// Short-lived notices in the host's top-right corner, 12 px from its edges:
// at most three, newest at the bottom, each closing after six seconds, by its
// close button, or by a click that also runs its action. Titles and texts
// are shown as plain text.
class ToastStack : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLifetimeMs = 6000;

    explicit ToastStack(QWidget *host);
    ~ToastStack() override;

    void push(const QString &title, const QString &text, std::function<void()> action);

    // How long a toast stays; kLifetimeMs unless a test shortens it.
    void setLifetime(int ms) { m_lifetimeMs = ms; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reposition();
    void dismiss(ClickFrame *toast);

    QWidget *m_host;
    QVBoxLayout *m_layout;
    int m_lifetimeMs = kLifetimeMs;
};

} // namespace vesk::app::kit
