// The "Ready-made regions" block at the top of the download area page: the
// published region packages, one row each, and the download of one of them.

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/InterfaceFont.h"
#include "offline/OfflinePlan.h"
#include "offline/ui/DownloadAreaPane.h"

namespace vesk::offline::ui {

namespace {

// Names, areas and notes come from the package server: shown as plain text.
QLabel *packageLabel(const QString &text, const char *role, int weight, bool wrap)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", QString::fromLatin1(role));
    label->setFont(uiFont(12, weight));
    label->setWordWrap(wrap);
    return label;
}

} // namespace

// Asks the catalogue once per pane: the flag goes up before the request, so a later call returns
// without sending another.
void DownloadAreaPane::listPackages()
{
    if (packagesAsked)
        return;
    packagesAsked = true;
    packageLines.status->setText(QStringLiteral("Looking for ready-made regions…"));
    catalog->list();
}

void DownloadAreaPane::showPackages(const QList<vesk::offline::MapPackage> &list)
{
    // Row n below stands for packages.at(n), and its button keeps only that index, so the list and
    // the rows must be replaced together.
    packages = list;
    // takeAt gives up the layout item only; the row widget would stay behind as a child of its
    // parent, so both are deleted. An empty layout returns null, which ends the loop.
    while (QLayoutItem *item = packageList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    packageLines.status->clear();
    for (int n = 0; n < packages.size(); ++n) {
        const vesk::offline::MapPackage &package = packages.at(n);
        auto *row = new QWidget;
        auto *rowLayout = vesk::ui::kit::makeRow(row, {}, 8);
        auto *texts = vesk::ui::kit::makeColumn(nullptr, {}, 2);
        texts->addWidget(packageLabel(package.name, "caption", 600, false));
        // Empty parts are left out so that no separator stands alone: area "North" without a size
        // gives "North", with size "40 MB" it gives "North  ·  40 MB".
        QStringList details;
        if (!package.area.isEmpty())
            details << package.area;
        if (!package.size.isEmpty())
            details << package.size;
        texts->addWidget(packageLabel(details.join(QStringLiteral("  ·  ")), "hint", 400, true));
        if (!package.note.isEmpty())
            texts->addWidget(packageLabel(package.note, "hint", 400, true));
        rowLayout->addLayout(texts, 1);
        auto *button = new QPushButton(QStringLiteral("Download"));
        button->setCursor(Qt::PointingHandCursor);
        rowLayout->addWidget(button, 0, Qt::AlignTop);
        // The index is captured by value because the loop variable is gone when the click arrives.
        connect(button, &QPushButton::clicked, this, [this, n] { downloadPackage(n); });
        packageList->addWidget(row);
    }
}

void DownloadAreaPane::downloadPackage(int index)
{
    if (index < 0 || index >= packages.size() || catalog->isDownloading())
        return;
    // A copy, not a reference: the question below can run an event loop, in which showPackages may
    // replace the list this element lives in.
    const vesk::offline::MapPackage package = packages.at(index);
    const QString path = QDir(folder).filePath(vesk::offline::PackageCatalog::fileNameFor(package));
    if (QFileInfo::exists(path)) {
        const auto answer =
            m_dialogs.ask(this, QStringLiteral("Download again?"),
                          QStringLiteral("%1 is already saved here. Download it again and replace it?").arg(package.name),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        // Any answer but Yes keeps the saved file and starts nothing.
        if (answer != QMessageBox::Yes)
            return;
    }
    setPackageBusy(true);
    packageLines.status->setText(QStringLiteral("Starting %1…").arg(package.name));
    catalog->download(package, folder);
}

void DownloadAreaPane::setPackageBusy(bool busy)
{
    packageLines.bar->setVisible(busy);
    // A maximum of 0, together with a minimum of 0, makes QProgressBar show a moving busy bar
    // instead of a percentage.
    packageLines.bar->setMaximum(0);
    packageCancel->setVisible(busy);
    // Disabling a row disables the button inside it, so no other download can be clicked
    // meanwhile.
    for (int i = 0; i < packageList->count(); ++i) {
        if (QWidget *row = packageList->itemAt(i)->widget())
            row->setEnabled(!busy);
    }
}

} // namespace vesk::offline::ui
