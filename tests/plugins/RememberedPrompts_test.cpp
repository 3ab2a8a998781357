// Answers to a plugin's prompts remembered between runs, sealed and
// forgotten with the plugin.
#include "tests/plugins/PluginRuntimeFixture.h"
#include "plugins/RememberedPrompts.h"
#include "base/secrets/SecretStore.h"

#include <QSettings>

#include <optional>

using namespace vesk::plugins;

namespace {

// One prompt asked by a fresh runtime of the test plugin, as a plugin that
// is started anew (or an application started again) would ask it.
struct PromptRound {
    QString offered;   // the value the dialog showed
    QJsonValue result; // what the script received
};

PromptRound askOnce(const QString &title, const QString &text, const std::optional<QString> &value,
                    const std::optional<QString> &answer, bool stopWhileOpen = false)
{
    QJsonArray call{title, text};
    if (value)
        call.append(*value);
    Plugin p("export async function activate(vesk) {\n"
             "  const a = await vesk.ui.prompt(..." +
             QJsonDocument(call).toJson(QJsonDocument::Compact) +
             ");\n"
             "  console.log('got', JSON.stringify(a));\n"
             "}\n");
    PromptRound round;
    bool asked = false;
    p.hooks.askText = [&](const QString &, const QString &, const QString &shown) -> std::optional<QString> {
        asked = true;
        round.offered = shown;
        if (stopWhileOpen)
            p.runtime->stop();
        return answer;
    };
    EXPECT_TRUE(p.runtime->start()) << p.runtime->lastError().toStdString();
    if (stopWhileOpen) {
        EXPECT_TRUE(waitFor([&] { return asked; }));
        return round;
    }
    EXPECT_TRUE(waitFor([&] { return !p.log().filter("INFO got ").isEmpty(); })) << p.log().join("\n").toStdString();
    const QStringList got = p.log().filter("INFO got ");
    if (!got.isEmpty())
        round.result = QJsonDocument::fromJson("[" + got.first().mid(9).toUtf8() + "]").array().at(0);
    return round;
}

void useFreshSettings()
{
    QCoreApplication::setOrganizationName("QUORVALE");
    QCoreApplication::setApplicationName("VESKGIS");
    QSettings s;
    s.clear();
    s.sync();
}

QByteArray settingsBytes()
{
    QSettings s;
    s.sync();
    QFile f(s.fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList secretKeys()
{
    QSettings s;
    s.beginGroup("secrets");
    return s.childKeys();
}

} // namespace

TEST(RememberedPrompts, AnswersAreOfferedAgainForTheSamePromptOnly)
{
    useFreshSettings();
    // The name is the plugin id and the SHA-1 of "title\ntext".
    EXPECT_EQ(vesk::plugins::promptAnswerName("com.example.test", "Name", "Your name"),
              "pluginPrompts/com.example.test/bc3c17ef998515105cca91f1ec9f85e608438bd5");
    EXPECT_EQ(vesk::plugins::promptAnswerName("com.example.test", QString::fromUtf8("Zähler"), ""),
              "pluginPrompts/com.example.test/37be1ba1f6e171c341d9518ed783f160b020dabc");

    const std::optional<QString> none;
    const QJsonValue null(QJsonValue::Null);
    struct Case {
        QString title, text;
        std::optional<QString> value, answer;
        QString offered;
        QJsonValue result;
    } cases[] = {
        {"Server", "Address", none, QString("10.0.0.5"), "", QString("10.0.0.5")},
        {"Server", "Address", none, QString("10.0.0.6 "), "10.0.0.5", QString("10.0.0.6 ")},
        // Kept as typed, trailing space included.
        {"Server", "Address", QString(""), QString("10.0.0.6 "), "10.0.0.6 ", QString("10.0.0.6 ")},
        // Another text, or a title that differs in case, is another prompt.
        {"Server", "Port", none, none, "", null},
        {"server", "Address", none, QString("   "), "", QString("   ")},
        // An answer of spaces only is returned but not remembered.
        {"server", "Address", none, none, "", null},
        // A value passed by the plugin wins; cancelling keeps the old answer.
        {"Server", "Address", QString("typed"), none, "typed", null},
        {"Server", "Address", none, QString("10.0.0.7"), "10.0.0.6 ", QString("10.0.0.7")},
    };
    int i = 0;
    for (const Case &c : cases) {
        const PromptRound r = askOnce(c.title, c.text, c.value, c.answer);
        EXPECT_EQ(r.offered, c.offered) << "case " << i;
        EXPECT_EQ(r.result, c.result) << "case " << i;
        ++i;
    }

    // An answer given after the plugin stopped is still remembered.
    askOnce("Late", "Question", none, QString("late answer"), true);
    EXPECT_EQ(askOnce("Late", "Question", none, none).offered, "late answer");

    // The settings hold only sealed values under hashed keys.
    const QByteArray file = settingsBytes();
    ASSERT_FALSE(file.isEmpty());
    for (const char *plain : {"10.0.0.", "late answer", "pluginPrompt", "Address", "com.example.test"})
        EXPECT_FALSE(file.contains(plain)) << plain << "\n" << file.toStdString();
    EXPECT_FALSE(secretKeys().isEmpty());
}

TEST(RememberedPrompts, RemovingAPluginForgetsOnlyItsAnswers)
{
    useFreshSettings();
    askOnce("Server", "Address", std::nullopt, QString("10.0.0.5"));
    askOnce("Server", "Port", std::nullopt, QString("8089"));
    ASSERT_TRUE(vesk::plugins::rememberPromptAnswer("org.example.other", "Server", "Address", "other answer"));
    EXPECT_EQ(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Port"), QString("8089"));

    vesk::plugins::forgetRememberedPrompts("com.example.test");
    EXPECT_FALSE(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Address").has_value());
    EXPECT_FALSE(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Port").has_value());
    EXPECT_EQ(askOnce("Server", "Address", std::nullopt, std::nullopt).offered, "");
    EXPECT_EQ(vesk::plugins::rememberedPromptAnswer("org.example.other", "Server", "Address"), QString("other answer"));
    // What is left is the other plugin's answer and its list of prompts.
    EXPECT_EQ(secretKeys().size(), 2);

    vesk::plugins::forgetRememberedPrompts("org.example.other");
    EXPECT_TRUE(secretKeys().isEmpty());
    vesk::plugins::forgetRememberedPrompts("never.installed"); // nothing to forget: no harm
}

TEST(RememberedPrompts, ADamagedSealedAnswerIsNotRemembered)
{
    useFreshSettings();
    const QString key = vesk::base::secrets::secretKey(vesk::plugins::promptAnswerName("com.example.test", "Server", "Address"));
    struct Case {
        const char *name;
        std::function<QString(QString)> damage;
    } cases[] = {
        {"last character changed",
         [](QString s) {
             s.back() = s.back() == 'A' ? 'B' : 'A';
             return s;
         }},
        {"first character changed",
         [](QString s) {
             s.front() = s.front() == 'A' ? 'B' : 'A';
             return s;
         }},
        {"cut in half", [](QString s) { return s.left(s.size() / 2); }},
        {"empty", [](QString) { return QString(); }},
        {"not sealed at all", [](QString) { return QString("10.0.0.5"); }},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(vesk::plugins::rememberPromptAnswer("com.example.test", "Server", "Address", "10.0.0.5"));
        {
            QSettings s;
            const QString sealed = s.value(key).toString();
            ASSERT_FALSE(sealed.isEmpty()) << c.name;
            s.setValue(key, c.damage(sealed));
        }
        EXPECT_FALSE(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Address").has_value()) << c.name;
        const PromptRound r = askOnce("Server", "Address", std::nullopt, QString("10.0.0.9"));
        EXPECT_EQ(r.offered, "") << c.name;
        // A new answer replaces the damaged one.
        EXPECT_EQ(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Address"), QString("10.0.0.9")) << c.name;
    }
}
