#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QToolButton;

namespace vesk::app::kit {

// The team chat page: one log for every channel and one input line that sends
// to everyone connected. Senders and messages come from the network and are
// escaped, so markup in them shows literally; the log follows no links.
class ChatPane : public QWidget {
    Q_OBJECT
public:
    // Called with the trimmed text; true when taken (the input is cleared).
    using SendFunction = std::function<bool(const QString &text)>;

    explicit ChatPane(SendFunction send, QWidget *parent = nullptr);
    ~ChatPane() override;

    void addMessage(const QString &from, const QString &text, bool own);
    void setConnected(int count);
    void focusInput();

    // The HTML of one log line (escaped sender and text).
    static QString messageHtml(const QString &from, const QString &text, bool own, const QString &time);

private:
    void sendInput();

    SendFunction m_send;
    QLabel *m_count = nullptr;
    QTextBrowser *m_log = nullptr;
    QLabel *m_hint = nullptr;
    QLineEdit *m_input = nullptr;
    QToolButton *m_sendButton = nullptr;
};

} // namespace vesk::app::kit
