#pragma once

// Adding a data file and waiting for it: the workbench reads files off the
// window's thread and adds their layers later; tests and benchmarks that
// look at the layers next wait for the read to end first.

#include <QObject>
#include <QString>

#include <optional>

#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchResults.h"
#include "tests/support/EventLoopWait.h"

namespace vesk::test {

// Gives `path` to the workbench and runs the event loop until its read has
// ended: true when it added at least one layer, false when it was refused
// or did not end within `timeoutMs`.
inline bool addDataFileAndWait(vesk::app::workbench::GisWorkbench &workbench, const QString &path, int timeoutMs = 120000)
{
    vesk::app::workbench::WorkbenchResults *results = workbench.parts().results;
    std::optional<bool> outcome;
    const QMetaObject::Connection connection = QObject::connect(results, &vesk::app::workbench::WorkbenchResults::dataFileAdded,
                                                                [&outcome, path](const QString &read, bool added) {
                                                                    if (read == path && !outcome)
                                                                        outcome = added;
                                                                });
    workbench.addDataFile(path);
    const bool ended = waitUntil([&] { return outcome.has_value(); }, timeoutMs);
    QObject::disconnect(connection);
    return ended && *outcome;
}

// Runs the event loop until every file given so far is read and added;
// false when that took more than `timeoutMs`.
inline bool waitForDataFiles(const vesk::app::workbench::GisWorkbench &workbench, int timeoutMs = 120000)
{
    return waitUntil([&] { return !workbench.readingData(); }, timeoutMs);
}

} // namespace vesk::test
