#include "app/team/TeamModel.h"

#include <utility>

namespace vesk::app::team {

const TakContact *TeamModel::contact(const QString &uid) const
{
    const auto found = m_contacts.find(uid);
    return found == m_contacts.end() ? nullptr : &found->second;
}

TakContact *TeamModel::editContact(const QString &uid)
{
    const auto found = m_contacts.find(uid);
    if (found == m_contacts.end())
        return nullptr;
    m_changedContacts.insert(uid);
    return &found->second;
}

bool TeamModel::putContact(TakContact contact)
{
    if (std::size_t(contact.uid.size()) > kMaxUidBytes) {
        ++m_droppedContacts;
        return false;
    }
    const auto found = m_contacts.find(contact.uid);
    if (found != m_contacts.end()) {
        m_changedContacts.insert(contact.uid);
        found->second = std::move(contact);
        return true;
    }
    if (m_contacts.size() >= kMaxContacts) {
        ++m_droppedContacts;
        return false;
    }
    const QString uid = contact.uid;
    m_contacts.emplace(uid, std::move(contact));
    m_changedContacts.insert(uid);
    return true;
}

bool TeamModel::eraseContact(const QString &uid)
{
    if (m_contacts.erase(uid) == 0)
        return false;
    m_changedContacts.erase(uid);
    m_removedRows = true;
    return true;
}

bool TeamModel::putObject(const std::string &uid, vesk::links::cot::Drawing drawing)
{
    if (uid.size() > kMaxUidBytes) {
        ++m_droppedObjects;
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

TeamModel::Changes TeamModel::takeChanges()
{
    Changes changes;
    changes.contacts = std::exchange(m_changedContacts, {});
    changes.allContacts = std::exchange(m_allContactsChanged, false);
    changes.rowsRemoved = std::exchange(m_removedRows, false);
    changes.objects = std::exchange(m_objectsChanged, false);
    return changes;
}

} // namespace vesk::app::team
