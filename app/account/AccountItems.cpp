#include "app/account/AccountItems.h"

#include "app/account/Account.h"
#include "base/Clock.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"
#include "gis/document/SettingsWriter.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace vesk::app::account {

namespace {

constexpr int kMaxPagesPerPass = 50;
constexpr size_t kMaxBatchEntries = 100;
constexpr size_t kMaxBatchBytes = 2 * 1024 * 1024;
constexpr size_t kDeletionWeight = 64;
// Within a pass the record and the ledger are written at most once a
// second and when the pass ends (or fails): each write is the whole
// record, so writing it after every page of 100 would grow with the
// square of the items.
constexpr int64_t kProgressSaveMs = 1000;
// The GUI thread's share of one turn while the local items are listed.
constexpr std::chrono::milliseconds kListingSlice{12};
// A listing that changes made by others started over this many times runs
// to its end in one turn, so that a document that keeps changing cannot
// hold the synchronisation back for ever.
constexpr int kMaxListingRestarts = 3;
// How many listed items the send pass weighs in one turn.
constexpr std::size_t kPushesPerTurn = 5000;
const QString kItemsKey = QStringLiteral("account/items");

int64_t truncated(const QJsonValue &value)
{
    const double v = value.toDouble();
    if (!std::isfinite(v) || std::abs(v) >= 9.2e18)
        return 0;
    return int64_t(v);
}

QString cursorText(const std::string &cursor)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(cursor)));
}

// Whether a pull or push reply carries a result: a session the server
// rejected is reported to the account first; a failed request ends the
// step with done(false).
bool replyUsable(Account &account, const ApiReply &reply, const QString &token, const std::function<void(bool)> &done)
{
    if (reply.status == 401)
        account.sessionRejected(token);
    if (!reply.ok) {
        done(false);
        return false;
    }
    return true;
}

} // namespace

bool syncItemsEnabled() { return QSettings().value(QStringLiteral("account/syncItems"), true).toBool(); }

int AccountItems::watchRetryMs(int failures, const AccountItemsTiming &timing)
{
    const long long wait = (long long)failures * timing.failureStepMs;
    return int(std::min<long long>(wait, timing.failureMaxMs));
}

AccountItems::AccountItems(Account *account, vesk::gis::document::GisDocument *document, QObject *parent,
                           AccountItemsTiming timing)
    : QObject(parent), m_account(account), m_document(document), m_timing(timing)
{
    load();
    m_periodicTimer.setInterval(m_timing.periodMs);
    m_debounceTimer.setSingleShot(true);
    m_debounceTimer.setInterval(m_timing.debounceMs);
    connect(&m_periodicTimer, &QTimer::timeout, this, &AccountItems::cycle);
    connect(&m_debounceTimer, &QTimer::timeout, this, &AccountItems::cycle);
    connect(m_account, &Account::changed, this, &AccountItems::schedule);
    connect(m_document, &vesk::gis::document::GisDocument::layersChanged, this, [this] {
        documentChanged();
        schedule();
    });
    connect(m_document, &vesk::gis::document::GisDocument::layerChanged, this, [this](uint64_t) {
        documentChanged();
        schedule();
    });
}

AccountItems::~AccountItems()
{
    // Everything is in the settings before the object goes: the record when
    // it changed since its last save, the ledger's changed parts (a listing
    // cut short leaves some) and whatever is still on its way to them. The
    // document is not touched: it may be gone already.
    if (m_unsaved)
        saveInBackground();
    else
        vesk::gis::document::saveMapItemLedgerInBackground();
    vesk::gis::document::settingsWriter().flush();
}

void AccountItems::load() { m_state = accountitems::stateFromBytes(QSettings().value(kItemsKey).toByteArray()); }

void AccountItems::save()
{
    saveInBackground();
    // Stored when save returns, after any earlier background save.
    vesk::gis::document::settingsWriter().flush();
}

void AccountItems::saveInBackground()
{
    vesk::gis::document::settingsWriter().write(kItemsKey, [state = m_state] { return accountitems::stateToBytes(state); });
    m_unsaved = false;
    // The ledger's changes of the pass so far are written with the record.
    vesk::gis::document::saveMapItemLedgerInBackground();
}

void AccountItems::start()
{
    m_periodicTimer.start();
    QTimer::singleShot(m_timing.firstCycleMs, this, &AccountItems::cycle);
    QTimer::singleShot(m_timing.firstWatchMs, this, &AccountItems::watch);
}

void AccountItems::schedule()
{
    if (!m_applying)
        m_debounceTimer.start();
}

void AccountItems::documentChanged()
{
    // A change the object did not make itself may have added, moved or
    // removed items a listing under way does not know of, and may need the
    // layers prepared again.
    if (m_applying)
        return;
    m_prepared = false;
    if (m_listed)
        m_listingStale = true;
}

void AccountItems::saveProgress(bool passEnds)
{
    m_unsaved = true;
    const int64_t now = vesk::base::systemClock().steadyMs();
    if (!passEnds && now - m_lastSaveMs < kProgressSaveMs)
        return;
    m_lastSaveMs = now;
    // In a turn of its own: the copies are the one part of a save that
    // grows with the record on this thread. A save made meanwhile (the end
    // of the cycle, the close) leaves nothing for it to do.
    QTimer::singleShot(0, this, [this] {
        if (m_unsaved)
            saveInBackground();
    });
}

void AccountItems::listLocals(LocalsDone done)
{
    m_listed = std::move(done);
    m_listing.reset();
    m_listingStale = false;
    m_listingRestarts = 0;
    m_listingPrepared = false;
    QTimer::singleShot(0, this, &AccountItems::listLocalsStep);
}

void AccountItems::listLocalsStep()
{
    namespace gd = vesk::gis::document;
    if (m_listingStale) {
        // The places reached may have moved: the listing starts over.
        m_listingStale = false;
        m_listing.reset();
        m_listingPrepared = false;
        ++m_listingRestarts;
    }
    // The ledger's new times and tombstones stay marked and go with the
    // next (background) save.
    gd::MapItemLedger &ledger = gd::mapItemLedger(m_document->clock());
    const auto later = [this] { QTimer::singleShot(0, this, &AccountItems::listLocalsStep); };
    if (!m_listingPrepared) {
        // Layers that only this object changed since the last listing
        // prepared them are whole (an apply keeps them so): preparing them
        // again would walk every item for nothing.
        if (!m_prepared) {
            ledger.holdSaves();
            m_applying = true;
            gd::prepareAllMapItemsLayers(*m_document);
            m_applying = false;
            ledger.releaseSavesLater();
        }
        m_listingPrepared = true;
        m_listing = std::make_unique<gd::MapItemListing>(*m_document, gd::MapItemListingOptions{true, false});
        later();
        return;
    }
    const auto budget = m_listingRestarts >= kMaxListingRestarts ? std::chrono::microseconds(0) : kListingSlice;
    ledger.holdSaves();
    const bool complete = m_listing->step(budget);
    ledger.releaseSavesLater();
    if (!complete) {
        later();
        return;
    }
    const std::vector<std::string> duplicates = m_listing->duplicateIds();
    if (!duplicates.empty()) {
        // Of the items with the same content the one with the smallest id
        // stays; the rest go in one run, and the items are listed again.
        std::vector<std::pair<std::string, int64_t>> deletions;
        deletions.reserve(duplicates.size());
        for (const std::string &id : duplicates)
            deletions.emplace_back(id, 0);
        ledger.holdSaves();
        m_applying = true;
        gd::deleteMapItems(*m_document, deletions);
        m_applying = false;
        ledger.releaseSavesLater();
        m_listing = std::make_unique<gd::MapItemListing>(*m_document, gd::MapItemListingOptions{false, false});
        later();
        return;
    }
    std::vector<gd::MapItemEntry> &entries = m_listing->entries();
    std::vector<std::string> &texts = m_listing->texts();
    std::vector<accountitems::Local> locals;
    locals.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        locals.push_back({std::move(entries[i].id), std::move(texts[i]), entries[i].updatedAt});
    m_listing.reset();
    m_prepared = true;
    LocalsDone done = std::move(m_listed);
    m_listed = nullptr;
    done(std::move(locals));
}

void AccountItems::pullPass(std::function<void(bool)> done)
{
    if (m_prepared) {
        pullPage(0, std::move(done));
        return;
    }
    QPointer<AccountItems> self(this);
    listLocals([self, done = std::move(done)](std::vector<accountitems::Local>) mutable {
        if (self)
            self->pullPage(0, std::move(done));
    });
}

struct AccountItems::PushCollection {
    std::vector<accountitems::Local> locals;
    accountitems::Tombstones tombstones;
    int64_t now = 0;
    std::vector<accountitems::Push> pushes;
    std::size_t next = 0;
    std::function<void(bool)> done;
};

void AccountItems::sendPass(std::vector<accountitems::Local> locals, accountitems::Tombstones tombstones, int64_t now,
                            std::function<void(bool)> done)
{
    auto work = std::make_shared<PushCollection>();
    work->locals = std::move(locals);
    work->tombstones = std::move(tombstones);
    work->now = now;
    work->done = std::move(done);
    QTimer::singleShot(0, this, [this, work] { collectStep(work); });
}

void AccountItems::collectStep(std::shared_ptr<PushCollection> work)
{
    // Nothing else changes the record while the pass runs: each share is
    // weighed against the record as the whole list would be.
    const std::size_t to = std::min(work->locals.size(), work->next + kPushesPerTurn);
    accountitems::collectItemPushes(m_state, work->locals, work->next, to, work->now, work->pushes);
    work->next = to;
    if (to < work->locals.size()) {
        QTimer::singleShot(0, this, [this, work] { collectStep(work); });
        return;
    }
    accountitems::collectDeletionPushes(m_state, work->locals, work->now, work->tombstones, work->pushes);
    pushNext(std::move(work->pushes), 0, std::move(work->done));
}

void AccountItems::cycle()
{
    if (m_busy) {
        m_again = true;
        return;
    }
    if (!syncItemsEnabled()) {
        m_syncStatus = QStringLiteral("off");
        return;
    }
    if (!m_account->signedIn() || m_account->sessionToken().isEmpty() || m_account->email().isEmpty()) {
        m_syncStatus = QStringLiteral("signed_out");
        return;
    }
    const std::string email = m_account->email().toStdString();
    // Another account takes over the record. The items on this computer
    // stay out of it until they change: they may belong to the account that
    // was signed in before. (The first account on a computer takes the
    // items that are here.) The reset record is stored at once; the items
    // held back are added once listed, before the first pull.
    bool holdLocals = false;
    if (email != m_state.user) {
        holdLocals = !m_state.user.empty();
        m_state = accountitems::State{};
        m_state.user = email;
        save();
    }
    m_busy = true;
    m_syncStatus = QStringLiteral("syncing");
    QPointer<AccountItems> self(this);
    const auto passes = [self] {
        self->pullPass([self](bool ok) {
            if (!self)
                return;
            if (!ok) {
                self->finish(false);
                return;
            }
            const accountitems::Tombstones tombstones = vesk::gis::document::mapItemTombstones();
            const int64_t now = self->m_document->clock().wallMs();
            self->listLocals([self, tombstones, now](std::vector<accountitems::Local> locals) {
                self->sendPass(std::move(locals), tombstones, now, [self](bool ok) {
                    if (!self)
                        return;
                    if (!ok) {
                        self->finish(false);
                        return;
                    }
                    self->pullPass([self](bool ok) {
                        if (self)
                            self->finish(ok);
                    });
                });
            });
        });
    };
    if (!holdLocals) {
        passes();
        return;
    }
    listLocals([self, passes](std::vector<accountitems::Local> locals) {
        for (const accountitems::Local &l : locals)
            self->m_state.held[l.id] = accountitems::contentHash(l.json);
        self->saveInBackground();
        passes();
    });
}

void AccountItems::finish(bool ok)
{
    // In a turn of its own, apart from the page that ended the pass: what a
    // failed pass did get through is kept, from the saved cursor on.
    QTimer::singleShot(0, this, [this, ok] {
        if (m_unsaved)
            saveInBackground();
        else
            vesk::gis::document::saveMapItemLedgerInBackground();
        // The cycle ends once what it saved is in the settings.
        vesk::gis::document::settingsWriter().whenWritten(this, [this, ok] {
            m_busy = false;
            m_syncStatus = ok ? QStringLiteral("ok") : QStringLiteral("error");
            if (m_again) {
                m_again = false;
                m_debounceTimer.start();
            }
        });
    });
}

void AccountItems::pullPage(int page, std::function<void(bool)> done)
{
    const QString token = m_account->sessionToken();
    const QString path = QStringLiteral("/v1/sync/items?since=%1").arg(cursorText(m_state.cursor));
    QPointer<AccountItems> self(this);
    m_account->request(
        path, QStringLiteral("GET"), {}, true,
        [self, page, token, done = std::move(done)](ApiReply reply) mutable {
            if (!self || !replyUsable(*self->m_account, reply, token, done))
                return;
            std::vector<accountitems::Remote> remotes;
            const QJsonArray items = reply.body.value(QLatin1String("items")).toArray();
            remotes.reserve(size_t(items.size()));
            for (const QJsonValue &value : items) {
                const QJsonObject o = value.toObject();
                accountitems::Remote r;
                r.id = o.value(QLatin1String("id")).toString().toStdString();
                if (r.id.empty())
                    continue;
                r.updatedAt = truncated(o.value(QLatin1String("updatedAt")));
                r.deleted = o.value(QLatin1String("deleted")).toBool();
                const QJsonValue data = o.value(QLatin1String("data"));
                if (data.isObject()) {
                    const QByteArray text = QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
                    r.data = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
                    if (r.data.is_discarded())
                        r.data = nullptr;
                }
                remotes.push_back(std::move(r));
            }

            // The page is merged against the local items it names alone, found
            // in the document's item store, so a page costs its own items, not
            // the whole document's: the layers are prepared and their
            // duplicates removed before a pass (pullPass). One walk over the
            // page gathers its local items and deletion times.
            namespace gd = vesk::gis::document;
            gd::GisDocument &doc = *self->m_document;
            // The ledger's changes of the page are written with the record
            // (saveProgress), or by the next save anyone makes.
            gd::MapItemLedger &ledger = gd::mapItemLedger(doc.clock());
            ledger.holdSaves();
            const int64_t now = doc.clock().wallMs();
            std::unordered_map<std::string, std::optional<accountitems::Local>> locals;
            locals.reserve(remotes.size());
            std::unordered_map<std::string, int64_t> deletedAt;
            for (const accountitems::Remote &r : remotes) {
                if (r.deleted)
                    deletedAt[r.id] = r.updatedAt; // a later deletion of the id wins
                const auto [it, fresh] = locals.try_emplace(r.id);
                if (!fresh)
                    continue;
                std::string text;
                if (std::optional<gd::MapItemEntry> entry = gd::mapItemEntry(doc, r.id, now, &text))
                    it->second = accountitems::Local{std::move(entry->id), std::move(text), entry->updatedAt};
            }
            std::vector<accountitems::Remote> toApply;
            std::vector<std::string> toDelete;
            self->m_state.merge(
                remotes,
                [&locals](const std::string &id) -> const accountitems::Local * {
                    const auto it = locals.find(id);
                    return it == locals.end() || !it->second ? nullptr : &*it->second;
                },
                toApply, toDelete);

            self->m_applying = true;
            std::vector<std::pair<std::string, int64_t>> deletions;
            deletions.reserve(toDelete.size());
            for (const std::string &id : toDelete)
                deletions.emplace_back(id, deletedAt[id]);
            gd::deleteMapItems(doc, deletions);
            std::vector<const nlohmann::json *> data;
            data.reserve(toApply.size());
            for (accountitems::Remote &r : toApply) {
                r.data["id"] = r.id;
                r.data["updatedAt"] = r.updatedAt;
                data.push_back(&r.data);
            }
            // The hash of each applied item is taken from its record as the
            // layers now hold it (what a listing would give), failed applies
            // keep an empty one.
            std::vector<std::string> records;
            const std::vector<bool> accepted = gd::applyMapItems(doc, data, &records);
            for (std::size_t i = 0; i < toApply.size(); ++i) {
                const accountitems::Remote &r = toApply[i];
                std::string hash = accepted[i] && !records[i].empty() ? accountitems::contentHash(records[i]) : std::string();
                self->m_state.known[r.id] = accountitems::Known{r.updatedAt, std::move(hash), false};
            }
            self->m_applying = false;
            ledger.releaseSavesLater();

            const QJsonValue cursor = reply.body.value(QLatin1String("cursor"));
            if (cursor.isString())
                self->m_state.cursor = cursor.toString().toStdString();
            const bool next = reply.body.value(QLatin1String("more")).toBool() && page + 1 < kMaxPagesPerPass;
            self->saveProgress(!next);
            if (next)
                self->pullPage(page + 1, std::move(done));
            else
                done(true);
        },
        m_timing.requestTimeoutMs);
}

void AccountItems::pushNext(std::vector<accountitems::Push> pushes, unsigned long long from, std::function<void(bool)> done)
{
    if (from >= pushes.size()) {
        done(true);
        return;
    }
    size_t end = size_t(from);
    size_t weight = 0;
    QJsonArray entries;
    while (end < pushes.size()) {
        const accountitems::Push &p = pushes[end];
        const size_t w = p.deleted ? kDeletionWeight : p.data.size();
        if (end > from && (end - from >= kMaxBatchEntries || weight + w > kMaxBatchBytes))
            break;
        weight += w;
        QJsonObject entry{{QStringLiteral("id"), QString::fromStdString(p.id)},
                          {QStringLiteral("updatedAt"), double(p.updatedAt)}};
        if (p.deleted) {
            entry.insert(QStringLiteral("deleted"), true);
        } else {
            QJsonObject data = QJsonDocument::fromJson(QByteArray::fromStdString(p.data)).object();
            data.insert(QStringLiteral("updatedAt"), double(p.updatedAt));
            entry.insert(QStringLiteral("data"), data);
        }
        entries.append(entry);
        ++end;
    }
    const QString token = m_account->sessionToken();
    QPointer<AccountItems> self(this);
    m_account->request(
        QStringLiteral("/v1/sync/items"), QStringLiteral("POST"), QJsonObject{{QStringLiteral("items"), entries}}, true,
        [self, token, from, end, pushes = std::move(pushes), done = std::move(done)](ApiReply reply) mutable {
            if (!self || !replyUsable(*self->m_account, reply, token, done))
                return;
            QHash<QString, QJsonObject> results;
            for (const QJsonValue &value : reply.body.value(QLatin1String("results")).toArray()) {
                const QJsonObject r = value.toObject();
                results.insert(r.value(QLatin1String("id")).toString(), r);
            }
            for (size_t i = size_t(from); i < end; ++i) {
                const accountitems::Push &p = pushes[i];
                const auto it = results.constFind(QString::fromStdString(p.id));
                if (it == results.constEnd())
                    continue;
                const QJsonObject &r = it.value();
                if (r.value(QLatin1String("ok")).toBool()) {
                    if (r.value(QLatin1String("stale")).toBool())
                        continue;
                    self->m_state.known[p.id] =
                        p.deleted ? accountitems::Known{p.updatedAt, {}, true} : accountitems::Known{p.updatedAt, p.hash, false};
                    continue;
                }
                const QString error = r.value(QLatin1String("error")).toString();
                if (!error.isEmpty() && error != QLatin1String("quota"))
                    self->m_state.known[p.id] = accountitems::Known{p.updatedAt, p.hash, p.deleted};
            }
            self->saveProgress(end >= pushes.size());
            self->pushNext(std::move(pushes), end, std::move(done));
        },
        m_timing.requestTimeoutMs);
}

void AccountItems::watchLater(int ms) { QTimer::singleShot(ms, this, &AccountItems::watch); }

void AccountItems::watch()
{
    if (m_watching)
        return;
    const bool ready = syncItemsEnabled() && m_account->signedIn() && !m_account->sessionToken().isEmpty() &&
                       !m_account->email().isEmpty() && m_account->email().toStdString() == m_state.user;
    if (!ready) {
        watchLater(m_timing.notReadyMs);
        return;
    }
    m_watching = true;
    const QString token = m_account->sessionToken();
    const QString path =
        QStringLiteral("/v1/sync/items/watch?since=%1&wait=%2").arg(cursorText(m_state.cursor), QString::number(25));
    QPointer<AccountItems> self(this);
    m_account->request(
        path, QStringLiteral("GET"), {}, true,
        [self, token](ApiReply reply) {
            if (!self)
                return;
            self->m_watching = false;
            if (reply.status == 401)
                self->m_account->sessionRejected(token);
            if (!reply.ok) {
                ++self->m_watchFailures;
                self->watchLater(watchRetryMs(self->m_watchFailures, self->m_timing));
                return;
            }
            self->m_watchFailures = 0;
            const QJsonValue changed = reply.body.value(QLatin1String("changed"));
            if (!changed.isBool()) {
                self->watchLater(self->m_timing.unreadableMs);
            } else if (changed.toBool()) {
                self->cycle();
                self->watchLater(self->m_timing.afterChangeMs);
            } else {
                self->watchLater(self->m_timing.unchangedMs);
            }
        },
        m_timing.watchTimeoutMs);
}

} // namespace vesk::app::account
