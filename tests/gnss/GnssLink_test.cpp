// The serial receiver link over real pseudo-terminals (socat pairs and a
// scripted receiver), and log replay from files.
#include "gnss/GnssLink.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/gnss/PseudoTerminals.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vesk::gnss::ExternalFeed;
using vesk::gnss::GnssLink;
using namespace vesk::gnss::test;

namespace {

std::string gga(const char *time, const char *lat = "4807.038")
{
    return sentenceLine(std::string("GPGGA,") + time + "," + lat + ",N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}

// RMC adds the date, speed and course that GGA lacks. Given the same time text, the two sentences
// belong to one epoch.
std::string rmc(const char *time, const char *lat = "4807.038")
{
    return sentenceLine(std::string("GPRMC,") + time + ",A," + lat + ",N,01131.000,E,022.4,084.4,010324,003.1,W");
}

// Collects the link's message lines.
struct Messages {
    // The connection lasts as long as the link and captures this, so a collector must stay in
    // place, and the link must send no message after the collector is gone. The tests declare it
    // right after the link, so it is destroyed first.
    explicit Messages(GnssLink &link)
    {
        QObject::connect(&link, &GnssLink::message, [this](const QString &line) { lines << line; });
    }
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QStringList lines;
};

bool writeAll(const QString &path, const std::string &bytes)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. Each call opens and closes the far end anew, and a short write counts as failure
    // instead of being continued.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

QString tempDir() { return QString::fromStdString(vesk::test::makeTempDir("gnss").string()); }

QString writeLog(const QString &dir, const QString &name, const std::string &text)
{
    const QString path = dir + "/" + name;
    vesk::test::writeFile(path.toStdString(), text);
    return path;
}

} // namespace

TEST(GnssLink, PortEntries)
{
    // The manufacturer is added in brackets unless the description already contains it: "u-blox 7
    // - GPS/GNSS Receiver" stays as it is, while "CP2102 USB to UART" gains "(Silicon Labs)". With
    // neither text the entry is the bare name.
    struct Case {
        const char *name, *description, *manufacturer, *entry;
    } cases[] = {
        {"ttyACM0", "u-blox 7 - GPS/GNSS Receiver", "u-blox", "ttyACM0  \u00b7  u-blox 7 - GPS/GNSS Receiver"},
        {"ttyUSB0", "CP2102 USB to UART", "Silicon Labs", "ttyUSB0  \u00b7  CP2102 USB to UART (Silicon Labs)"},
        {"ttyUSB1", "", "FTDI", "ttyUSB1  \u00b7   (FTDI)"},
        {"ttyS0", "", "", "ttyS0"},
        {"rfcomm0", "Bluetooth", "", "rfcomm0  \u00b7  Bluetooth"},
    };
    for (const auto &c : cases) {
        const QString entry = GnssLink::portEntry(c.name, c.description, c.manufacturer);
        EXPECT_EQ(entry, QString::fromUtf8(c.entry)) << c.name;
        // Cutting an entry at the first separator must give the port name back. For "ttyS0" there
        // is no separator, and section() then returns the whole string.
        EXPECT_EQ(entry.section(QStringLiteral("  \u00b7  "), 0, 0).trimmed(), QString::fromUtf8(c.name));
    }
    // Whatever the machine has, each entry starts with a port name.
    for (const QString &entry : GnssLink::portList())
        EXPECT_FALSE(entry.startsWith(' ')) << entry.toStdString();
}

TEST(GnssLink, ReceiverAtAKnownRateAndItsLoss)
{
    VESK_REQUIRE_PROGRAM("socat", "socat");
    SocatPair pair;
    ASSERT_TRUE(pair.start(tempDir()));
    GnssLink link;
    Messages messages(link);
    QSignalSpy positions(&link, &GnssLink::positionChanged);

    // A rate other than 0 opens the port within the call, so the label, message and state can be
    // checked before the event loop runs.
    link.connectPort(pair.b, 9600);
    EXPECT_EQ(link.label(), pair.b + " @ 9600 baud");
    EXPECT_EQ(messages.lines, QStringList{"Receiver connected: " + pair.b + " @ 9600 baud"});
    EXPECT_EQ(link.feed().state(), ExternalFeed::Connecting);
    EXPECT_TRUE(link.isActive());
    EXPECT_FALSE(link.fixAgeMs());

    // Unchecksummed sentences give nothing.
    ASSERT_TRUE(writeAll(pair.a, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n"));
    // qWait runs the event loop, so the link has a chance to read the line. Without it the count
    // would be 0 whatever the link did with the sentence.
    QTest::qWait(300);
    EXPECT_EQ(positions.count(), 0);

    ASSERT_TRUE(writeAll(pair.a, gga("123519") + rmc("123519")));
    ASSERT_TRUE(waitUntil([&] { return positions.count() >= 1; }, 30000));
    ASSERT_TRUE(link.fix());
    // 4807.038 means 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173.
    EXPECT_NEAR(link.fix()->latitude, 48.1173, 1e-12);
    EXPECT_EQ(link.feed().state(), ExternalFeed::Live);
    EXPECT_TRUE(link.fixAgeMs());

    // The far end goes away: reported once, the port closed, still active.
    pair.stop();
    ASSERT_TRUE(waitUntil([&] { return link.label().endsWith(" (port lost)"); }, 30000));
    // The extra half second gives a repeated error time to show up before the count is checked.
    // The prefix "Receiver: " with its colon does not match the "Receiver connected" line.
    QTest::qWait(500);
    EXPECT_EQ(messages.count("Receiver: "), 1) << messages.lines.join("\n").toStdString();
    EXPECT_TRUE(link.label().endsWith(" (port lost)"));
    EXPECT_EQ(link.feed().state(), ExternalFeed::Error);
    EXPECT_TRUE(link.isActive());

    // Created only now, so that the count holds the signals of disconnect() and not those of
    // connecting or of the lost port. A lost port leaves the link active; it takes disconnect() to
    // clear the fix and the label.
    QSignalSpy states(&link, &GnssLink::stateChanged);
    link.disconnect();
    EXPECT_EQ(messages.lines.last(), "Receiver disconnected; its last fix is forgotten.");
    EXPECT_EQ(states.count(), 1);
    EXPECT_FALSE(link.isActive());
    EXPECT_FALSE(link.fix());
    EXPECT_FALSE(link.fixAgeMs());
    EXPECT_TRUE(link.label().isEmpty());

    // Disconnecting while idle changes state but says nothing.
    const int before = messages.lines.size();
    link.disconnect();
    EXPECT_EQ(states.count(), 2);
    EXPECT_EQ(messages.lines.size(), before);
}

TEST(GnssLink, PortsThatDoNotOpen)
{
    GnssLink link;
    Messages messages(link);
    const QString missing = tempDir() + "/no-such-tty";
    // A failed open at a given rate is reported within the call and leaves the link inactive,
    // unlike a port lost after it was opened, which stays active.
    link.connectPort(missing, 4800);
    ASSERT_EQ(messages.lines.size(), 1);
    EXPECT_TRUE(messages.lines[0].startsWith("Could not open " + missing + ": ")) << messages.lines[0].toStdString();
    EXPECT_EQ(link.feed().state(), ExternalFeed::Error);
    EXPECT_TRUE(link.feed().problemText().has_value());
    EXPECT_FALSE(link.isActive());

    messages.lines.clear();
    // Rate 0 asks for the search over all rates. It goes on in the event loop after the call
    // returns, so the status text is already set here and the end has to be waited for.
    link.connectPort(missing, 0);
    EXPECT_FALSE(link.searchStatus().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !link.isActive(); }, 30000));
    // One heading, one line for each of the 6 rates and one conclusion make 8. A port that fails
    // to open does not stop the search, and six failures end with the same conclusion as a port on
    // which nothing arrives.
    ASSERT_EQ(messages.lines.size(), 8) << messages.lines.join("\n").toStdString();
    EXPECT_EQ(messages.lines[0], "Finding the baud rate on " + missing + " \u2014 6 rates, 2.5 s each.");
    const int rates[] = {9600, 38400, 4800, 19200, 57600, 115200};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(messages.lines[1 + i].startsWith(QStringLiteral("  %1 baud: could not open (").arg(rates[i])))
            << messages.lines[1 + i].toStdString();
    EXPECT_TRUE(messages.lines[7].startsWith("Nothing arrived on " + missing + " at any rate."));
    EXPECT_EQ(*link.feed().problemText(), "no data at any rate");
    EXPECT_TRUE(link.searchStatus().isEmpty());
}

TEST(GnssLink, FindsTheRateOfAReceiver)
{
    VESK_REQUIRE_PROGRAM("python3", "python3");
    ScriptedReceiver receiver;
    ASSERT_TRUE(receiver.start(tempDir()));
    GnssLink link;
    Messages messages(link);
    QStringList statuses;
    // stateChanged can come more than once with the same status, and the status is empty outside a
    // search. Skipping both leaves one entry for each rate tried.
    QObject::connect(&link, &GnssLink::stateChanged, [&] {
        if (!link.searchStatus().isEmpty() && (statuses.isEmpty() || statuses.last() != link.searchStatus()))
            statuses << link.searchStatus();
    });
    link.connectPort(receiver.port, 0);
    ASSERT_TRUE(waitUntil([&] { return link.fix().has_value(); }, 15000));
    const QString p = receiver.port;
    ASSERT_GE(messages.lines.size(), 5) << messages.lines.join("\n").toStdString();
    EXPECT_EQ(messages.lines[0], "Finding the baud rate on " + p + " \u2014 6 rates, 2.5 s each.");
    EXPECT_TRUE(messages.lines[1].startsWith("  9600 baud: 0 sentences in ")) << messages.lines[1].toStdString();
    EXPECT_TRUE(messages.lines[2].startsWith("  38400 baud: ")) << messages.lines[2].toStdString();
    EXPECT_FALSE(messages.lines[2].startsWith("  38400 baud: 0 sentences"));
    EXPECT_EQ(messages.lines[3], "Found NMEA at 38400 baud.");
    EXPECT_EQ(messages.lines[4], "Receiver connected: " + p + " @ 38400 baud");
    EXPECT_EQ(statuses, (QStringList{"Finding the baud rate: 9600 (1 of 6)", "Finding the baud rate: 38400 (2 of 6)"}));
    // The search stops at the second rate, so 4800, the third, is never named. The text "38400"
    // does not contain "4800", so those lines do not match the filter.
    EXPECT_EQ(messages.lines.filter("4800").size(), 0);
    EXPECT_EQ(link.label(), p + " @ 38400 baud");
    EXPECT_EQ(link.feed().state(), ExternalFeed::Live);
}

TEST(GnssLink, ReplayFeedsOneEpochASecond)
{
    const QString dir = tempDir();
    // The hand-driven clock sets the age of a fix, but the replay steps in real time: the second
    // epoch arrives below although this clock has not moved.
    vesk::base::ManualClock clock(1000000);
    GnssLink link(clock);
    Messages messages(link);
    QSignalSpy positions(&link, &GnssLink::positionChanged);
    // The blank lines start no epoch, and the GSA sentence has no time, so it joins 123519. That
    // leaves two epochs, 123519 and 123520.
    const QString path = writeLog(dir, "x.nmea",
                                  "\n" + gga("123519") + rmc("123519") + sentenceLine("GPGSA,A,3,,,,,,,,,,,,,2,1,1") + "\n" +
                                      gga("123520", "4808.000") + rmc("123520", "4808.000"));
    const vesk::base::Status replayed = link.replayLog(path);
    ASSERT_TRUE(replayed.ok()) << replayed.error();
    EXPECT_EQ(messages.lines, QStringList{"Replaying x.nmea \u2014 2 epochs, one per second."});
    EXPECT_EQ(link.label(), "replay: x.nmea");
    // The first epoch is fed inside replayLog, before the event loop runs. Its GGA and RMC share
    // one time and give one position signal, and its GSA mode 3 makes the fix ThreeD.
    EXPECT_EQ(positions.count(), 1);
    EXPECT_NEAR(link.fix()->latitude, 48.1173, 1e-12);
    EXPECT_EQ(link.fix()->fixType, vesk::gnss::FixType::ThreeD);
    EXPECT_FALSE(link.fix()->timeFromArrival);
    EXPECT_EQ(link.feed().state(), ExternalFeed::Live);
    ASSERT_TRUE(waitUntil([&] { return (positions.count()) == (2); }, 30000));
    EXPECT_NEAR(link.fix()->latitude, 48 + 8.0 / 60, 1e-12);
    ASSERT_TRUE(waitUntil([&] { return messages.lines.last() == "Replay reached the end of the log."; }, 30000));
    EXPECT_TRUE(link.isActive());
    // Stale once the clock passes 12 s after the last fix.
    clock.advanceMs(12001);
    ASSERT_TRUE(waitUntil([&] { return link.feed().state() == ExternalFeed::Stale; }, 30000));
    EXPECT_EQ(messages.lines.last(), "External GNSS stopped reporting a position (12 s without one).");
    EXPECT_TRUE(link.isActive());
}

TEST(GnssLink, ReplayEpochsAndRefusals)
{
    const QString dir = tempDir();
    GnssLink link;
    Messages messages(link);
    // Gives the epoch count announced for a text, -1 if the replay was refused and -2 if no count
    // was announced. Split at spaces, "Replaying e.log — 2 epochs" has the number as field 3,
    // counted from 0.
    auto epochs = [&](const std::string &text) -> int {
        messages.lines.clear();
        if (!link.replayLog(writeLog(dir, "e.log", text)).ok())
            return -1;
        for (const QString &line : messages.lines)
            if (line.startsWith("Replaying e.log \u2014 "))
                return line.section(' ', 3, 3).toInt();
        return -2;
    };
    // A new epoch starts where the text of the time field changes; sentences without a time join
    // their neighbours. A missing checksum does not prevent this, so "$GPGGA,1", "$GPGGA,2" and
    // "$GPGGA,3" make 3, but a wrong one does: the 123520 sentence ending in *00 splits nothing.
    struct Case {
        const char *name;
        std::string text;
        int epochs;
    } cases[] = {
        {"no time fields", sentenceLine("GPGSA,A,3,,,,,,,,,,,,,2,1,1") + sentenceLine("GPGSV,1,1,0"), 1},
        {"same time text shared", gga("123519") + rmc("123519") + gga("123520"), 2},
        {"123519 and 123519.00 differ", gga("123519") + rmc("123519.00"), 2},
        {"wrong checksum keys nothing", gga("123519") + "$GPGGA,123520,,,,,1*00\r\n" + rmc("123519"), 1},
        {"LF only", "$GPGGA,1\n$GPGGA,2\n\n\n$GPGGA,3\n", 3},
        {"CRLF", "$GPGGA,1\r\n$GPGGA,2\r\n\r\n$GPGGA,3\r\n", 3},
        {"lines before the first time", "hello\n" + sentenceLine("GPGSV,1,1,0") + gga("1") + gga("2"), 2},
        {"GLL field 5, ZDA field 1",
         sentenceLine("GPGLL,4916.45,N,12311.12,W,225444,A") + sentenceLine("GPZDA,225444,04,07,2002,00,00") +
             sentenceLine("GPZDA,225445,04,07,2002,00,00"),
         2},
        {"proprietary has no key", sentenceLine("PGRMZ,1,f") + sentenceLine("PGRMZ,2,f"), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(epochs(c.text), c.epochs) << c.name;

    // The last table case left its replay active. A refused log ends that one too, so the link is
    // inactive and the feed Idle afterwards.
    vesk::base::Status replayed = link.replayLog(dir + "/missing.nmea");
    EXPECT_FALSE(replayed.ok());
    EXPECT_FALSE(replayed.error().empty());
    EXPECT_FALSE(link.isActive());
    EXPECT_EQ(link.feed().state(), ExternalFeed::Idle);

    for (const std::string &text : {std::string("no sentences here\n\n  \n"), std::string()}) {
        replayed = link.replayLog(writeLog(dir, "none.txt", text));
        EXPECT_FALSE(replayed.ok());
        EXPECT_EQ(replayed.error(), "no NMEA sentence in the file");
    }
    // Binary bytes, none of them starting a line with "$" or "!".
    std::string binary;
    // 251 is prime and does not divide 7919, so the bytes run through all values from 0 to 250,
    // line ends included. The largest product, about 1.58 billion, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) {
        char c = static_cast<char>((i * 7919) % 251);
        binary += (c == '$' || c == '!') ? 'x' : c;
    }
    replayed = link.replayLog(writeLog(dir, "bin.nmea", binary));
    EXPECT_FALSE(replayed.ok());
    EXPECT_EQ(replayed.error(), "no NMEA sentence in the file");

    // A huge file is refused before it is read.
    {
        // resize sets the length without the test writing 64 MB of data, and the block closes the
        // file before the replay looks at it. The size is one byte over the limit.
        QFile big(dir + "/big.nmea");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(GnssLink::kMaxReplayBytes + 1));
    }
    replayed = link.replayLog(dir + "/big.nmea");
    EXPECT_FALSE(replayed.ok());
    EXPECT_EQ(replayed.error(), "the file is larger than 64 MB");
    EXPECT_FALSE(link.isActive());

    // One long line of commas and dollars replays in bounded time and memory.
    std::string longLine = "$GPGGA";
    // 4 << 20 is 4,194,304 commas, so the time field of this sentence is empty. It therefore joins
    // the epoch of the GGA after it, which gives 1 epoch and the fix.
    longLine.append(4 << 20, ',');
    longLine += "\n" + gga("123519");
    EXPECT_EQ(epochs(longLine), 1);
    EXPECT_TRUE(link.fix());
}

TEST(GnssLink, ReplayRefusesWhatIsNotARegularFileAtOnce)
{
    const QString dir = tempDir();
    const QString fifo = dir + "/live.nmea";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    GnssLink link;
    const struct {
        QString path;
        QString name;
    } cases[] = {
        {fifo, "live.nmea"},              // a pipe nobody writes to would block the read for ever
        {dir, QFileInfo(dir).fileName()}, // a folder
        {"/dev/zero", "zero"},            // a device without end
    };
    // One link serves all the cases, so each refusal must leave it inactive and ready for the next
    // path.
    for (const auto &c : cases) {
        QElapsedTimer clock;
        clock.start();
        const vesk::base::Status replayed = link.replayLog(c.path);
        EXPECT_FALSE(replayed.ok()) << c.path.toStdString();
        // This limit catches a slow refusal. A read that blocked on the pipe would never get this
        // far and would hang the test instead.
        EXPECT_LT(clock.elapsed(), 2000) << c.path.toStdString();
        // The error names only the last part of the path, so the folder case takes its expected
        // name from QFileInfo.
        EXPECT_EQ(QString::fromStdString(replayed.error()),
                  c.name + " is not a regular file; only a recorded log file can be replayed");
        EXPECT_FALSE(link.isActive());
    }
}
