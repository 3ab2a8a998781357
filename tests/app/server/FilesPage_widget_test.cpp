// The files page against the stand-in: its list and actions, upload and
// download of a 20 MiB file streamed through the session (bytes compared),
// a failed download leaving no file, the device picker, the edit form's
// lists and the deletion through the encoded uid.
#include "app/server/ui/DataPages.h"
#include "tests/app/server/DataPagesFixture.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// The first uid holds a slash, a question mark, a hash and dots, and must travel as f%2F1%3F%23..
// in a path. The second row has a plain string where a list of groups is expected, and the third
// has no uid, so no action can address it.
const char kFiles[] = R"([
  {"uid": "f/1?#..", "name": "plan a/b?.kmz", "size": 1536, "submitter": "ana", "submitted": "0001-01-01T00:00:00Z",
   "groups": ["ops", "sar"], "keywords": ["alpha", "bravo"]},
  {"uid": "f2", "name": "notes.txt", "groups": "ops"},
  {"name": "no uid", "size": 12}
])";

// Only three of the six entries can be picked. An empty uid, a missing uid and a bare string are
// dropped. The numeric callsign of u3 is not used as a label, so its uid stands in for it.
const char kClients[] = R"([
  {"uid": "u1", "callsign": "Alpha", "user": "ana"},
  {"uid": "", "callsign": "Empty"},
  {"callsign": "Missing"},
  {"uid": "u2", "callsign": "Bravo", "user": "bob"},
  {"uid": "u3", "callsign": 7, "user": "cy"},
  "not an object"
])";

// The hash reads from the open file piece by piece, so checking a large file adds little to the
// memory figures taken in the same test. A file that cannot be opened gives an empty array, not a
// digest.
QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// The process's resident set now and at its peak (kB), from /proc.
std::pair<qint64, qint64> residentKb()
{
    // Both figures stay 0 where this file cannot be opened, as on systems without /proc.
    QFile f(QStringLiteral("/proc/self/status"));
    qint64 now = 0, peak = 0;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n')) {
            // Both labels are six characters long with their colon, hence mid(6). A line such as
            // "VmRSS:   51200 kB" is trimmed to "51200 kB" and its first word gives 51200.
            if (line.startsWith("VmRSS:"))
                now = line.mid(6).trimmed().split(' ').first().toLongLong();
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    return {now, peak};
}

class FilesPageTest : public DataPagesTest {
protected:
    // Opens the page, as an ordinary user unless told otherwise, and waits for the three rows of
    // kFiles. Gives null when the page did not open, so callers assert on the result before using
    // table().
    ServerListPage *openFiles(bool admin = false)
    {
        ServerListPage *list = open("files", admin);
        if (list)
            load(list, 0, QStringLiteral("/api/files"), kFiles, 3);
        return list;
    }
    // Looks the table up through the current page at each call, so it may be used only after the
    // page has been opened.
    ServerTable *table() const { return static_cast<ServerListPage *>(page.get())->tables.at(0); }
    QTemporaryDir dir;
};

// First in the file, so that the peak it reads is its own.
TEST_F(FilesPageTest, UploadAndDownloadOf20MiBStreamThroughTheSession)
{
    ASSERT_TRUE(openFiles());
    const qint64 size = 20 * 1024 * 1024;
    const QString local = dir.filePath(QStringLiteral("big survey.bin"));
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Twenty blocks of 1 MiB, each filled as 262144 random 32-bit words, so the uninitialised
        // memory is overwritten before it is written out. Random content makes a lost, repeated or
        // swapped block change the hash, which a constant fill would not. The enclosing scope
        // closes the file before it is hashed.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        auto *rng = QRandomGenerator::global();
        for (qint64 i = 0; i < size / block.size(); ++i) {
            rng->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    const QByteArray expected = sha256(local);
    // Taken after the file has been made and hashed, so that this preparation is not counted
    // against the transfers.
    const auto before = residentKb();

    // Upload: the chosen file's bytes, the name in the query, then the list.
    const QString received = dir.filePath(QStringLiteral("received"));
    // The received body goes to a file, where it can be hashed and compared with the original. Its
    // length is still recorded with the request and checked below.
    server.sinkBodies(QStringLiteral("POST /api/files"), received);
    server.script(QStringLiteral("POST /api/files"), Answer{201, R"({"uid": "new"})"});
    openPath = local;
    trigger(0, QStringLiteral("Upload"));
    EXPECT_EQ(openCaptions, QStringList{"Upload to the server"});
    // "Uploaded …" stands until the list's own reply (held back here) clears it.
    server.script(QStringLiteral("GET /api/files"), Answer{200, kFiles, "application/json", 400});
    // Waits for the upload and the listing that follows it. An error ends the wait at once, and
    // the next checks then report it instead of a long timeout.
    ASSERT_TRUE(pumpUntil([&] { return sentSince().size() >= 2 || statusIsError(); }, 60000)) << status().toStdString();
    EXPECT_EQ(status(), QStringLiteral("Uploaded big survey.bin"));
    EXPECT_FALSE(statusIsError());
    // Removes the delayed answer, so that later listings are not held back.
    server.unscript(QStringLiteral("GET /api/files"));
    const auto sent = settle(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, QByteArray("POST"));
    // Only the file's own name is sent, without its directory, and its space is encoded.
    EXPECT_EQ(sent[0].rawPath, QByteArray("/api/files?name=big%20survey.bin"));
    EXPECT_EQ(sent[1], (SentRequest{"GET", "/api/files", ""}));
    EXPECT_EQ(server.requests("POST", "/api/files").last().bodySize, size);
    EXPECT_EQ(sha256(received), expected);

    // Download: the stored name suggested (made safe), the bytes saved.
    select(table(), QStringLiteral("plan a/b?.kmz"));
    server.script(QStringLiteral("GET /api/files/f%2F1%3F%23../download"),
                  Answer{200, {}, "application/octet-stream", 0, false, false, {}, local});
    saveAs = dir.filePath(QStringLiteral("saved.bin"));
    mark();
    trigger(0, QStringLiteral("Download"));
    ASSERT_TRUE(pumpUntil([&] { return status().startsWith(QLatin1String("Saved")); }, 60000)) << status().toStdString();
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/api/files/f%2F1%3F%23../download", ""}}));
    // Only the slash is replaced in the suggestion, since it would otherwise name a subdirectory;
    // the question mark stays.
    EXPECT_TRUE(saveStarts.last().endsWith(QLatin1String("/plan a_b?.kmz"))) << saveStarts.last().toStdString();
    EXPECT_EQ(QFileInfo(saveAs).size(), size);
    EXPECT_EQ(sha256(saveAs), expected);

    // Neither file was held whole: the peak grew by less than one copy.
    const auto after = residentKb();
    // The limit is 20480 kB, one copy of the file. A peak never falls, so the base is the larger
    // of the memory in use before and the old peak less 4096 kB. With 60000 in use and an old peak
    // of 62000 the base is 60000: a new peak of 79000 grew by 19000 and passes, one of 81000
    // fails. An old peak far above the memory in use thus is not blamed on the transfers.
    EXPECT_LT(after.second - std::max(before.first, before.second - 4096), size / 1024)
        << "peak " << after.second << " kB, before " << before.first << " / " << before.second;

    // Answered 500: the error, and no file left behind.
    const QString failed = dir.filePath(QStringLiteral("failed.bin"));
    // A path not used before, so that the check for a missing file cannot be confused with the
    // earlier saved copy.
    saveAs = failed;
    server.script(QStringLiteral("GET /api/files/f%2F1%3F%23../download"), Answer{500, R"({"error": "disk on fire"})"});
    trigger(0, QStringLiteral("Download"));
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(status(), QStringLiteral("Disk on fire"));
    EXPECT_FALSE(QFile::exists(failed));
    // The three are the original, the received upload and the saved download. Hidden files are
    // counted too, so a temporary file with a leading dot would also show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no partial file either";

    // A refused upload: the error, no refresh. Cancelled choosers: nothing.
    server.unscript(QStringLiteral("POST /api/files"));
    server.script(QStringLiteral("POST /api/files"), Answer{413, R"({"error": "too large"})"});
    server.sinkBodies(QStringLiteral("POST /api/files"), dir.filePath(QStringLiteral("received")));
    mark();
    trigger(0, QStringLiteral("Upload"));
    // The error of the failed download may still be standing, so the text is compared as well; the
    // error flag alone could end the wait too early.
    ASSERT_TRUE(pumpUntil([&] { return statusIsError() && status() == QLatin1String("Too large"); }, 60000));
    EXPECT_EQ(settle(1).size(), 1u);
    // An empty path is what a cancelled file chooser returns in Qt.
    openPath.clear();
    saveAs.clear();
    mark();
    trigger(0, QStringLiteral("Upload"));
    trigger(0, QStringLiteral("Download"));
    QTest::qWait(60);
    EXPECT_TRUE(sentSince().empty());
}

TEST_F(FilesPageTest, ListAndActions)
{
    ASSERT_TRUE(openFiles());
    EXPECT_EQ(headers(table()), (QStringList{"Name", "Size", "From", "Added", "Groups"}));
    EXPECT_EQ(rowTexts(table(), QStringLiteral("plan a/b?.kmz")),
              (QStringList{"plan a/b?.kmz", "1.5 KB", "ana", "never", "ops, sar"}));
    // Missing values are shown in different ways: no size counts as 0 B, no sender or date gives a
    // dash, and groups that are not a list leave the cell empty.
    EXPECT_EQ(rowTexts(table(), QStringLiteral("notes.txt")), (QStringList{"notes.txt", "0 B", "\u2014", "\u2014", ""}));
    QStringList buttons;
    for (QPushButton *b : page->findChildren<QPushButton *>())
        buttons << b->text();
    // Edit and Delete are not among the buttons because they sit in the menu of More. The
    // comparison also fixes the order in which the buttons are created.
    EXPECT_EQ(buttons, (QStringList{"Refresh", "Upload", "Download", "Send to devices", "More"}));
    QStringList more;
    for (QAction *a : button<QPushButton>(QStringLiteral("More"))->menu()->actions())
        more << a->text();
    EXPECT_EQ(more, (QStringList{"Edit", "Delete"}));
    for (const char *label : {"Upload", "Download", "Send to devices", "Edit", "Delete"})
        EXPECT_TRUE(shown(0, QString::fromLatin1(label))) << "a user sees " << label;

    // The second refresh starts without waiting for the first. The test passes once the empty
    // answer is on screen, whatever the earlier request brought.
    page->refresh();
    server.script(QStringLiteral("/api/files"), Answer{200, "[]"});
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return table()->emptyLabel->isVisibleTo(page.get()); }));
    EXPECT_EQ(table()->emptyLabel->text(),
              QStringLiteral("No files yet. Files and data packages shared from devices appear here."));
}

TEST_F(FilesPageTest, EditAndDelete)
{
    ASSERT_TRUE(openFiles());
    select(table(), QStringLiteral("plan a/b?.kmz"));
    std::vector<FormRow> opened;
    // " alpha, ,bravo," is split at the commas, trimmed and rid of its empty parts, leaving alpha
    // and bravo. The form's rows are recorded before these values are typed, which is why the
    // comparison below sees the stored "ops, sar".
    handlers.push_back(acceptForm({{"Keywords", " alpha, ,bravo,"}, {"Groups", ""}}, &opened));
    server.script(QStringLiteral("PUT /api/files/f%2F1%3F%23.."), Answer{200, "{}"});
    trigger(0, QStringLiteral("Edit"));
    auto sent = settle(2);
    EXPECT_EQ(titles.last(), QStringLiteral("Edit file"));
    EXPECT_EQ(opened, (std::vector<FormRow>{{"Name", "text", "plan a/b?.kmz", {}, ""},
                                            {"Keywords", "text", "alpha, bravo", {}, "Comma separated."},
                                            {"Groups", "text", "ops, sar", {}, "Who can see it, comma separated."}}));
    ASSERT_EQ(sent.size(), 2u);
    // The name goes along although it was not edited, and a cleared field is sent as an empty
    // list, not left out.
    EXPECT_EQ(sent[0], (SentRequest{"PUT", "/api/files/f%2F1%3F%23..",
                                    compactJson(R"({"name":"plan a/b?.kmz","keywords":["alpha","bravo"],"groups":[]})")}));
    EXPECT_EQ(sent[1], (SentRequest{"GET", "/api/files", ""}));

    // Cancelled form, No to the question: nothing. Yes: deleted and listed again.
    handlers.push_back(reject());
    handlers.push_back(no());
    mark();
    trigger(0, QStringLiteral("Edit"));
    trigger(0, QStringLiteral("Delete"));
    QTest::qWait(60);
    EXPECT_TRUE(sentSince().empty());
    EXPECT_EQ(lastQuestion, QStringLiteral("Delete plan a/b?.kmz from the server?"));
    handlers.push_back(yes());
    server.script(QStringLiteral("DELETE /api/files/f%2F1%3F%23.."), Answer{204, {}});
    trigger(0, QStringLiteral("Delete"));
    sent = settle(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (SentRequest{"DELETE", "/api/files/f%2F1%3F%23..", ""}));

    // No uid: nothing for any action.
    select(table(), QStringLiteral("no uid"));
    mark();
    for (const char *label : {"Download", "Send to devices", "Edit", "Delete"})
        trigger(0, QString::fromLatin1(label));
    QTest::qWait(60);
    EXPECT_TRUE(sentSince().empty());
    // Nothing left in the queue means that the dialogs expected above did open and took their
    // answers.
    EXPECT_TRUE(handlers.empty());
}

TEST_F(FilesPageTest, SendToDevicesWithThePicker)
{
    ASSERT_TRUE(openFiles());
    select(table(), QStringLiteral("plan a/b?.kmz"));
    server.script(QStringLiteral("/api/clients"), Answer{200, kClients});
    server.script(QStringLiteral("POST /api/files/f%2F1%3F%23../share"), Answer{200, "{}"});

    QStringList entries;
    QString hint, okText;
    // Builds a handler that records what the picker shows, ticks the given rows and closes it with
    // the given result. The rows and the result are captured by value, because they are gone by
    // the time the dialog opens. The recorded texts are captured by reference and belong to the
    // test, which outlives the handler's use.
    const auto tick = [&](std::vector<int> rows, int result) {
        return [&entries, &hint, &okText, rows, result](QDialog *d) {
            auto *list = d->findChild<QListWidget *>(QStringLiteral("ShareDevices"));
            // EXPECT with a return of its own, because ASSERT returns without a value and cannot
            // be used in a function that gives an int.
            EXPECT_TRUE(list);
            if (!list)
                return int(QDialog::Rejected);
            entries.clear();
            for (int i = 0; i < list->count(); ++i) {
                entries << list->item(i)->text();
                EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
            }
            if (auto *l = d->findChild<QLabel *>())
                hint = l->text();
            okText = d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text();
            for (int r : rows)
                list->item(r)->setCheckState(Qt::Checked);
            return result;
        };
    };

    // u1 and u3 ticked: their uids in list order; a status, no refresh.
    handlers.push_back(tick({2, 0}, QDialog::Accepted));
    mark();
    trigger(0, QStringLiteral("Send to devices"));
    // The devices are fetched when the action is triggered, so a sending takes two requests: the
    // list for the picker, then the share.
    auto sent = settle(2);
    EXPECT_EQ(titles.last(), QStringLiteral("Send plan a/b?.kmz"));
    EXPECT_EQ(entries, (QStringList{"Alpha  \u00b7  ana", "Bravo  \u00b7  bob", "u3  \u00b7  cy"}));
    EXPECT_EQ(hint, QStringLiteral("Pick the connected devices that get the file."));
    EXPECT_EQ(okText, QStringLiteral("Send"));
    EXPECT_EQ(sent, (std::vector<SentRequest>{{"GET", "/api/clients", ""},
                                              {"POST", "/api/files/f%2F1%3F%23../share", compactJson(R"({"to":["u1","u3"]})")}}));
    ASSERT_TRUE(waitUntil([&] { return status() == QLatin1String("Sent to 2 devices."); }));
    EXPECT_FALSE(statusIsError());

    // Three ticked; none ticked; cancelled.
    handlers.push_back(tick({0, 1, 2}, QDialog::Accepted));
    mark();
    trigger(0, QStringLiteral("Send to devices"));
    sent = settle(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, compactJson(R"({"to":["u1","u2","u3"]})"));
    ASSERT_TRUE(waitUntil([&] { return status() == QLatin1String("Sent to 3 devices."); }));
    handlers.push_back(tick({}, QDialog::Accepted));
    mark();
    trigger(0, QStringLiteral("Send to devices"));
    // Only the device list was requested: accepting with nothing ticked is stopped before the
    // share is sent.
    EXPECT_EQ(settle(1).size(), 1u);
    EXPECT_EQ(status(), QStringLiteral("Pick at least one device."));
    EXPECT_TRUE(statusIsError());
    // A row is ticked here as well, so it is the rejection alone that keeps the share from being
    // sent.
    handlers.push_back(tick({0}, QDialog::Rejected));
    mark();
    trigger(0, QStringLiteral("Send to devices"));
    EXPECT_EQ(settle(1).size(), 1u);

    // Nobody connected: the message and no dialog; a failed list: no dialog.
    for (const char *clients : {"[]", R"([{"callsign": "x"}])", R"({"uid": "u1"})"}) {
        server.script(QStringLiteral("/api/clients"), Answer{200, clients});
        // Emptied so that the check below sees only dialogs opened by this round.
        titles.clear();
        mark();
        trigger(0, QStringLiteral("Send to devices"));
        EXPECT_EQ(settle(1).size(), 1u);
        EXPECT_EQ(status(), QStringLiteral("No device is connected to send the file to.")) << clients;
        EXPECT_TRUE(titles.isEmpty());
    }
    server.script(QStringLiteral("/api/clients"), Answer{500, R"({"error": "down"})"});
    trigger(0, QStringLiteral("Send to devices"));
    ASSERT_TRUE(waitUntil([&] { return status() == QLatin1String("Down"); }));
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_TRUE(handlers.empty());
}

TEST_F(FilesPageTest, AHundredThousandRowsWithHostileKeys)
{
    ServerListPage *list = open("files", false);
    ASSERT_TRUE(list);
    QByteArray rows = "[";
    // Row 99999 gets the uid "../99999?#" and the name "n99999", so the number ties the row chosen
    // by name to the uid that must be sent.
    for (int i = 0; i < 100000; ++i)
        rows += (i ? "," : "") + QByteArray(R"({"uid":"../)") + QByteArray::number(i) + R"(?#","name":"n)" +
                QByteArray::number(i) + R"(","size":)" + QByteArray::number(i) + "}";
    // An object without a uid, a number and a null are still given rows, which makes 100003 in
    // total.
    rows += R"(,{"name":"keyless"},7,null])";
    server.script(QStringLiteral("/api/files"), Answer{200, rows});
    list->refresh();
    ASSERT_TRUE(pumpUntil([&] { return table()->table->topLevelItemCount() == 100003; }, 60000));
    mark();
    select(table(), QStringLiteral("n99999"));
    handlers.push_back(yes());
    // With its slash encoded, the leading ".." is part of a single segment and not a step up to
    // the parent path.
    server.script(QStringLiteral("DELETE /api/files/..%2F99999%3F%23"), Answer{204, {}});
    trigger(0, QStringLiteral("Delete"));
    const auto sent = settle(1);
    // At least one, not exactly one, since the listing that follows a deletion may already have
    // been sent.
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0], (SentRequest{"DELETE", "/api/files/..%2F99999%3F%23", ""}));
}

} // namespace
