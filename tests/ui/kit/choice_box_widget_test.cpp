#include "ui/kit/ChoiceBox.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using vesk::ui::kit::ChoiceBox;

namespace {

// The application's sheet for the length of a test.
class SheetScope {
public:
    explicit SheetScope(const QString &sheet) : m_saved(qApp->styleSheet()) { qApp->setStyleSheet(sheet); }
    ~SheetScope() { qApp->setStyleSheet(m_saved); }

private:
    QString m_saved;
};

const char kSheet[] = "QComboBox { padding: 2px 6px; min-height: 24px; } "
                      "QComboBox QAbstractItemView { padding: 2px; }";

// A box put together in a row first, the row then moved into a pane.
struct MovedBox {
    std::unique_ptr<QWidget> pane = std::make_unique<QWidget>();
    QComboBox *box = nullptr;
};

template <class Box>
MovedBox moveIn(bool editable = false)
{
    MovedBox made;
    auto *row = new QWidget;
    auto *box = new Box;
    box->setEditable(editable);
    box->addItems({QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")});
    (new QVBoxLayout(row))->addWidget(box);
    (new QVBoxLayout(made.pane.get()))->addWidget(row);
    made.box = box;
    return made;
}

bool listMade(const QComboBox *box) { return !box->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).isEmpty(); }

} // namespace

TEST(ChoiceBoxTest, AMovedBoxBuildsItsListOnlyWhenItIsNeeded)
{
    SheetScope sheet(QString::fromLatin1(kSheet));
    // A plain box builds its list on the move; the kit's box does not.
    MovedBox plain = moveIn<QComboBox>();
    EXPECT_TRUE(listMade(plain.box)) << "the cost this box avoids is gone from the plain one";
    MovedBox kit = moveIn<ChoiceBox>();
    EXPECT_FALSE(listMade(kit.box));
    EXPECT_FALSE(static_cast<ChoiceBox *>(kit.box)->listMade());

    // Shown, the two look and measure the same, and their lists, once made,
    // have the same kind of delegate (the one the style asks for).
    for (MovedBox *made : {&plain, &kit}) {
        made->pane->resize(240, 80);
        made->pane->show();
    }
    QApplication::processEvents();
    EXPECT_EQ(kit.box->sizeHint(), plain.box->sizeHint());
    EXPECT_EQ(kit.box->size(), plain.box->size());
    EXPECT_EQ(kit.box->grab().toImage(), plain.box->grab().toImage());
    ASSERT_NE(kit.box->view(), nullptr);
    EXPECT_TRUE(static_cast<ChoiceBox *>(kit.box)->listMade());
    EXPECT_STREQ(kit.box->itemDelegate()->metaObject()->className(), plain.box->itemDelegate()->metaObject()->className());
    EXPECT_EQ(kit.box->view()->model()->rowCount(), 3);

    // Choosing still works as in any box.
    kit.box->setCurrentIndex(2);
    EXPECT_EQ(kit.box->currentText(), QStringLiteral("Third"));
}

TEST(ChoiceBoxTest, ABoxThatWasMeasuredStyledOrCanBeEditedFollowsAStyleChangeAsUsual)
{
    SheetScope sheet(QString::fromLatin1(kSheet));
    const struct {
        const char *what;
        std::function<void(ChoiceBox &)> before;
    } cases[] = {
        {"measured", [](ChoiceBox &box) { (void)box.sizeHint(); }},
        {"measured for its minimum", [](ChoiceBox &box) { (void)box.minimumSizeHint(); }},
        {"styled", [](ChoiceBox &box) { box.ensurePolished(); }},
        {"editable", [](ChoiceBox &box) { box.setEditable(true); }},
    };
    for (const auto &c : cases) {
        auto *box = new ChoiceBox;
        box->addItems({QStringLiteral("One"), QStringLiteral("Two")});
        c.before(*box);
        QWidget pane;
        (new QVBoxLayout(&pane))->addWidget(box);
        EXPECT_TRUE(box->listMade()) << c.what;
    }

    // A size computed before a new sheet is computed again after it.
    auto *box = new ChoiceBox;
    box->addItem(QStringLiteral("An entry"));
    const QSize before = box->sizeHint();
    qApp->setStyleSheet(QStringLiteral("QComboBox { padding: 2px 6px; min-height: 60px; }"));
    QWidget pane;
    (new QVBoxLayout(&pane))->addWidget(box);
    EXPECT_GE(box->sizeHint().height(), 60);
    EXPECT_NE(box->sizeHint(), before);
}
