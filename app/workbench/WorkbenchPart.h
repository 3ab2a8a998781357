#pragma once

// What the workbench's parts start from: the record the parts share, the
// window's host record, the document they work on, the globe and the parent
// of their dialogs, the host's status line and log, and the units lengths
// are shown in. A part is a child of the workbench, so its replies, jobs and
// actions end with it.

#include <QObject>

#include "app/workbench/WorkbenchFwd.h"

class QString;

namespace vesk::app::workbench {

class WorkbenchPart : public QObject {
public:
    WorkbenchPart(WorkbenchContext &context, vesk::gis::document::GisDocument &document);

protected:
    void status(const QString &text) const;
    void log(const QString &text) const;
    // The units lengths are shown in: the globe's, the drawing's without a
    // globe.
    bool metric() const;

    WorkbenchContext &m_ctx;
    const WorkbenchHost &m_host;
    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
};

} // namespace vesk::app::workbench
