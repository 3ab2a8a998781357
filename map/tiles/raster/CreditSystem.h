#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::map::tiles {

// One credit line a source asks to show; made by a CreditSystem.
struct Credit {
    uint32_t id = 0;
    bool operator==(const Credit &) const = default;
};

// Collects the credits of the sources drawn in a frame. A text (HTML
// allowed) becomes one credit however often it is created; the credits of a
// frame are listed in the order they were first added to it. Any thread may
// create credits and read their texts; frames run on the main thread.
class CreditSystem {
public:
    Credit createCredit(const std::string &html, bool showOnScreen = false);
    std::string getHtml(Credit credit) const;
    bool shouldBeShownOnScreen(Credit credit) const;

    // Starts a new frame: the previous frame's credits are kept for
    // getCreditsToNoLongerShowThisFrame.
    void startNextFrame();
    void addCreditToFrame(Credit credit);
    const std::vector<Credit> &getCreditsToShowThisFrame() const { return m_thisFrame; }
    // Credits of the last frame that the current frame no longer has.
    std::vector<Credit> getCreditsToNoLongerShowThisFrame() const;

private:
    struct Entry {
        std::string html;
        bool showOnScreen = false;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_credits;
    std::vector<Credit> m_thisFrame;
    std::vector<Credit> m_lastFrame;
};

} // namespace vesk::map::tiles
