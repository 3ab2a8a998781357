#pragma once

// Keeps the items of the Map Items layers in step with the signed-in
// account: pulls the versions that changed since the stored cursor and
// applies them to the document, sends local changes and deletions in
// batches (at most 100 entries and, unless one item is larger, 2 MiB of
// item text), and holds one long-poll watch request open so that changes
// made on other devices arrive within seconds.
//
// GUI thread only. A pull pass reads at most 50 pages; the rest follows
// from the saved cursor in the next pass.

#include "app/account/AccountItemsState.h"
#include "gis/document/GisDocumentFwd.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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
    void finish(bool ok);
    std::vector<vesk::app::account::accountitems::Local> localItems();
    // Gives the Map Items layers their fields and ids and removes duplicate
    // items, as the object's own change.
    void prepareLayers();
    // Where the items are, kept between the pages of a pass.
    vesk::gis::document::MapItemFinder &finder();
    void documentChanged();
    // Saves the record and the ledger when a pass ends, or when the last
    // save is a second old.
    void saveProgress(bool passEnds);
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
    std::unique_ptr<vesk::gis::document::MapItemFinder> m_finder;
    bool m_unsaved = false;
    int64_t m_lastSaveMs = 0;
};

} // namespace vesk::app::account
