#pragma once

// Lines logged, and status texts set, before the status bar's owner exists
// (panes built ahead of it report what they found at start): kept in order
// with the time they came, for the owner to take over once it is made. At
// most kMaxLines; an older line then gives way, and `dropped` says how many
// did. Widget-free; GUI thread only.

#include <QList>
#include <QString>

namespace vesk::app::mainwindow {

class EarlyLines {
public:
    static constexpr int kMaxLines = 1000;

    struct Line {
        qint64 wallMs = 0;
        QString text;
        bool status = false; // a status text, not only a log line
    };

    void keep(qint64 wallMs, const QString &text, bool status);
    const QList<Line> &lines() const { return m_lines; }
    int dropped() const { return m_dropped; }
    // The lines and the count of dropped ones, leaving this record empty.
    EarlyLines take();

private:
    QList<Line> m_lines;
    int m_dropped = 0;
};

} // namespace vesk::app::mainwindow
