#pragma once

// Keeps the items of the Map Items layers in step with the signed-in
// account: pulls the versions that changed since the stored cursor and
// applies them to the document, sends local changes and deletions in
// batches (at most 100 entries and, unless one item is larger, 2 MiB of
// item text), and holds one long-poll watch request open so that changes
// made on other devices arrive within seconds.
//
// GUI thread only. A pull pass reads at most 50 pages; the rest follows
// from the saved cursor in the next pass. Each page is merged against the
// local items it names alone (found in the document's item store) and is
// one turn of 100 entries, as is each batch; the local items are listed in
// slices of a few milliseconds; the record is encoded and written from a
// copy on the settings writer's thread (the copy takes a few milliseconds
// at 50,000 items), the ledger from the changes each save hands over. The
// turns that still grow with the document's items are the end of a
// listing (the items that vanished) and, after someone else changed the
// document, the preparing of its layers: tens of milliseconds at 50,000
// items. A cycle reports its end once what it saved is in the settings.

#include "app/account/AccountItemsState.h"
#include "gis/document/GisDocumentFwd.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::gis::document {
class MapItemListing;
} // namespace vesk::gis::document

namespace vesk::app::account {

class Account;

// Whether map items follow the account (setting "account/syncItems",
// true when absent).
bool syncItemsEnabled();

// The synchronisation's timers; tests scale them down.
struct AccountItemsTiming {
    int firstCycleMs = 2000;
    int firstWatchMs = 4000;
    int periodMs = 60000;
    int debounceMs = 1500;
    int notReadyMs = 5000;
    int afterChangeMs = 2000;
    // A watch answered "changed": false is not repeated sooner than this,
    // so a service that answers at once is not asked in a tight loop.
    int unchangedMs = 1000;
    int unreadableMs = 60000;
    int failureStepMs = 5000;
    int failureMaxMs = 60000;
    int watchTimeoutMs = 40000;
    // Pulls and sends: 0 is the account's default (12000 ms).
    int requestTimeoutMs = 0;
};

class AccountItems : public QObject {
    Q_OBJECT
public:
    AccountItems(Account *account, vesk::gis::document::GisDocument *document, QObject *parent, AccountItemsTiming timing = {});
    ~AccountItems() override;

    void start();
    void schedule();
    void cycle();
    void pullPage(int page, std::function<void(bool)> done);
    void pushNext(std::vector<vesk::app::account::accountitems::Push> pushes, unsigned long long from,
                  std::function<void(bool)> done);
    void watch();

    void load();
    void save();

    // "off", "signed_out", "syncing", "ok" or "error".
    QString syncStatus() const { return m_syncStatus; }
    const vesk::app::account::accountitems::State &state() const { return m_state; }
    int watchFailures() const { return m_watchFailures; }
    // The wait before the next watch step after `failures` failed ones.
    static int watchRetryMs(int failures, const AccountItemsTiming &timing);

private:
    using LocalsDone = std::function<void(std::vector<vesk::app::account::accountitems::Local>)>;

    void finish(bool ok);
    // The current items of the document, handed to `done` from a later turn
    // of the event loop: the Map Items layers are given their fields and
    // ids, duplicate items are removed (as the object's own changes) and
    // the items are listed a slice at a time (listLocalsStep).
    void listLocals(LocalsDone done);
    void listLocalsStep();
    // A pull pass from page 0; its first request goes once the layers are
    // prepared (a listing runs first unless nothing but this object changed
    // the document since the last one).
    void pullPass(std::function<void(bool)> done);
    // The send pass over the listed items: collectPushes a share of them a
    // turn (collectStep), then the batches.
    struct PushCollection;
    void sendPass(std::vector<vesk::app::account::accountitems::Local> locals,
                  vesk::app::account::accountitems::Tombstones tombstones, int64_t now, std::function<void(bool)> done);
    void collectStep(std::shared_ptr<PushCollection> work);
    void documentChanged();
    // Saves the record and the ledger when a pass ends, or when the last
    // save is a second old, in the background (saveInBackground).
    void saveProgress(bool passEnds);
    // Copies the record and the ledger's changed parts and has the settings
    // writer encode and store them off the GUI thread.
    void saveInBackground();
    void watchLater(int ms);

    Account *m_account = nullptr;
    vesk::gis::document::GisDocument *m_document = nullptr;
    AccountItemsTiming m_timing;
    vesk::app::account::accountitems::State m_state;
    QTimer m_periodicTimer;
    QTimer m_debounceTimer;
    bool m_busy = false;
    bool m_again = false;
    bool m_applying = false;
    bool m_watching = false;
    int m_watchFailures = 0;
    QString m_syncStatus = QStringLiteral("off");
    bool m_unsaved = false;
    int64_t m_lastSaveMs = 0;
    // The listing under way (one at a time), who waits for it, and whether
    // someone else changed the document since it started (it then starts
    // over, at most kMaxListingRestarts times before it runs to the end in
    // one turn).
    std::unique_ptr<vesk::gis::document::MapItemListing> m_listing;
    LocalsDone m_listed;
    bool m_listingStale = false;
    int m_listingRestarts = 0;
    bool m_listingPrepared = false;
    // The layers were prepared and their duplicates removed by the last
    // listing, and only this object changed the document since.
    bool m_prepared = false;
};

} // namespace vesk::app::account
