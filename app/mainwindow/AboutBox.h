#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace vesk::app::mainwindow {

// The About box's rich text: the product line with the build's version and
// release count, the components really linked and their licences, the Qt
// version built against and the renderer (HTML-escaped; "not started"
// while it is empty).
QString aboutText(const QString &renderer);

// The About box, modal over `parent`, run through `run` (exec() unless a
// test answers it).
void showAboutBox(QWidget *parent, const QString &renderer, const std::function<int(QDialog *)> &run);

} // namespace vesk::app::mainwindow
