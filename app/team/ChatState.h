#pragma once

// What the team pane knows of the team chat, without any widget: the chat
// ids already seen (so a copy a server, a relay or a radio repeats is shown
// once), the nearby senders who wrote to the user directly (answered
// directly for an hour), and the lines of the pane's chat log with those
// the view has not shown yet.
//
// Bounds (a peer can send any number of chats under new ids and senders):
// the last kRecentChats ids are remembered; at most kMaxPartners partners,
// those not heard for kPartnerAnswerMs leaving first when it is full, and a
// new sender finding it still full is not kept (counted; the owner logs it
// as "Team: chat partner table full (1000): N new senders not answered
// directly"); at most kMaxLines log lines, the oldest going first. Every
// call costs O(log n) (the table-full refusal O(1) until a partner can
// leave).
//
// Not thread-safe: the GUI thread owns it.

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::app::team {

class ChatState {
public:
    static constexpr std::size_t kRecentChats = 256;
    static constexpr std::size_t kMaxPartners = 1000;
    static constexpr qint64 kPartnerAnswerMs = 3600000;
    static constexpr std::size_t kMaxLines = 5000;

    struct Partner {
        QString callsign;
        qint64 heardMs = 0;
    };

    // False for a chat id among the last kRecentChats seen; records it
    // otherwise. An empty id is always new and never recorded.
    bool isNew(const std::string &id);

    // The sender `uid` wrote to the user directly at `nowMs`; false when the
    // table is full and the sender is not kept.
    bool rememberPartner(const std::string &uid, const QString &callsign, qint64 nowMs);
    const std::map<std::string, Partner> &partners() const { return m_partners; }
    void clearPartners();
    // New senders not kept since the last call, then zero.
    std::uint64_t takeRefusedPartners() { return std::exchange(m_refusedPartners, 0); }

    // One line of the chat log.
    void addLine(QString line);
    const std::deque<QString> &lines() const { return m_lines; }
    // The lines added since the last call (the newest kMaxLines at most).
    std::vector<QString> takeNewLines();
    bool hasNewLines() const { return m_newLines > 0; }

private:
    std::deque<std::string> m_recentOrder;
    std::set<std::string> m_recent;
    std::map<std::string, Partner> m_partners;
    // No partner can leave before this time (the table was full and every
    // partner heard within the hour at the last look).
    qint64 m_noneLeavesBeforeMs = 0;
    std::uint64_t m_refusedPartners = 0;
    std::deque<QString> m_lines;
    std::size_t m_newLines = 0;
};

} // namespace vesk::app::team
