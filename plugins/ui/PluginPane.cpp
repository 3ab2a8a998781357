/*
 * Builds the rows of a plugin's pane from JSON options and lets the plugin read and change them by
 * id. addRow() makes the widget, connects its signals to the dispatch function with a callback
 * number, and hands it to insertRow(), which records the whole row and the value widget in two
 * maps. setValue(), value() and setFlag() look the id up there and act on the widget type they
 * find. Values set by the plugin are not reported back to it as user changes. addPluginUiHooks()
 * makes these panes and the file dialogs available to the plugin host.
 */
#include "plugins/ui/PluginPane.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "plugins/PluginRuntime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk::plugins::ui {

namespace {

// QJsonDocument takes only an array or object at its root, so the value is wrapped in an array and
// the two brackets are cut off again: 5 becomes "[5]" and then "5".
QString compact(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// The reverse of compact(), using the same array trick. Empty or malformed text gives a null
// value.
QJsonValue parseCompact(const QByteArray &text)
{
    if (text.isEmpty())
        return QJsonValue();
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
    return doc.isArray() && !doc.array().isEmpty() ? doc.array().first() : QJsonValue();
}

// Option readers: a string option takes strings and numbers (six
// significant digits); numbers and booleans only their own JSON type.
QString textOption(const QJsonObject &o, const char *key, const QString &fallback = QString())
{
    return vesk::plugins::stringArg(o, key, fallback);
}

// Turns a fraction into thousandths for the integer progress bar: 0.4567 gives 457, 1.5 gives
// 1000, and anything that is not a number gives 0. NaN is replaced first, because clamp() would
// pass it through and converting it to int is undefined.
double progressValue(const QJsonValue &v)
{
    const double d = v.isDouble() ? v.toDouble() : 0;
    return std::round(std::clamp(std::isnan(d) ? 0.0 : d, 0.0, 1.0) * 1000);
}

// Replaces all items. An item is either an object with label, detail and value, or a plain value
// that stands for itself. Anything but an array counts as empty and just clears the list.
void fillList(QListWidget *list, const QJsonValue &items)
{
    list->clear();
    const QJsonArray array = items.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue e = array.at(i);
        QString text;
        QJsonValue value;
        if (e.isObject()) {
            const QJsonObject o = e.toObject();
            const QJsonValue label = o.value(QLatin1String("label"));
            const QJsonValue detail = o.value(QLatin1String("detail"));
            text = label.isString() ? label.toString() : QString();
            if (detail.isString() && !detail.toString().isEmpty())
                text = QStringLiteral("%1\n%2").arg(text, detail.toString());
            // Without a value of its own an item answers with its position:
            // {"label":"A","detail":"b"} as the third item shows "A" above "b" and gives 2.
            value = o.contains(QLatin1String("value")) ? o.value(QLatin1String("value")) : QJsonValue(double(i));
        } else {
            text = e.isString() ? e.toString() : compact(e);
            value = e;
        }
        auto *item = new QListWidgetItem(text, list);
        // Stored as JSON text so that parseCompact() brings back the original type, and the number
        // 5 and the string "5" stay different.
        item->setData(Qt::UserRole, compact(value).toUtf8());
    }
}

// Appends to the box without clearing it, so it expects a new one. Values are held as text:
// {"value":5,"label":"Five"} shows "Five" and holds "5". Without a label the value is shown, while
// a label that is not a string leaves the text empty.
void fillSelect(QComboBox *box, const QJsonValue &options)
{
    for (const QJsonValue &e : options.toArray()) {
        QString value, text;
        if (e.isObject()) {
            const QJsonObject o = e.toObject();
            value = paneItemText(o.value(QLatin1String("value")));
            if (o.contains(QLatin1String("label"))) {
                const QJsonValue label = o.value(QLatin1String("label"));
                text = label.isString() ? label.toString() : QString();
            } else {
                text = value;
            }
        } else {
            value = text = paneItemText(e);
        }
        box->addItem(text, value);
    }
}

// Shows a base64 data address as a picture and any other string as text. Data that cannot be
// decoded leaves the label empty instead of filling it with the long encoded string.
void setImage(QLabel *label, const QJsonValue &value)
{
    const QString s = value.isString() ? value.toString() : QString();
    QPixmap picture;
    const qsizetype comma = s.indexOf(QLatin1Char(','));
    if (s.startsWith(QLatin1String("data:")) && comma >= 1 && s.left(comma).endsWith(QLatin1String(";base64"))) {
        const QByteArray bytes = QByteArray::fromBase64(s.mid(comma + 1).toLatin1());
        picture.loadFromData(bytes);
    }
    if (picture.isNull()) {
        // A QLabel holds either text or a picture, and setting one drops the other. The one to be
        // shown is therefore set last, here and at the end.
        label->setPixmap(QPixmap());
        label->setText(s.startsWith(QLatin1String("data:")) ? QString() : s);
        return;
    }
    // Fits the picture to the label, taken as at least 240 pixels wide since it may not be laid
    // out yet, but enlarges it at most twice. In a 300 pixel label a 64 pixel picture becomes 128
    // wide and a 1000 pixel one 300.
    const int width = std::min(std::max(label->width(), 240), 2 * picture.width());
    label->setText(QString());
    label->setPixmap(picture.scaledToWidth(width, Qt::SmoothTransformation));
}

} // namespace

// Text for display: numbers are shortened to six significant digits, so 1234567 reads
// "1.23457e+06", and null reads "null". paneItemText() is the exact form used for the values of
// choices.
QString paneValueText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 6);
    return compact(v);
}

// Text that identifies a choice in a select row. Numbers keep their full precision, 1234567
// staying "1234567", so that close values do not fall together; null becomes empty.
QString paneItemText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return compact(v);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull() || v.isUndefined())
        return QString();
    return compact(v);
}

// The host may be null, in which case no layout is made and insertRow() drops the rows. A host
// that is given must not have a layout yet, because this one is installed on it.
PluginPane::PluginPane(QObject *parent, QWidget *host, const QString &paneTitle, const QString &paneIcon, Dispatch dispatch,
                       QString pluginFolder)
    : vesk::plugins::PluginPaneApi(parent), m_host(host), m_dispatch(std::move(dispatch)), m_folder(std::move(pluginFolder))
{
    title = paneTitle;
    icon = paneIcon;
    if (host) {
        m_layout = new QVBoxLayout(host);
        m_layout->setContentsMargins(0, 0, 0, 14);
        m_layout->setSpacing(6);
        // This stretch stays the last item for the life of the pane: insertRow() puts rows in
        // front of it and clearRows() leaves it alone.
        m_layout->addStretch(1);
    }
}

PluginPane::~PluginPane() = default;

// Lays out a widget with an optional caption on its left. The minimum caption width lines up the
// fields of rows with short captions; without a caption the widget takes the full width. The row
// owns both, so deleting it deletes them.
QWidget *PluginPane::captionedRow(const QString &caption, QWidget *widget)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(12);
    if (!caption.isEmpty()) {
        auto *label = new QLabel(caption);
        label->setProperty("role", QStringLiteral("caption"));
        label->setFont(uiFont(12, 400));
        label->setMinimumWidth(90);
        layout->addWidget(label, 0);
    }
    if (widget)
        layout->addWidget(widget, 1);
    return row;
}

void PluginPane::insertRow(const QString &id, QWidget *row, QObject *value)
{
    if (!m_host || !m_layout) {
        // The row has no parent yet, so it has to be freed here, and its value widget goes with
        // it.
        delete row;
        return;
    }
    // The last position belongs to the stretch: with three rows the count is four and the new row
    // goes in at index 3.
    m_layout->insertWidget(m_layout->count() - 1, row, 0);
    if (id.isEmpty())
        return;
    // A repeated id replaces the earlier row, but the new one is placed at the end and not in the
    // old position. Deletion is deferred because the plugin may be adding the row from a callback
    // of the old one.
    auto old = m_rows.find(id);
    if (old != m_rows.end() && old->second)
        old->second->deleteLater();
    m_rows[id] = row;
    if (value)
        m_values[id] = value;
    else
        m_values.erase(id);
}

// Gives null for an unknown id. Callers can pass that straight to qobject_cast, which then matches
// no type.
QObject *PluginPane::valueWidget(const QString &id) const
{
    auto it = m_values.find(id);
    return it == m_values.end() ? nullptr : it->second.data();
}

// Makes one row of the given kind. Starting values are set before the signals are connected, so
// creating a row dispatches nothing. An unknown kind returns a failure before any widget is made.
base::Status PluginPane::addRow(const QString &kind, const QString &id, const QJsonObject &o)
{
    // The owner serves as context for the connections, so they end when it is destroyed. The
    // handlers hold their own copy of the dispatch function and do not touch this pane.
    QObject *context = parent();
    const Dispatch dispatch = m_dispatch;
    // Holds the options by reference and so must not outlive this call. The signal handlers
    // capture the resulting numbers instead.
    const auto callback = [&o](const char *key) { return vesk::plugins::callbackArg(o, key); };
    QWidget *row = nullptr;
    QObject *value = nullptr;
    QString rowId = id;

    if (kind == QLatin1String("heading")) {
        row = vesk::ui::kit::makeSectionRow(textOption(o, "text"));
        // Headings, hints and separators drop their id, so they cannot be changed or hidden later,
        // only removed by clearRows().
        rowId.clear();
    } else if (kind == QLatin1String("hint")) {
        auto *label = new QLabel(textOption(o, "text"));
        label->setWordWrap(true);
        label->setProperty("role", QStringLiteral("hint"));
        label->setFont(uiFont(12, 400));
        row = captionedRow(QString(), label);
        rowId.clear();
    } else if (kind == QLatin1String("separator")) {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        row = captionedRow(QString(), line);
        rowId.clear();
    } else if (kind == QLatin1String("label")) {
        auto *label = new QLabel(textOption(o, "value"));
        label->setProperty("role", QStringLiteral("value"));
        label->setFont(vesk::ui::kit::monoFont(12, 400));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        row = captionedRow(textOption(o, "caption"), label);
        value = label;
    } else if (kind == QLatin1String("text")) {
        const double lines = vesk::plugins::numberArg(o, "lines", 1);
        const int onChange = callback("onChange");
        // Written as a negation so that NaN, which fails every comparison, also gives a
        // single-line field.
        if (!(lines >= 2)) {
            auto *edit = new QLineEdit;
            edit->setText(textOption(o, "value"));
            edit->setPlaceholderText(textOption(o, "placeholder"));
            const int onSubmit = callback("onSubmit");
            // textEdited reports typing only and not setText(), which is why setValue() needs no
            // signal blocker for this field.
            QObject::connect(edit, &QLineEdit::textEdited, context, [dispatch, onChange](const QString &text) {
                dispatch(onChange, QJsonArray{text}, QStringLiteral("onChange"));
            });
            QObject::connect(edit, &QLineEdit::returnPressed, context, [dispatch, onSubmit, edit] {
                dispatch(onSubmit, QJsonArray{edit->text()}, QStringLiteral("onSubmit"));
            });
            value = edit;
            row = captionedRow(textOption(o, "label"), edit);
        } else {
            auto *edit = new QPlainTextEdit;
            // Capped before the conversion to keep the height within int. Fractions are dropped:
            // 3.7 lines count as 3 and give 3 * 20 + 12 = 72 pixels.
            const double whole = std::min(std::trunc(lines), 10000.0);
            edit->setFixedHeight(static_cast<int>(whole) * 20 + 12);
            edit->setPlainText(textOption(o, "value"));
            edit->setPlaceholderText(textOption(o, "placeholder"));
            QObject::connect(edit, &QPlainTextEdit::textChanged, context, [dispatch, onChange, edit] {
                dispatch(onChange, QJsonArray{edit->toPlainText()}, QStringLiteral("onChange"));
            });
            value = edit;
            row = captionedRow(textOption(o, "label"), edit);
        }
    } else if (kind == QLatin1String("number")) {
        auto *spin = new QDoubleSpinBox;
        const double decimals = vesk::plugins::numberArg(o, "decimals", 0);
        // Decimals come first, then the range, then the value: the spin box rounds to the current
        // decimals and clamps to the current range, so another order could change the value.
        spin->setDecimals(std::isfinite(decimals) ? static_cast<int>(std::clamp(decimals, 0.0, 300.0)) : 0);
        spin->setRange(vesk::plugins::numberArg(o, "min", -1e9), vesk::plugins::numberArg(o, "max", 1e9));
        spin->setSingleStep(vesk::plugins::numberArg(o, "step", 1));
        spin->setSuffix(textOption(o, "suffix"));
        spin->setValue(vesk::plugins::numberArg(o, "value", 0));
        // Typing 125 reports once, when the entry is finished, and not for 1, 12 and 125.
        spin->setKeyboardTracking(false);
        const int onChange = callback("onChange");
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, context,
                         [dispatch, onChange](double v) { dispatch(onChange, QJsonArray{v}, QStringLiteral("onChange")); });
        value = spin;
        row = captionedRow(textOption(o, "label"), spin);
    } else if (kind == QLatin1String("select")) {
        auto *box = new QComboBox;
        fillSelect(box, o.value(QLatin1String("options")));
        const QString wanted = textOption(o, "value");
        const int index = box->findData(wanted, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // With no match the box stays on its first option, which QComboBox selects by itself when
        // items are added.
        if (index >= 0)
            box->setCurrentIndex(index);
        const int onChange = callback("onChange");
        QObject::connect(box, &QComboBox::currentIndexChanged, context, [dispatch, onChange, box] {
            dispatch(onChange, QJsonArray{box->currentData().toString()}, QStringLiteral("onChange"));
        });
        value = box;
        row = captionedRow(textOption(o, "label"), box);
    } else if (kind == QLatin1String("check")) {
        auto *check = new QCheckBox(textOption(o, "label"));
        check->setChecked(vesk::plugins::boolArg(o, "value", false));
        check->setCursor(Qt::PointingHandCursor);
        const int onChange = callback("onChange");
        QObject::connect(check, &QAbstractButton::toggled, context,
                         [dispatch, onChange](bool on) { dispatch(onChange, QJsonArray{on}, QStringLiteral("onChange")); });
        value = check;
        row = captionedRow(QString(), check);
    } else if (kind == QLatin1String("button")) {
        // A button without a label shows its id.
        auto *button = new QPushButton(textOption(o, "label", id));
        button->setCursor(Qt::PointingHandCursor);
        const QString iconName = textOption(o, "icon");
        if (!iconName.isEmpty())
            button->setIcon(vesk::plugins::pluginIcon(iconName, m_folder));
        if (vesk::plugins::boolArg(o, "primary", false))
            button->setProperty("role", QStringLiteral("primary"));
        const int onClick = callback("onClick");
        QObject::connect(button, &QAbstractButton::clicked, context,
                         [dispatch, onClick] { dispatch(onClick, QJsonArray(), QStringLiteral("onClick")); });
        value = button;
        row = captionedRow(QString(), button);
    } else if (kind == QLatin1String("list")) {
        auto *list = new QListWidget;
        const double height = vesk::plugins::numberArg(o, "height", 160);
        // A minimum and not a fixed height, so the list may grow. Values outside 0 to 100000 are
        // clamped, and infinite or NaN heights fall back to 160.
        list->setMinimumHeight(std::isfinite(height) ? static_cast<int>(std::clamp(height, 0.0, 100000.0)) : 160);
        list->setWordWrap(true);
        fillList(list, o.value(QLatin1String("items")));
        const int onSelect = callback("onSelect");
        // Only clicks are reported; moving through the list with the keys dispatches nothing. The
        // stored JSON text is parsed back, so the plugin gets the item's value in its original
        // type.
        QObject::connect(list, &QListWidget::itemClicked, context, [dispatch, onSelect](QListWidgetItem *item) {
            dispatch(onSelect, QJsonArray{parseCompact(item->data(Qt::UserRole).toByteArray())}, QStringLiteral("onSelect"));
        });
        value = list;
        row = captionedRow(QString(), list);
    } else if (kind == QLatin1String("image")) {
        auto *label = new QLabel(textOption(o, "placeholder"));
        // Image and label rows both use a QLabel. This mark tells setValue() to load a picture
        // instead of showing the text.
        label->setProperty("pluginImage", true);
        label->setAlignment(Qt::AlignCenter);
        const double height = vesk::plugins::numberArg(o, "height", 0);
        label->setMinimumHeight(std::isfinite(height) ? static_cast<int>(std::clamp(height, 0.0, 100000.0)) : 0);
        value = label;
        row = captionedRow(textOption(o, "label"), label);
    } else if (kind == QLatin1String("progress")) {
        auto *bar = new QProgressBar;
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setValue(static_cast<int>(progressValue(o.value(QLatin1String("value")))));
        value = bar;
        row = captionedRow(textOption(o, "label"), bar);
    } else {
        return base::Status::failure(QStringLiteral("unknown pane row %1").arg(kind).toStdString());
    }
    insertRow(rowId, row, rowId.isEmpty() ? nullptr : value);
    return {};
}

// Finds the widget type by trial casts and sets the value in its terms; an unknown id is ignored.
// Widgets whose change signal also fires for changes made in code are blocked meanwhile, otherwise
// the plugin would get its own change back through onChange and could loop.
void PluginPane::setValue(const QString &id, const QJsonValue &v)
{
    QObject *w = valueWidget(id);
    if (!w)
        return;
    const QString text = paneValueText(v);
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->property("pluginImage").toBool())
            setImage(label, v);
        else
            label->setText(text);
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->setText(text);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
        const QSignalBlocker block(plain);
        plain->setPlainText(text);
    } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(w)) {
        const QSignalBlocker block(spin);
        // Anything but a number counts as 0, which the spin box then clamps to its range.
        spin->setValue(v.isDouble() ? v.toDouble() : 0);
    } else if (auto *check = qobject_cast<QCheckBox *>(w)) {
        const QSignalBlocker block(check);
        check->setChecked(v.isBool() && v.toBool());
    } else if (auto *box = qobject_cast<QComboBox *>(w)) {
        const QSignalBlocker block(box);
        const int index = box->findData(paneItemText(v), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A value that is not among the options leaves the current choice as it is.
        if (index >= 0)
            box->setCurrentIndex(index);
    } else if (auto *button = qobject_cast<QPushButton *>(w)) {
        button->setText(text);
    } else if (auto *list = qobject_cast<QListWidget *>(w)) {
        const QSignalBlocker block(list);
        fillList(list, v);
    } else if (auto *bar = qobject_cast<QProgressBar *>(w)) {
        bar->setValue(static_cast<int>(progressValue(v)));
    }
}

// Reads the current value in the type that fits the row. Buttons and unknown ids give null, and so
// does a list without a current item, while a select box without options gives an empty string. An
// image row returns its label's text, which is empty while a picture is shown.
QJsonValue PluginPane::value(const QString &id) const
{
    QObject *w = valueWidget(id);
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        return plain->toPlainText();
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(w))
        return spin->value();
    if (auto *check = qobject_cast<QCheckBox *>(w))
        return check->isChecked();
    if (auto *box = qobject_cast<QComboBox *>(w))
        return box->count() ? box->currentData().toString() : QString();
    if (auto *list = qobject_cast<QListWidget *>(w)) {
        QListWidgetItem *item = list->currentItem();
        return item ? parseCompact(item->data(Qt::UserRole).toByteArray()) : QJsonValue();
    }
    if (auto *bar = qobject_cast<QProgressBar *>(w))
        return bar->value() / 1000.0;
    return QJsonValue();
}

// "enabled" acts on the value widget alone and leaves the caption as it is. Every other flag name
// shows or hides the whole row, caption included.
void PluginPane::setFlag(const QString &id, const QString &flag, bool on)
{
    if (flag == QLatin1String("enabled")) {
        if (auto *w = qobject_cast<QWidget *>(valueWidget(id)))
            w->setEnabled(on);
        return;
    }
    auto it = m_rows.find(id);
    if (it != m_rows.end() && it->second)
        it->second->setVisible(on);
}

// Forgets the ids first, so they stop resolving at once although the widgets live until the event
// loop deletes them. That delay matters when a plugin clears the pane from a callback of one of
// its rows.
void PluginPane::clearRows()
{
    m_rows.clear();
    m_values.clear();
    if (!m_host || !m_layout)
        return;
    // Walks the layout and not the maps, because headings and other rows without an id are in
    // neither map. The one item left is the stretch.
    while (m_layout->count() > 1) {
        QLayoutItem *item = m_layout->takeAt(0);
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// Fills only hooks that are still empty, so a host can put its own in before calling this.
void addPluginUiHooks(vesk::plugins::PluginHostHooks &hooks)
{
    if (!hooks.makePluginPane) {
        hooks.makePluginPane = [](QObject *owner, QWidget *host, const QString &title, const QString &icon,
                                  vesk::plugins::PluginPaneApi::Dispatch dispatch) -> vesk::plugins::PluginPaneApi * {
            // The folder is used to find a button's icon. An owner that is not a PluginRuntime
            // gives an empty one.
            auto *runtime = qobject_cast<vesk::plugins::PluginRuntime *>(owner);
            return new PluginPane(owner, host, title, icon, std::move(dispatch), runtime ? runtime->folder() : QString());
        };
    }
    // Copies the window hook as it is now, so it must be set before this call. The function itself
    // is called for each dialog, which then gets the window current at that time.
    const auto parentWidget = [window = hooks.window]() -> QWidget * { return window ? window() : nullptr; };
    if (!hooks.openFileDialog) {
        hooks.openFileDialog = [parentWidget](const QString &title, const QString &filter) -> std::optional<QString> {
            const QString path = QFileDialog::getOpenFileName(parentWidget(), title, QString(), filter);
            // Qt reports a cancelled dialog as an empty path; the hook's callers get nullopt
            // instead.
            return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        };
    }
    if (!hooks.saveFileDialog) {
        hooks.saveFileDialog = [parentWidget](const QString &title, const QString &name,
                                              const QString &filter) -> std::optional<QString> {
            const QString path = QFileDialog::getSaveFileName(parentWidget(), title, name, filter);
            return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        };
    }
}

} // namespace vesk::plugins::ui
