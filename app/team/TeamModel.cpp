#include "app/team/TeamModel.h"

#include <utility>

namespace vesk::app::team {

void TeamModel::markChanged(Slot &slot)
{
    if (slot.changed)
        return;
    // Uids removed since their change still stand in the list; a peer that
    // deletes and sends the same uids over and over between two refreshes
    // would grow it, so it is sorted out once it is twice the table.
    if (m_changed.size() >= 2 * m_index.size() + 1024)
        compactChanged();
    slot.changed = true;
    m_changed.push_back(slot.at->first);
}

void TeamModel::compactChanged()
{
    std::vector<QString> kept;
    for (QString &uid : m_changed) {
        const auto found = m_index.find(uid);
        if (found != m_index.end() && std::exchange(found->second.changed, false))
            kept.push_back(std::move(uid));
    }
    for (const QString &uid : kept)
        m_index.find(uid)->second.changed = true;
    m_changed = std::move(kept);
}

const TakContact *TeamModel::contact(const QString &uid) const
{
    const auto found = m_index.find(uid);
    return found == m_index.end() ? nullptr : &found->second.at->second;
}

TakContact *TeamModel::editContact(const QString &uid)
{
    const auto found = m_index.find(uid);
    if (found == m_index.end())
        return nullptr;
    markChanged(found->second);
    return &found->second.at->second;
}

bool TeamModel::putContact(TakContact contact)
{
    if (std::size_t(contact.uid.size()) > kMaxUidBytes) {
        ++m_longUids;
        return false;
    }
    const auto found = m_index.find(contact.uid);
    if (found != m_index.end()) {
        markChanged(found->second);
        found->second.at->second = std::move(contact);
        return true;
    }
    if (m_contacts.size() >= kMaxContacts) {
        ++m_droppedContacts;
        return false;
    }
    const QString uid = contact.uid;
    const auto at = m_contacts.emplace(uid, std::move(contact)).first;
    markChanged(m_index.emplace(uid, Slot{at}).first->second);
    return true;
}

bool TeamModel::eraseContact(const QString &uid)
{
    const auto found = m_index.find(uid);
    if (found == m_index.end())
        return false;
    m_contacts.erase(found->second.at);
    m_index.erase(found);
    m_removedRows = true;
    return true;
}

bool TeamModel::putObject(const std::string &uid, vesk::links::cot::Drawing drawing)
{
    if (uid.size() > kMaxUidBytes) {
        ++m_longUids;
        return false;
    }
    const auto found = m_objects.find(uid);
    if (found != m_objects.end()) {
        found->second = std::move(drawing);
    } else {
        if (m_objects.size() >= kMaxObjects) {
            ++m_droppedObjects;
            return false;
        }
        m_objects.emplace(uid, std::move(drawing));
    }
    m_objectsChanged = true;
    return true;
}

bool TeamModel::eraseObject(const std::string &uid)
{
    if (m_objects.erase(uid) == 0)
        return false;
    m_objectsChanged = true;
    return true;
}

void TeamModel::Refusals::add(vesk::links::cot::Refusal refusal)
{
    switch (refusal) {
    case vesk::links::cot::Refusal::Position: ++position; break;
    case vesk::links::cot::Refusal::Text: ++text; break;
    case vesk::links::cot::Refusal::NotLive: ++notLive; break;
    case vesk::links::cot::Refusal::None: break;
    }
}

TeamModel::Changes TeamModel::takeChanges()
{
    Changes changes;
    // Each uid once, and only while its contact is there: a uid removed
    // since its change is not listed, one heard again is listed once.
    std::vector<QString> changed = std::exchange(m_changed, {});
    changes.contacts.reserve(changed.size());
    for (QString &uid : changed) {
        const auto found = m_index.find(uid);
        if (found != m_index.end() && std::exchange(found->second.changed, false))
            changes.contacts.push_back(std::move(uid));
    }
    changes.allContacts = std::exchange(m_allContactsChanged, false);
    changes.rowsRemoved = std::exchange(m_removedRows, false);
    changes.objects = std::exchange(m_objectsChanged, false);
    return changes;
}

} // namespace vesk::app::team
