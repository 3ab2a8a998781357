// The workbench's question dialogs at their default size are wide enough
// for their whole title in the window's frame ("New Search Period" was cut
// to "New S…Period"); ctest runs this at the scale factors 1 and 1.5.
#include "app/workbench/WorkbenchDialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QTest>

#include <gtest/gtest.h>

using vesk::app::workbench::WorkbenchDialogs;

TEST(QuestionTitleFit, TheTitleFitsBesideTheFramesButtons)
{
    // The frame's buttons and icon take at least this much of its width.
    constexpr int kFrameButtons = 150;
    QFont bold = QApplication::font();
    bold.setBold(true);
    for (const char *title : {"New Search Period", "New Operational Period", "Rename Layer", "Buffer Distance (metres)"}) {
        const auto dialog = WorkbenchDialogs::questionDialog(nullptr, QString::fromLatin1(title), QStringLiteral("Name"));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        const int needed = QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(title)) + kFrameButtons;
        EXPECT_GE(dialog->width(), needed) << title;
        // The label and the field are not squeezed either.
        EXPECT_GE(dialog->width(), dialog->minimumSizeHint().width()) << title;
        dialog->close();
    }
}
