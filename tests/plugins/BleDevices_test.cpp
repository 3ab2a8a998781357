// Bluetooth requests of plugins: whether the computer has an adapter or not
// (the probe stands in for one), "ble" is not among the device kinds and
// every Bluetooth request is refused with its sentence; opening checks the
// "devices" permission first. The probe of the real computer is checked to
// answer at once.

#include "PluginTestTools.h"
#include "plugins/api/BleChannel.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace vesk::plugins;
using namespace vesk::app::test;

namespace {

const char kMissing[] =
    "Bluetooth radios cannot be reached from this computer yet. Connect the radio by USB or over the network.";

struct AdapterProbe {
    explicit AdapterProbe(bool present)
    {
        setBluetoothAdapterProbe([present] { return present; });
    }
    ~AdapterProbe() { setBluetoothAdapterProbe({}); }
};

QStringList resultTexts(const TestPlugin &p)
{
    QStringList texts;
    for (const QJsonValue &v : p.results())
        texts << QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    return texts;
}

const QByteArray kScript = kResultPrelude + R"(
  export function activate(vesk) {
    R(vesk.device.kinds());
    E(() => vesk.device.open({kind: 'ble', id: 'AA:BB:CC:DD:EE:FF'}));
    E(() => vesk.device.open({kind: 'ble'}));
    E(() => vesk.device.open({kind: 'ble', id: 'AA:BB:CC:DD:EE:FF', service: 'not a uuid'}));
    vesk.device.bleScan({timeout: 200}).then((d) => R(['scan', d])).catch((e) => R(['scan', e.message]));
  }
)";

} // namespace

TEST(BleDevices, EveryBluetoothRequestIsRefusedWithOrWithoutAnAdapter)
{
    const struct {
        const char *name;
        bool adapter;
        std::set<int> permissions;
    } cases[] = {{"no adapter, with devices", false, {PermissionDevices}},
                 {"adapter, with devices", true, {PermissionDevices}},
                 {"no adapter, without devices", false, {}},
                 {"adapter, without devices", true, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AdapterProbe probe(c.adapter);
        TestPlugin p(c.permissions);
        ASSERT_TRUE(p.start(kScript)) << p.runtime->lastError().toStdString();
        ASSERT_TRUE(waitFor([&] { return p.results().size() >= 5; }, 10000)) << p.log().join("\n").toStdString();
        const QStringList texts = resultTexts(p);
        EXPECT_EQ(texts[0], R"(["serial","tcp"])");
        for (int i = 1; i <= 3; ++i) {
            if (c.permissions.count(PermissionDevices))
                EXPECT_EQ(texts[i], QStringLiteral("\"E:%1\"").arg(kMissing));
            else
                EXPECT_TRUE(texts[i].contains("devices")) << texts[i].toStdString() << ": the permission is checked first";
        }
        // A scan needs no permission and is refused alike.
        EXPECT_EQ(texts[4], QStringLiteral(R"(["scan","%1"])").arg(kMissing));
        EXPECT_EQ(p.runtime->openDeviceCount(), 0);
    }
}

TEST(BleDevices, TheComputersAdapterCheckAnswersAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    const bool present = bluetoothAdapterPresent();
    EXPECT_LT(timer.elapsed(), 5000) << "present: " << present;
}
