// The sign-in window at its default size shows its bottom row (Privacy,
// Terms, Exit) whole, online with its sign-in providers and offline with its
// banner; ctest runs this at the scale factors 1 and 1.5.
#include "app/account/ui/AccountDialog.h"
#include "tests/app/account/AccountServiceStandIn.h"
#include "tests/app/account/AccountTestSupport.h"

#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vesk::app::account;
using namespace vesk::app::account::ui;

namespace {

class StillReachability : public AccountReachability {
public:
    StillReachability(bool offline, QObject *parent) : AccountReachability(parent), m_offline(offline) {}
    bool available() const override { return true; }
    bool offline() const override { return m_offline; }

private:
    bool m_offline;
};

QPushButton *buttonTitled(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

TEST(SignInFit, TheBottomRowIsWholeAtTheDefaultSize)
{
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        vesk::test::freshAccountSettings();
        vesk::test::AccountWorld world;
        vesk::test::AccountServiceStandIn service;
        Account account(vesk::test::standInServices(service.base(), world), nullptr);
        AccountDialogServices services;
        services.webSite = QStringLiteral("https://quorvale.app");
        services.openUrl = [](const QUrl &) { return true; };
        services.reachability = [offline](QObject *parent) { return new StillReachability(offline, parent); };
        services.probeIntervalMs = 60000;
        AccountDialog dialog(&account, nullptr, true, services);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The providers' buttons come with the service's answer, after the
        // window is shown.
        QTest::qWaitFor([&] { return service.count("GET", "/v1/auth/oauth/providers") >= 1; }, 15000);
        QTest::qWait(300);
        const QRect inside = dialog.rect();
        for (const char *name : {"Privacy", "Terms", "Exit"}) {
            QPushButton *button = buttonTitled(&dialog, QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            const QRect at(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            EXPECT_TRUE(inside.contains(at)) << name << " at " << at.x() << "," << at.y() << " " << at.width() << "x"
                                             << at.height() << " in " << inside.width() << "x" << inside.height();
            EXPECT_GE(button->width(), button->sizeHint().width()) << name;
            EXPECT_GE(button->height(), button->minimumSizeHint().height()) << name;
        }
        // Nothing in the window is squeezed below what it needs.
        EXPECT_GE(dialog.height(), dialog.layout()->minimumSize().height());
    }
}
