/*
 * Builds a modal form from a list of field descriptions and turns accepted input into a JSON
 * object. Each field yields an input widget and a getter closure over it; the getters run only
 * after the dialog was accepted and while its widgets still exist. Initial values are converted
 * leniently: one of the wrong JSON type starts the input at a plain default instead of failing the
 * form.
 */
#include "app/server/ui/ServerForm.h"

#include "app/server/ui/ServerDialogs.h"
#include "ui/kit/BoxLayouts.h"
#include "ui/kit/InterfaceFont.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vesk::app::server::ui {

namespace {

constexpr int kNumberMax = 1000000000;

// Anything but a whole JSON number gives 0: 2.5 fails the trunc test and the string "7" is not a
// double. The clamp comes before the cast, so -3 gives 0 and 5e9 gives 1000000000 instead of
// overflowing int.
int wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double x = value.toDouble();
    if (std::trunc(x) != x)
        return 0;
    return int(std::clamp(x, 0.0, double(kNumberMax)));
}

// The text that a Choice compares with its entries: a bool or a number can preselect one, as true
// becomes "true" and 3 becomes "3". Null, arrays and objects give an empty string.
QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return value.toVariant().toString();
    default: return QString();
    }
}

} // namespace

std::optional<QJsonObject> askForm(const ServerDialogs &dialogs, QWidget *parent, const QString &title,
                                   const std::vector<ServerField> &fields, const QString &acceptText)
{
    // On the heap and watched: a parent destroyed while the form is open
    // takes the dialog with it.
    QPointer<QDialog> dialog(new QDialog(parent));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form);

    // In field order, each with its key. A getter holds a raw pointer to its input, which belongs
    // to the dialog once its row is added, so it must not run after the dialog is deleted.
    std::vector<std::pair<QString, std::function<QJsonValue()>>> getters;
    getters.reserve(fields.size());
    for (const ServerField &field : fields) {
        QWidget *input = nullptr;
        std::function<QJsonValue()> getter;
        switch (field.kind) {
        case ServerField::Password:
        case ServerField::Text: {
            auto *edit = new QLineEdit(field.value.isString() ? field.value.toString() : QString());
            if (field.kind == ServerField::Password) {
                edit->setEchoMode(QLineEdit::Password);
                getter = [edit] { return QJsonValue(edit->text()); };
            } else {
                getter = [edit] { return QJsonValue(edit->text().trimmed()); };
            }
            input = edit;
            break;
        }
        case ServerField::Number: {
            auto *spin = new QSpinBox;
            spin->setRange(0, kNumberMax);
            spin->setValue(wholeNumber(field.value));
            getter = [spin] { return QJsonValue(spin->value()); };
            input = spin;
            break;
        }
        case ServerField::Check: {
            auto *box = new QCheckBox;
            box->setChecked(field.value.isBool() && field.value.toBool());
            getter = [box] { return QJsonValue(box->isChecked()); };
            input = box;
            break;
        }
        case ServerField::Choice: {
            auto *combo = new QComboBox;
            combo->addItems(field.choices);
            const QString wanted = valueText(field.value);
            // Index 0 stands when nothing matches: with choices A, B, C the value "b" selects 1
            // and "x" leaves 0. The first match wins.
            int index = 0;
            for (int i = 0; i < field.choices.size(); ++i)
                if (field.choices[i].compare(wanted, Qt::CaseInsensitive) == 0) {
                    index = i;
                    break;
                }
            // An empty list has no entry 0 to select; its getter then returns an empty string.
            if (!field.choices.isEmpty())
                combo->setCurrentIndex(index);
            getter = [combo] { return QJsonValue(combo->currentText()); };
            input = combo;
            break;
        }
        case ServerField::MultiLine:
        // An unknown kind lands here too, so `input` and `getter` are set for whatever number a
        // field carries.
        default: {
            auto *edit = new QPlainTextEdit(field.value.isString() ? field.value.toString() : QString());
            edit->setMinimumHeight(90);
            getter = [edit] { return QJsonValue(edit->toPlainText()); };
            input = edit;
            break;
        }
        }
        // With a hint the form row holds a small column of input and hint; the getter still points
        // at the input itself, so reading the value is unaffected.
        QWidget *cell = input;
        if (!field.hint.isEmpty()) {
            cell = new QWidget;
            auto *stack = vesk::ui::kit::makeColumn(cell, {0, 0, 0, 0}, 2);
            stack->addWidget(input);
            auto *hint = new QLabel(field.hint);
            hint->setProperty("role", QStringLiteral("hint"));
            hint->setFont(uiFont(12, 400));
            hint->setWordWrap(true);
            stack->addWidget(hint);
        }
        form->addRow(field.label, cell);
        getters.emplace_back(field.key, std::move(getter));
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    if (!acceptText.isEmpty())
        ok->setText(acceptText);
    ok->setProperty("role", QStringLiteral("primary"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    const int result = runServerDialog(dialogs, dialog);
    // The getters point into the dialog, so a vanished dialog has to return before the loop below.
    if (!dialog)
        return std::nullopt;
    std::optional<QJsonObject> values;
    if (result == QDialog::Accepted) {
        QJsonObject object;
        // insert() replaces an existing member: of two fields with the same key, the later one
        // decides the value.
        for (const auto &[key, getter] : getters)
            object.insert(key, getter());
        values = object;
    }
    // Only now, since the getters above read the live widgets; the values are already copied into
    // the object.
    delete dialog.data();
    return values;
}

} // namespace vesk::app::server::ui
