#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vesk::ui::kit {

// Icons of the interface: one monochrome glyph per symbolic name, compiled in
// at ":/icons/<name>.svg", tinted at run time. GUI thread only.

// The glyph drawn in one colour at pixelSize device-independent pixels: a
// bitmap of twice that size with device pixel ratio 2. Each (name, size,
// colour) is rendered once per process and kept (the colour's alpha is part
// of the key). A missing glyph or one that is no valid SVG gives a null
// pixmap; nothing is kept then, so a later call reads the resource again.
// pixelSize must be 1..512; other sizes give a null pixmap.
QPixmap iconPixmap(const QString &name, int pixelSize, const QColor &colour);

// An icon with pixmaps at 14, 16, 18, 20 and 24 px for every mode and state:
// normal when off, active when hovered or selected and off, on when checked,
// grey #6e767f when disabled. Null when the glyph is missing. The pixmaps are
// rendered (through iconPixmap) when the icon is first drawn or asked for a
// pixmap, size or its sizes in a mode and state: then every size of that
// mode's colour at once. Making an icon renders none.
QIcon tintedIcon(const QString &name, const QColor &normal, const QColor &active, const QColor &on);

// tintedIcon in the standard palette: white, white, the accent #d97824.
QIcon themedIcon(const QString &name);

// The key under which iconPixmap keeps a rendering: "name|size|#aarrggbb".
QString iconCacheKey(const QString &name, int pixelSize, const QColor &colour);

// How many renderings are kept, and how many renders have run (for tests and
// start-up measurements; the cache is never emptied).
int iconCacheSize();
int iconRenderCount();

} // namespace vesk::ui::kit
