#pragma once

// What a libcurl transfer's outcome is called on the Qt side, for the
// replies of this library only: the Qt error for a curl result code and for
// an HTTP status, and the sentences Qt's own HTTP gives with them (the
// fetchers show these, so they are kept word for word). Pure tables: no
// state, any thread.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

namespace vesk::base::net {

// 301, 302, 303, 305, 307 and 308.
bool isRedirectStatus(int status);

// The Qt error of an HTTP status of 400 or above (ProtocolFailure below).
QNetworkReply::NetworkError errorForStatus(int status);

// The Qt error of a failed transfer; UnknownNetworkError for codes without
// a closer one.
QNetworkReply::NetworkError errorForCurl(CURLcode code);

// The sentence of a transfer error ("Unknown error" for those without one
// of their own); the host of `url` goes into "Host %1 not found".
QString errorText(QNetworkReply::NetworkError code, const QUrl &url);

// The sentence of an answer with status 400 or above whose Qt error is
// `error`: the authentication ones, else "Error transferring <url> - server
// replied: <reason phrase>" (the phrase as sent, read as Latin-1).
QString statusFailureText(QNetworkReply::NetworkError error, const QUrl &url, const QByteArray &reason);

} // namespace vesk::base::net
