#pragma once

#include <QString>

class QDialog;
class QNetworkAccessManager;
class QWidget;

namespace vesk::app::kit {

// The address offered when the feedback service cannot be reached.
QString feedbackSupportEmail();

// The user text for a failed feedback request: the HTTP status (0 when the
// service was not reached) and the "error" code of its JSON answer.
QString feedbackErrorText(const QString &error, int status);

// How long a feedback request may take before it counts as not reaching the
// service.
constexpr int kFeedbackTimeoutMs = 30000;

// The Send Feedback dialog: category, message (at most 5,000 characters),
// optional e-mail, and optionally the diagnostic line; posted as JSON to the
// feedback endpoint (VESK_FEEDBACK_URL overrides it). Modeless; deletes
// itself when closed. `network` must outlive the dialog's requests.
QDialog *showFeedbackDialog(QWidget *parent, QNetworkAccessManager *network, const QString &diagnostics,
                            int timeoutMs = kFeedbackTimeoutMs);

} // namespace vesk::app::kit
