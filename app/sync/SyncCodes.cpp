/*
 * Makes and cleans up session codes, and supplies default member names and colours. Codes draw on
 * OpenSSL's generator or a source passed in, while names use an ordinary per-thread generator,
 * which is enough for a label. Typed codes and colours are checked character by character in plain
 * ASCII, independent of the locale.
 */
#include "app/sync/SyncCodes.h"

#include "base/AsciiText.h"

#include <openssl/rand.h>

#include <random>
#include <stdexcept>

namespace vesk::app::sync {

namespace {

// RAND_bytes returns 1 only on success, so both 0 and -1 count as failure.
bool fromOpenSsl(unsigned char *bytes, int count) { return RAND_bytes(bytes, count) == 1; }

std::mt19937 &nameGenerator()
{
    // One generator per thread needs no lock and is seeded once, at the thread's first use.
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

// A uniform number in [0, range) from one 32-bit output at a time:
// multiplication by the range, rejecting the biased low results.
std::uint32_t uniformBelow(std::mt19937 &generator, std::uint32_t range)
{
    std::uint64_t product = static_cast<std::uint64_t>(generator()) * range;
    auto low = static_cast<std::uint32_t>(product);
    if (low < range) {
        // The unsigned negation makes this 2^32 mod range, 76 for a range of 90. Rejecting that
        // many low values leaves each result equally many outputs. The division is skipped when
        // low is already at least range.
        const std::uint32_t threshold = static_cast<std::uint32_t>(-range) % range;
        while (low < threshold) {
            product = static_cast<std::uint64_t>(generator()) * range;
            low = static_cast<std::uint32_t>(product);
        }
    }
    return static_cast<std::uint32_t>(product >> 32);
}

} // namespace

std::string makeSessionCode(const RandomBytes &source)
{
    std::string code;
    unsigned char buffer[20];
    // A refill happens only when more than 10 of the 20 bytes were skipped; unused bytes are
    // discarded.
    while (code.size() < kSessionCodeLength) {
        const bool filled = source ? source(buffer, sizeof buffer) : fromOpenSsl(buffer, sizeof buffer);
        if (!filled)
            throw std::runtime_error("no entropy for a session code");
        for (const unsigned char b : buffer) {
            // 240 is 6 times the 40 characters; keeping the 16 values above would favour the first
            // 16 characters. Byte 85 gives index 5, "F".
            if (b >= 240)
                continue;
            code += kSessionCodeAlphabet[b % kSessionCodeAlphabet.size()];
            if (code.size() == kSessionCodeLength)
                break;
        }
    }
    return code;
}

bool isSessionCodeChar(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("+=*#$%@-").find(static_cast<char>(c)) != std::string_view::npos && c != 0;
}

std::string normalizeSessionCode(std::string_view typed)
{
    typed = base::trimAscii(typed);
    std::string code;
    for (const char raw : typed) {
        auto c = static_cast<unsigned char>(raw);
        // Raised before the check, because the code set holds no lower-case letters: "ab 1-c"
        // becomes "AB1-C".
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        if (!isSessionCodeChar(c))
            continue;
        code += static_cast<char>(c);
        if (code.size() == kSessionCodeLength)
            break;
    }
    return code;
}

const std::vector<std::string> &syncNameWords()
{
    static const std::vector<std::string> words{"Alpine",  "Anchor",  "Badger",  "Beacon",   "Cedar",   "Compass",
                                                "Condor",  "Delta",   "Ember",   "Falcon",   "Granite", "Harbor",
                                                "Juniper", "Kestrel", "Lantern", "Meridian", "Polaris", "Osprey",
                                                "Pioneer", "Quarry",  "Ranger",  "Summit",   "Timber",  "Vector"};
    return words;
}

std::string randomSyncName()
{
    std::mt19937 &generator = nameGenerator();
    // The range of 90 gives 0 to 89, hence 10 to 99. An output of 1073741824 (2^30) scales to 22
    // and gives 32.
    const std::uint32_t number = 10 + uniformBelow(generator, 90);
    const std::uint32_t word = uniformBelow(generator, static_cast<std::uint32_t>(syncNameWords().size()));
    return syncNameWords()[word] + "-" + std::to_string(number);
}

const std::vector<std::string> &syncPalette()
{
    static const std::vector<std::string> palette{"#3b82f6", "#22c55e", "#f59e0b", "#a855f7",
                                                  "#06b6d4", "#ec4899", "#ef4444", "#84cc16"};
    return palette;
}

bool isSyncColor(std::string_view text)
{
    // The sizes include the "#". Testing them first also keeps front() from being called on an
    // empty text.
    if (text.size() < 4 || text.size() > 9 || text.front() != '#')
        return false;
    for (const char c : text.substr(1)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

std::string syncOwnColor(std::optional<std::string_view> given)
{
    // A missing colour and a malformed one both fall through to the default.
    if (given && isSyncColor(*given))
        return std::string(*given);
    return std::string(kDefaultSyncColor);
}

} // namespace vesk::app::sync
