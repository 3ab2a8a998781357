#pragma once

#include <QString>
#include <QtGlobal>

namespace vesk::app::shell {

// One problem to report: a critical message ("error") or a crash record ("fatal").
struct ReportRecord {
    QString category;
    QString summary;
    QString detail;
    qint64 firstSeenMs = 0; // milliseconds since 1970-01-01 UTC
    int count = 1;
    QString appVersion; // empty: the running version
};

} // namespace vesk::app::shell
