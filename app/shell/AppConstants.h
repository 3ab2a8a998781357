#pragma once

// Text constants, fixed lists and sets shared by several parts of the program.

#include <QString>
#include <QStringList>

#include <set>
#include <string>

namespace vesk::app::shell {

extern const QString reviewTag;
extern const QString reviewEventType;
extern const QString reviewSettingsKey;
extern const QString googleKeyName;
extern const QString emptyValueMark;
extern const QString staleContactColour;
// The program's web site, for links and the User-Agent of its own requests.
extern const QString webSiteUrl;

extern const QStringList gridResolutionChoices;
extern const QStringList distanceUnitChoices;
extern const QStringList takRoles;
extern const QStringList takTeamColours;

extern const std::set<std::string> itemAreaTypes;
extern const std::set<std::string> itemLineTypes;
extern const std::set<std::string> itemKnownKeys;

} // namespace vesk::app::shell
