/*
 * Brings layers from outside into the GIS document in two ways. For a WFS it asks for an address,
 * lists the layers through GDAL, imports the chosen one, hands its features to the results part
 * and frames their extent. For imagery it looks up a catalogue entry by id, makes a layer of it
 * and adds that to the document; the catalogue window ends in the same lookup. Failures are told
 * in the status line.
 */
#include "app/workbench/SourceImports.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchResults.h"

#include <QGuiApplication>
#include <QPointer>

#include <algorithm>

#include "app/globe/GlobeView.h"
#include "app/workbench/WorkbenchContext.h"
#include "gis/GdalSetup.h"
#include "gis/VectorImport.h"
#include "gis/document/GisDocument.h"
#include "offline/ImageryCatalogue.h"
#include "offline/ui/ImageryCatalogDialog.h"

namespace vesk::app::workbench {

namespace {

// Shows the wait cursor for the length of a scope. addWfsLayer puts it in inner braces so that the
// normal cursor is back before the next dialog or status line.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

// Values below 1 become 1, so (0, 45) is kept as 1 and 45.
void SourceImports::setWfsTimeouts(int connectS, int transferS)
{
    m_connectS = std::max(1, connectS);
    m_transferS = std::max(1, transferS);
}

void SourceImports::addWfsLayer()
{
    const QString typed = m_ctx.dialogs().askText(m_ctx.dialogParent, tr("Add WFS"), tr("Service address"), QString());
    const QString address = typed.trimmed();
    if (address.isEmpty())
        return;
    const std::string source = "WFS:" + address.toStdString();
    // GDAL's own HTTP client has no time-out by default: without these a
    // service that accepts and never answers would hold the window for ever.
    const std::string connect = std::to_string(m_connectS);
    // Both strings are declared before the scoped settings that take their c_str(), so they are
    // destroyed after them. The settings last to the end of the function and cover the listing as
    // well as the import.
    const std::string transfer = std::to_string(m_transferS);
    const vesk::gis::ScopedThreadConfig connectTimeout("GDAL_HTTP_CONNECTTIMEOUT", connect.c_str());
    const vesk::gis::ScopedThreadConfig transferTimeout("GDAL_HTTP_TIMEOUT", transfer.c_str());

    std::vector<std::string> names;
    std::string error;
    {
        const WaitCursor wait;
        const auto listed = vesk::gis::listSourceLayers(source);
        // A failed listing yields an empty list, so the one test below catches both failure and a
        // service without layers; the error text tells them apart.
        names = listed.valueOrDefault();
        error = listed.error();
    }
    if (names.empty()) {
        status(tr("WFS: %1").arg(error.empty() ? tr("the service lists no layers") : QString::fromStdString(error)));
        return;
    }
    QStringList items;
    for (const std::string &name : names)
        items << QString::fromStdString(name);
    const QString chosen = m_ctx.dialogs().chooseItemAt(m_ctx.dialogParent, tr("Add WFS"), tr("Layer"), items, 0);
    if (chosen.isNull())
        return;
    vesk::gis::ImportResult result;
    {
        const WaitCursor wait;
        result = vesk::gis::importSource(source, chosen.toStdString());
    }
    if (result.valueOrDefault().empty()) {
        status(tr("WFS: %1").arg(QString::fromStdString(result.error())));
        return;
    }
    vesk::gis::Bounds all;
    for (vesk::gis::FeatureSet &layer : *result.value()) {
        // The bounds have to be read before the layer is moved into addFeatures.
        all.unite(layer.bounds());
        m_ctx.parts.results->addFeatures(std::move(layer), QString(), std::nullopt);
    }
    // A box whose minimum lies above its maximum has no extent and is not framed; a single point,
    // with both equal, is. GroundBox takes y before x: x 5 to 7 and y 50 to 52 become {50, 5, 52,
    // 7}.
    if (all.minX <= all.maxX && all.minY <= all.maxY && m_ctx.globe)
        m_ctx.globe->frameBox(globe::GlobeView::GroundBox{all.minY, all.minX, all.maxY, all.maxX});
}

bool SourceImports::addImagerySource(const QString &id)
{
    const std::vector<vesk::offline::CatalogEntry> &entries = vesk::offline::catalogEntries();
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const vesk::offline::CatalogEntry &e) { return e.id == id; });
    if (found == entries.end()) {
        status(tr("No imagery source with id '%1'.").arg(id));
        return false;
    }
    base::Result<vesk::gis::document::GisLayer> made = vesk::offline::catalogEntryLayer(*found);
    if (!made.ok()) {
        status(QString::fromStdString(made.error()));
        return false;
    }
    std::optional<vesk::gis::document::GisLayer> &layer = made.value();
    vesk::gis::document::GisDocument &document = *m_document;
    layer->name = document.uniqueName(layer->name);
    // Copied because the layer is moved into the document before the status line needs its name.
    const QString name = layer->name;
    document.addLayer(std::move(*layer));
    status(tr("Added %1").arg(name));
    return true;
}

void SourceImports::openImageryCatalog()
{
    auto *catalog = new vesk::offline::ui::ImageryCatalog(m_ctx.dialogParent);
    catalog->setAttribute(Qt::WA_DeleteOnClose);
    // The window is not modal and may still be open when this object is gone. The QPointer then
    // turns null and the callback does nothing.
    QPointer<SourceImports> self(this);
    catalog->onAdd = [self](const vesk::offline::CatalogEntry &entry) {
        if (self)
            self->addImagerySource(entry.id);
    };
    catalog->show();
}

} // namespace vesk::app::workbench
