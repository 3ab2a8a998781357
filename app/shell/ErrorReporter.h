#pragma once

// The error and feedback reporter: critical log messages become error reports
// and a crash record left by a dying run becomes a crash report at the next
// start. Reports go as JSON to the account service's feedback endpoint, at
// most five per run, never twice within a day for the same problem, and only
// while the user's switch for automatic error reports is on.

#include "app/shell/ReportRecord.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>

class QSettings;

namespace vesk::app::shell {

struct ReporterConfig {
    QUrl endpoint;                 // where reports are posted
    std::function<qint64()> nowMs; // milliseconds since 1970 UTC; empty: the system clock
    int pendingDelayMs = 15000;    // how long a critical message waits for later ones
    int transferTimeoutMs = 20000;
};

// The feedback endpoint: VESK_FEEDBACK_URL when set and not empty, else the
// account service's fixed address followed by "/v1/feedback".
QString feedbackEndpoint();
ReporterConfig defaultReporterConfig();

// After the command line is processed, except in picture mode. Does nothing
// when a reporter exists already or there is no application object.
void installReporter();
void installReporter(ReporterConfig config);
// Destroys the installed reporter (normally the application object does).
void removeReporter();

// Called by the message handler for every message, on the emitting thread.
void reportMessageHook(QtMsgType type, const QString &text);
// Delivers what is pending and waits at most timeoutMs for its reply.
void drainReporter(int timeoutMs);

bool autoErrorReportsEnabled();
void setAutoErrorReports(bool on);
QString platformLabel();
QString systemSummary();
QString anonymousId(QSettings &settings);

QString reportKey(const ReportRecord &record);
// "disabled", "empty", "session-budget", "dup-day", or empty (send).
QString reportSkipReason(const ReportRecord &record, bool enabled, int sentThisRun, const QMap<QString, qint64> &sentMap,
                         qint64 nowMs);
QMap<QString, qint64> loadSentReports(QSettings &settings);
void saveSentReports(QSettings &settings, const QMap<QString, qint64> &map);
void pruneSentReports(QMap<QString, qint64> &map, qint64 nowMs);

QString reportMessageText(const ReportRecord &record);
QString reportDiag(const ReportRecord &record, const QString &platform, const QString &version, const QString &system,
                   qint64 nowMs);
QByteArray reportBody(const ReportRecord &record, const QString &platform, const QString &version, const QString &system,
                      const QString &anonId, qint64 nowMs);
// The log lines from 10 minutes before atMs to 1 s after it, the last maxLines of them.
QString logTail(const QString &logText, qint64 atMs, int maxLines);

} // namespace vesk::app::shell
