// Bluetooth Low Energy channels of plugins: on a computer without an
// adapter (as these test machines are) every Bluetooth request gives the
// message for a missing radio; with an adapter reported (the probe stands
// in for one) Bluetooth is offered, scans need the "devices" permission, and
// requests that name no device are refused before any radio is used. The
// probe of the real computer is checked to answer at once.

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
  explicit AdapterProbe(bool present) {
    setBluetoothAdapterProbe([present] { return present; });
  }
  ~AdapterProbe() { setBluetoothAdapterProbe({}); }
};

QStringList resultTexts(const TestPlugin& p) {
  QStringList texts;
  for (const QJsonValue& v : p.results())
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

}  // namespace

TEST(BleDevices, WithoutAnAdapterEveryBluetoothRequestGivesTheMissingRadioMessage) {
  AdapterProbe none(false);
  const struct {
    const char* name;
    std::set<int> permissions;
  } cases[] = {{"with devices", {PermissionDevices}}, {"without devices", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPlugin p(c.permissions);
    ASSERT_TRUE(p.start(kScript)) << p.runtime->lastError().toStdString();
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 5; }, 10000)) << p.log().join("\n").toStdString();
    const QStringList texts = resultTexts(p);
    EXPECT_EQ(texts[0], R"(["serial","tcp"])");
    if (c.permissions.count(PermissionDevices)) {
      EXPECT_EQ(texts[1], QStringLiteral("\"E:%1\"").arg(kMissing));
      EXPECT_EQ(texts[2], QStringLiteral("\"E:%1\"").arg(kMissing));
    } else {
      EXPECT_TRUE(texts[1].contains("devices")) << texts[1].toStdString() << ": the permission is checked first";
    }
    EXPECT_TRUE(texts.contains(QStringLiteral(R"(["scan","%1"])").arg(kMissing))) << texts.join('\n').toStdString();
    EXPECT_EQ(p.runtime->openDeviceCount(), 0);
  }
}

TEST(BleDevices, WithAnAdapterBluetoothIsOfferedAndBadRequestsAreRefusedFirst) {
  AdapterProbe present(true);
  TestPlugin refused;
  ASSERT_TRUE(refused.start(kResultPrelude + R"(
    export function activate(vesk) {
      R(vesk.device.kinds());
      vesk.device.bleScan().catch((e) => R(['scan', e.message]));
    }
  )"));
  ASSERT_TRUE(waitFor([&] { return refused.results().size() >= 2; }, 10000)) << refused.log().join("\n").toStdString();
  QStringList texts = resultTexts(refused);
  EXPECT_EQ(texts[0], R"(["serial","tcp","ble"])");
  EXPECT_TRUE(texts[1].startsWith(R"(["scan",)") && texts[1].contains("devices")) << texts[1].toStdString();

  TestPlugin p({PermissionDevices});
  ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      E(() => vesk.device.open({kind: 'ble'}));
      E(() => vesk.device.open({kind: 'ble', id: 'not an address'}));
      E(() => vesk.device.open({kind: 'ble', id: 'AA:BB:CC:DD:EE:FF', service: 'not a uuid'}));
    }
  )"));
  ASSERT_TRUE(waitFor([&] { return p.results().size() >= 3; }, 10000)) << p.log().join("\n").toStdString();
  texts = resultTexts(p);
  EXPECT_EQ(texts, (QStringList{R"x("E:device.open needs the Bluetooth device's address, from device.bleScan()")x",
                                R"x("E:device.open needs the Bluetooth device's address, from device.bleScan()")x",
                                R"("E:device.open: not a uuid is not a Bluetooth service id")"}));
  EXPECT_EQ(p.runtime->openDeviceCount(), 0);
}

TEST(BleDevices, TheComputersAdapterCheckAnswersAtOnce) {
  QElapsedTimer timer;
  timer.start();
  const bool present = bluetoothAdapterPresent();
  EXPECT_LT(timer.elapsed(), 5000) << "present: " << present;
}
