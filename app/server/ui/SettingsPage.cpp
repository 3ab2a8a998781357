// The server's settings as a tree of typed editors, saved as the nested
// object of what the administrator changed; the whole document as JSON; a
// server restart.
//
// An editor counts as changed only when its text or state differs from the
// one it was given, so what the display rounds or rewrites (0.125 shown as
// 0.13, true in a list shown as "Yes") never goes back to the server. A
// number field or a piece of a number list that is no number stops the
// whole save and names the setting. Keys containing "." are written back
// under their own names: each editor keeps the keys of its path apart.
#include "app/server/ui/ServerPageFactories.h"

#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/SettingsKeyEditor.h"

#include <QCheckBox>
#include <QDoubleValidator>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace vesk::app::server::ui {
namespace {

// These roles sit on column 0 of a row. Section rows carry none of them, so an empty path is how
// editComplex tells a heading from a setting.
constexpr int kPathRole = Qt::UserRole;
constexpr int kComplexRole = Qt::UserRole + 1;
constexpr int kKeysRole = Qt::UserRole + 2;

const QString kAfterRestart = QStringLiteral("Ports and listeners change after a restart.");

// One inline editor.
struct SettingsLeaf {
    // For words only: the tooltip, the filter, dialog titles and status messages. It cannot be
    // split back, since {"a.b": {"c": 1}} and {"a": {"b.c": 1}} both give "a.b.c"; anything that
    // writes has to use `keys`.
    QString path;     // the keys joined with "."
    QStringList keys; // the keys themselves, from the top of the document
    // What the document held when the row was built. save() compares against it, so it stays as it
    // is until the next rebuild, and its type picks the wording of a refusal.
    QJsonValue loaded;
    // The editor's value; nothing when a number field or a number list holds
    // something that is no number.
    std::function<std::optional<QJsonValue>()> read;
    bool numeric = false; // a number or a number list, for the refusal's words
};

// Plain code unit order puts capitals first: "Zone" comes before "alpha". rebuild and addBranch
// both go through here, so every level of the tree is ordered alike.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end()); // by UTF-16 code unit
    return keys;
}

// A number from the editor's text, or nothing for no number or one that is
// not finite (JSON has no place for it).
std::optional<double> numberFrom(const QString &text)
{
    // The C locale keeps "." as the decimal point whatever language the system runs in. List
    // fields have no validator, so for their pieces this is the only check; a text such as "inf"
    // parses as a double and is turned away by the finite test.
    bool ok = false;
    const double x = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(x))
        return std::nullopt;
    return x;
}

// The bound is 2^53, up to which every whole number has a double of its own. It also keeps the
// cast to qint64 in addLeaf within range: 1e300 has no fraction, yet fails here and is never cast.
bool isWhole(double x) { return std::trunc(x) == x && std::fabs(x) <= 9007199254740992.0; }

// An empty array passes, as there is no element to object to, and so gets a text field rather than
// a double-click row.
bool isSimpleList(const QJsonArray &array)
{
    return std::none_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject() || v.isArray(); });
}

// Stores `value` at body[keys[0]]…[keys[n]], keeping what earlier changes
// put on the way.
void storeAt(QJsonObject &object, const QStringList &keys, qsizetype index, const QJsonValue &value)
{
    // `index` must be below keys.size(), so `keys` may not be empty.
    const QString &key = keys[index];
    if (index + 1 == keys.size()) {
        object.insert(key, value);
        return;
    }
    // toObject() hands out a copy, and an empty object when the key is missing, so the changed
    // copy has to be inserted again after the recursion. Storing a.b = 1 and then a.c = 2 first
    // reads {"b": 1} back and ends as {"a": {"b": 1, "c": 2}}; starting from a fresh object would
    // lose b.
    QJsonObject inner = object.value(key).toObject();
    storeAt(inner, keys, index + 1, value);
    object.insert(key, inner);
}

// refresh() fetches the document into `loaded`, rebuild() turns it into rows and `leaves`, and
// save() asks each leaf for its value and sends the differences. The leaves' readers hold plain
// pointers to editors that belong to the tree, so the tree and `leaves` must be emptied together.
class SettingsPage : public ServerPage {
public:
    SettingsPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("Every setting in the server's config.json. Change values and save; "
                                    "ports and listeners take effect after a restart."))
    {
        addRefreshButton();
        saveButton = addButton(QStringLiteral("Save changes"), QStringLiteral("save"), [this] { save(); });
        saveButton->setProperty("role", QStringLiteral("primary"));
        addButton(QStringLiteral("config.json"), QStringLiteral("data_table"), [this] { raw(); });
        addButton(QStringLiteral("Restart server"), QStringLiteral("restart_alt"), [this] { restart(); });

        filterBox = new QLineEdit;
        filterBox->setPlaceholderText(QStringLiteral("Find a setting"));
        filterBox->setClearButtonEnabled(true);
        content->addWidget(filterBox);
        tree = new QTreeWidget;
        tree->setColumnCount(2);
        tree->setHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Value")});
        tree->setColumnWidth(0, 230);
        tree->setRootIsDecorated(true);
        content->addWidget(tree, 1);

        connect(filterBox, &QLineEdit::textChanged, this, [this] { applyFilter(); });
        // The column is ignored, so a double-click on the name works as well as one on the value.
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) { editComplex(item); });
    }

    // A failed fetch leaves the old rows and whatever was typed into them. A successful one
    // replaces every editor, and with them the changes not yet saved.
    void refresh() override
    {
        call(QStringLiteral("GET"), QStringLiteral("/api/settings"), QJsonValue(QJsonValue::Null),
             [this](const ServerReply &reply) {
                 if (!reply.ok())
                     return;
                 loaded = reply.json.object();
                 rebuild();
             });
    }

private:
    void rebuild()
    {
        // From here until `leaves` is cleared the readers point at editors the tree has given up,
        // so nothing that could reach save() may come between these two calls.
        tree->clear();
        leaves.clear();
        auto *general = new QTreeWidgetItem(QStringList{QStringLiteral("General")});
        tree->addTopLevelItem(general);
        // Plain values at the top level gather under General, objects get a heading of their own.
        // {"name": "x", "tls": {"port": 8443}} gives the row "name" under General and a section
        // holding the row with path "tls.port".
        for (const QString &key : sortedKeys(loaded)) {
            const QJsonValue value = loaded.value(key);
            if (value.isObject()) {
                auto *section = new QTreeWidgetItem(QStringList{humanizeKey(key)});
                tree->addTopLevelItem(section);
                addBranch(section, {key}, value.toObject());
            } else {
                addLeaf(general, {key}, key, value);
            }
        }
        // The editors go in once every row is there: placing one while rows
        // are still being added lays the whole tree out again each time.
        for (const auto &[item, editor] : pendingEditors)
            tree->setItemWidget(item, 1, editor);
        // The tree owns the editors now. Pairs left in here would be placed again on the next
        // rebuild, by which time their items are deleted.
        pendingEditors.clear();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = tree->topLevelItem(i);
            QFont font = item->font(0);
            font.setWeight(QFont::Bold);
            item->setFont(0, font);
        }
        // The other sections start closed, unless the filter below opens them.
        general->setExpanded(true);
        // New rows start out visible, so a search text still standing in the box has to be applied
        // again.
        applyFilter();
    }

    void addBranch(QTreeWidgetItem *parent, const QStringList &prefix, const QJsonObject &object)
    {
        for (const QString &key : sortedKeys(object)) {
            const QJsonValue value = object.value(key);
            // A new list for each key, so that siblings do not see each other's names.
            const QStringList keys = prefix + QStringList{key};
            // An empty object would make a heading with nothing under it to click. As a leaf it
            // shows "0 entries" and can be opened for editing.
            if (value.isObject() && !value.toObject().isEmpty()) {
                auto *section = new QTreeWidgetItem(QStringList{humanizeKey(key)});
                parent->addChild(section);
                addBranch(section, keys, value.toObject());
            } else {
                addLeaf(parent, keys, key, value);
            }
        }
    }

    // Ends in one of three ways: a row that opens the JSON dialog, a check box, or a line edit.
    // The last two also add an entry to `leaves`, which is what makes a row part of save().
    void addLeaf(QTreeWidgetItem *parent, const QStringList &keys, const QString &key, const QJsonValue &value)
    {
        const QString path = keys.join(QLatin1Char('.'));
        auto *item = new QTreeWidgetItem(QStringList{humanizeKey(key)});
        item->setToolTip(0, path);
        item->setData(0, kPathRole, path);
        item->setData(0, kKeysRole, keys);
        parent->addChild(item);

        const bool complexArray = value.isArray() && !isSimpleList(value.toArray());
        if (complexArray || value.isObject()) {
            const qsizetype count = value.isArray() ? value.toArray().size() : value.toObject().size();
            const QString counted = count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count);
            item->setText(1, counted + QStringLiteral(" \u00b7 double-click to edit"));
            // The row is done here and gets no leaf: its edits go through editSettingsKey, which
            // sends them by itself.
            item->setData(0, kComplexRole, true);
            return;
        }

        // The reader is still empty here. Both branches below have to fill it, because save()
        // calls it without asking.
        SettingsLeaf leaf{path, keys, value, {}, false};
        if (value.isBool()) {
            auto *box = new QCheckBox;
            box->setChecked(value.toBool());
            pendingEditors.emplace_back(item, box);
            leaf.read = [box] { return std::optional<QJsonValue>(box->isChecked()); };
        } else {
            auto *edit = new QLineEdit;
            if (value.isDouble()) {
                edit->setText(jsonText(value));
                // Speaks the C locale to agree with numberFrom. It lets unfinished texts such as
                // "-" or an empty field stand while typing, so numberFrom still has to judge the
                // text at save time.
                auto *validator = new QDoubleValidator(edit);
                validator->setLocale(QLocale::c());
                edit->setValidator(validator);
            } else if (value.isArray()) {
                QStringList pieces;
                for (const QJsonValue &element : value.toArray())
                    pieces.append(jsonText(element));
                edit->setText(pieces.join(QStringLiteral(", ")));
                edit->setToolTip(QStringLiteral("Comma separated"));
            } else {
                // A string, or null, which opens as an empty text.
                edit->setText(value.toString());
            }
            // A text longer than a line edit holds is shown cut; it can only
            // be edited whole, in config.json.
            if (value.isString() && value.toString().size() > edit->maxLength())
                edit->setReadOnly(true);
            pendingEditors.emplace_back(item, edit);
            // Taken from the widget after setText, not from the value, so that a text the line
            // edit cut to its maximum length still counts as untouched.
            const QString shown = edit->text();
            // The first element decides for the whole list. An empty list has none to go by and is
            // read as text.
            const bool numericList = value.isArray() && !value.toArray().isEmpty() && value.toArray().first().isDouble();
            leaf.numeric = value.isDouble() || numericList;
            // `value` and `shown` are copies, so the reader does not depend on `loaded`, which a
            // later fetch replaces.
            leaf.read = [edit, shown, value, numericList]() -> std::optional<QJsonValue> {
                const QString text = edit->text();
                if (text == shown)
                    return value; // untouched: not what the display made of it
                if (value.isDouble()) {
                    const std::optional<double> x = numberFrom(text);
                    if (!x)
                        return std::nullopt;
                    // A whole setting stays an integer when the new number is whole too: 8087
                    // edited to "8090" goes out as the integer 8090, while "0.5" takes the line
                    // below.
                    if (isWhole(value.toDouble()) && isWhole(*x))
                        return QJsonValue(qint64(*x));
                    return QJsonValue(*x);
                }
                if (value.isArray()) {
                    QJsonArray out;
                    // Empty pieces are dropped, so a trailing comma does no harm: "a, b," gives
                    // two entries. A field that was cleared gives an empty list.
                    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                        if (numericList) {
                            const std::optional<double> x = numberFrom(piece);
                            if (!x)
                                return std::nullopt;
                            out.append(*x);
                        } else if (const QString t = piece.trimmed(); !t.isEmpty()) {
                            out.append(t);
                        }
                    }
                    return QJsonValue(out);
                }
                return QJsonValue(text);
            };
        }
        leaves.push_back(std::move(leaf));
    }

    // Whether the item or any of its children is shown; hides the rest.
    bool filterItem(QTreeWidgetItem *item, const QString &needle)
    {
        // The dotted path counts too, so "tls.port" finds a row whose label shows only its last
        // key. Section rows have no path and match by label.
        bool visible = needle.isEmpty() || item->text(0).contains(needle, Qt::CaseInsensitive) ||
                       item->data(0, kPathRole).toString().contains(needle, Qt::CaseInsensitive);
        // The call has to stand left of the "||". The other way round, a row that already matches
        // would skip its children and leave them hidden or shown as the previous search had them.
        for (int i = 0; i < item->childCount(); ++i)
            visible = filterItem(item->child(i), needle) || visible;
        item->setHidden(!visible);
        // Sections are only ever opened here; clearing the search leaves them open.
        if (visible && !needle.isEmpty())
            item->setExpanded(true);
        return visible;
    }

    void applyFilter()
    {
        const QString needle = filterBox->text().trimmed();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            filterItem(tree->topLevelItem(i), needle);
    }

    // Reads all editors before anything is sent, so a refusal at the last one still leaves the
    // server untouched.
    void save()
    {
        QJsonObject body;
        int count = 0;
        for (const SettingsLeaf &leaf : leaves) {
            const std::optional<QJsonValue> current = leaf.read();
            if (!current) {
                const QString what = leaf.loaded.isArray() ? QStringLiteral("\"%1\" takes numbers separated by commas")
                                                           : QStringLiteral("\"%1\" takes a number");
                setStatus(what.arg(leaf.path) + QStringLiteral("; nothing was saved."), true);
                return;
            }
            // Compares values, not texts: "8087.0" typed over 8087 is no change. Check boxes
            // depend on this too, as their reader reports the state whether it was touched or not.
            if (*current == leaf.loaded || (leaf.loaded.isNull() && current->toString().isEmpty()))
                continue;
            // Only the changed leaf and the objects above it go into the body: a new tls.port
            // gives {"tls": {"port": 8444}}. A list goes in whole.
            storeAt(body, leaf.keys, 0, *current);
            ++count;
        }
        if (count == 0) {
            setStatus(QStringLiteral("Nothing changed."), false);
            return;
        }
        call(QStringLiteral("PUT"), QStringLiteral("/api/settings"), body, [this, count](const ServerReply &reply) {
            if (!reply.ok())
                return;
            setStatus(QStringLiteral("Saved %1 changes. ").arg(count) + kAfterRestart, false);
            // Makes the saved values the ones to compare with. Without it the next save would send
            // the same changes again. After a failure the editors keep what was typed.
            refresh();
        });
    }

    void raw()
    {
        // A copy, because a fetch may replace `loaded` while the dialog is open, and the result
        // must be compared with what the dialog showed. Changes typed into the tree but not saved
        // are not part of it.
        const QJsonObject document = loaded;
        const std::optional<QJsonValue> edited =
            editJson(dialogs(), this, QStringLiteral("config.json"),
                     QStringLiteral("The whole of the server's config.json. Passwords show as ******** and stay "
                                    "as they are unless you replace them."),
                     document);
        // Also the way out when the page was deleted during the dialog, so no member may be
        // touched before this test.
        if (!edited)
            return;
        if (*edited == QJsonValue(document)) {
            setStatus(QStringLiteral("Nothing changed."), false);
            return;
        }
        call(QStringLiteral("PUT"), QStringLiteral("/api/settings"), *edited, [this](const ServerReply &reply) {
            if (!reply.ok())
                return;
            setStatus(QStringLiteral("Saved config.json."), false);
            refresh();
        });
    }

    void editComplex(QTreeWidgetItem *item)
    {
        const QString path = item->data(0, kPathRole).toString();
        if (path.isEmpty() || !item->data(0, kComplexRole).toBool())
            return;
        // The dialog works on whole top-level members: for a row "a.b" it opens all of "a", though
        // the title names the full path. The dotted path is only the fallback for a row without
        // keys.
        const QStringList keys = item->data(0, kKeysRole).toStringList();
        editSettingsKey(*this, keys.value(0, path), QStringLiteral("Edit %1").arg(path));
    }

    void restart()
    {
        confirmThenCall(QStringLiteral("Restart the server? Every device disconnects and reconnects within a minute."),
                        QStringLiteral("POST"), QStringLiteral("/api/restart"), [this](const ServerReply &reply) {
                            // No refresh() follows, since the server is about to go down.
                            if (reply.ok())
                                setStatus(QStringLiteral("The server is restarting."), false);
                        });
    }

    // The document as last fetched. Edits in the tree and in the dialogs do not change it; it
    // moves on only when a fetch succeeds.
    QJsonObject loaded;
    std::vector<SettingsLeaf> leaves;
    // Filled by addLeaf and emptied by rebuild, so it holds something only while a rebuild runs.
    std::vector<std::pair<QTreeWidgetItem *, QWidget *>> pendingEditors;
    QLineEdit *filterBox = nullptr;
    QTreeWidget *tree = nullptr;
    QPushButton *saveButton = nullptr;
};

} // namespace

// The page comes back without a parent; the caller has to take it over.
ServerPage *makeSettingsPage(ServerSession *session, const ServerHooks &hooks)
{
    return new SettingsPage(session, hooks.dialogs);
}

} // namespace vesk::app::server::ui
