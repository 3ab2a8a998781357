/*
 * Holds the one definition of each constant that the header declares. Including the header
 * matters: its extern declarations give these const objects external linkage, and without them
 * each would be local to this file. They are set up during static initialisation, so code that
 * runs in another file's static initialisers must not rely on them.
 */
#include "app/shell/AppConstants.h"

namespace vesk::app::shell {

const QString webSiteUrl = QStringLiteral("https://quorvale.app");
const QString reviewTag = QStringLiteral("vesk-review v1");
const QString reviewEventType = QStringLiteral("t-x-vesk-review");
const QString reviewSettingsKey = QStringLiteral("detections/reviews");
const QString googleKeyName = QStringLiteral("google");
// U+2014 is the em dash.
const QString emptyValueMark = QString(QChar(0x2014));
const QString staleContactColour = QStringLiteral("#8a8f98");

const QStringList gridResolutionChoices = {QStringLiteral("Draft (256 cells)"), QStringLiteral("Standard (512 cells)"),
                                           QStringLiteral("Fine (1024 cells)")};
const QStringList distanceUnitChoices = {QStringLiteral("Meters"), QStringLiteral("Kilometers"), QStringLiteral("Feet"),
                                         QStringLiteral("Miles"), QStringLiteral("Nautical miles")};
const QStringList takRoles = {QStringLiteral("Team Member"), QStringLiteral("Team Lead"), QStringLiteral("HQ"),
                              QStringLiteral("Sniper"),      QStringLiteral("Medic"),     QStringLiteral("Forward Observer"),
                              QStringLiteral("RTO"),         QStringLiteral("K9")};
const QStringList takTeamColours = {QStringLiteral("Cyan"),       QStringLiteral("White"),   QStringLiteral("Yellow"),
                                    QStringLiteral("Orange"),     QStringLiteral("Magenta"), QStringLiteral("Red"),
                                    QStringLiteral("Maroon"),     QStringLiteral("Purple"),  QStringLiteral("Dark Blue"),
                                    QStringLiteral("Blue"),       QStringLiteral("Teal"),    QStringLiteral("Green"),
                                    QStringLiteral("Dark Green"), QStringLiteral("Brown")};

// This set and itemLineTypes share no entry, so a type is found in one of them at most. Look-ups
// are exact: "Polygon" is not found.
const std::set<std::string> itemAreaTypes = {"polygon", "highlight", "assignment-area", "buffer"};
const std::set<std::string> itemLineTypes = {"line", "track", "assignment-line", "bearing", "freedraw", "route"};
// "latlng" and "latlngs" are two separate keys, so both must stay listed.
const std::set<std::string> itemKnownKeys = {"id",     "name",    "desc",      "color",    "pinIcon",
                                             "latlng", "latlngs", "updatedAt", "syncedAt", "photo"};

} // namespace vesk::app::shell
