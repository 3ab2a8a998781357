#pragma once

// Texts that reach the status line from the libraries underneath in their
// own words (Qt's web socket handshake names its private class and method,
// an HTTP status comes as a bare number): turned into sentences that say
// what happened before they are shown. Pure functions; any thread.

#include <QString>

namespace vesk::app::mainwindow {

// `text` with every raw library wording in it replaced by a sentence: the
// handshake's "Unhandled http status code: 404 (…)" becomes "the server
// answered HTTP 404 (not found) and opened no live connection", and any
// other "QSomethingPrivate::method: " prefix is dropped. Other text is
// returned unchanged.
QString plainStatusText(const QString &text);

// "999 m", "1.0 km", "100 km": metres below 1,000 m, kilometres with one
// decimal below 100 km, whole kilometres from there.
QString distanceText(double metres);

} // namespace vesk::app::mainwindow
