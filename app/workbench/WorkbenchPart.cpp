/*
 * Ties a part to the shared record and passes its messages to the host.
 */
#include "app/workbench/WorkbenchPart.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"

namespace vesk::app::workbench {

// The record is held by reference and must outlive the part; the globe pointer is copied, so a
// later change in the record doesn't reach m_globe.
WorkbenchPart::WorkbenchPart(WorkbenchContext &context, vesk::gis::document::GisDocument &document)
    : QObject(context.owner), m_ctx(context), m_host(context.host), m_document(&document), m_globe(context.globe),
      m_dialogParent(context.dialogParent)
{}

void WorkbenchPart::status(const QString &text) const { hostStatus(m_host, text); }

void WorkbenchPart::log(const QString &text) const { hostLog(m_host, text); }

// Without a globe, parts.drawing must already be set.
bool WorkbenchPart::metric() const { return m_ctx.globe ? m_ctx.globe->metric() : m_ctx.parts.drawing->metric(); }

} // namespace vesk::app::workbench
