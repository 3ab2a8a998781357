#include "app/workbench/WorkbenchPart.h"

#include "app/workbench/WorkbenchContext.h"

namespace vesk::app::workbench {

WorkbenchPart::WorkbenchPart(WorkbenchContext &context, vesk::gis::document::GisDocument &document)
    : m_ctx(context), m_host(context.host), m_document(&document), m_globe(context.globe), m_dialogParent(context.dialogParent)
{}

void WorkbenchPart::status(const QString &text) const { hostStatus(m_host, text); }

void WorkbenchPart::log(const QString &text) const { hostLog(m_host, text); }

} // namespace vesk::app::workbench
