// Modems and radios from small fixtures: a sysfs tree, the USB device
// listing, the modem database and iw's channel lines.
#include "portal/device_radios.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recording_env.h"
#include "temp_dir.h"

namespace {

// Feeds fake command output and a temporary sysfs tree to modem_devices_json, modem_data_json,
// radio_channels_json and rndis_interface_name, and checks the JSON or name each builds. The fake
// environment is scripted by command text, so the strings here must equal what the code runs
// character for character, spacing included. The cases cover grouping serial ports under their USB
// device, joining the USB listing with a modem database, the log level when that database is
// missing or unreadable, and pairing radios with their configured channel by index.
constexpr const char* CHAR_DEVICES =
    "ls -l /sys/dev/char | grep \"ttyUSB*\\|cdc-wdm*\\|ttyACM*\\|ttyHS*\"";
// Without debugfs the listing is empty, and cat's complaint not shown.
constexpr const char* USB_DEVICES =
    "cat /sys/kernel/debug/usb/devices 2>/dev/null | grep -E \"^([PI]:.*|)$\"";
// The double space before awk is part of the command text the code runs and must stay for the
// script to match.
constexpr const char* PHYS = "ls -l /sys/class/ieee80211 |  awk '{print $9}' | grep -o 'phy.*'";

// The pipeline's output lines have the form frequency, asterisk, channel, as in the fixtures'
// "2412*1".
std::string iw(const std::string& phy) {
    return "iw phy " + phy +
           " info | grep -v 'radar detection' | grep -E 'MHz' | grep -E '[*]' | grep -E 'dBm' | "
           "awk -F[][] '{print $1 $2}' | awk '{print $2 $1 $4}'";
}

// usb_device and link build the two halves the code joins: ids in a device directory under the
// temporary /sys, and ls -l lines pointing into that directory.
class DeviceRadiosTest : public ::testing::Test {
  protected:
    // A USB device directory with its ids, under the fixture's /sys.
    void usb_device(const std::string& dir, const std::string& vendor, const std::string& product) {
        // The device directory must exist before its id files can be written.
        std::filesystem::create_directories(sys.file("sys/devices/" + dir));
        sys.write("sys/devices/" + dir + "/idVendor", vendor + "\n");
        sys.write("sys/devices/" + dir + "/idProduct", product + "\n");
    }
    // The target is relative to /sys/dev/char, so ../../devices/ leads into the fixture's
    // sys/devices tree.
    static std::string link(const std::string& name, const std::string& target) {
        return "lrwxrwxrwx 1 root root 0 Jan  1 00:00 " + name + " -> ../../devices/" + target +
               "\n";
    }
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir sys;
};

// The ports end up grouped by the device directory in each link target, 1-1 or 1-2, with ids read
// from that directory; the line that is not a link adds nothing.
TEST_F(DeviceRadiosTest, ModemPortsGroupedByDevice) {
    usb_device("platform/ehci/usb1/1-1", "12d1", "1506");
    usb_device("platform/ehci/usb1/1-2", "2c7c", "0125");
    fake.script_output(CHAR_DEVICES,
                       link("188:0", "platform/ehci/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0") +
                           link("188:1", "platform/ehci/usb1/1-1/1-1:1.2/ttyUSB1/tty/ttyUSB1") +
                           link("180:0", "platform/ehci/usb1/1-2/1-2:1.4/usbmisc/cdc-wdm0") +
                           "crw-r--r-- not a link\n");
    EXPECT_EQ(
        "{\"devices\":[{\"manufct_id\":\"12d1\",\"product_id\":\"1506\",\"ports\":[\"/dev/"
        "ttyUSB0\","
        "\"/dev/ttyUSB1\"]},{\"manufct_id\":\"2c7c\",\"product_id\":\"0125\",\"ports\":[\"/dev/"
        "cdc-wdm0\"]}]}",
        modem_devices_json(sys.file("")));
}

// An empty listing and commands scripted with another result both give each function's empty JSON
// array.
TEST_F(DeviceRadiosTest, EmptyAndFailedListings) {
    fake.script_output(CHAR_DEVICES, "");
    EXPECT_EQ("{\"devices\":[]}", modem_devices_json(sys.file("")));
    fake.script(CHAR_DEVICES, ScriptedResult{0, "", false, true});
    fake.script(USB_DEVICES, ScriptedResult{0, "", false, true});
    fake.script(PHYS, ScriptedResult{0, "", false, true});
    EXPECT_EQ("{\"devices\":[]}", modem_devices_json(sys.file("")));
    EXPECT_EQ("{\"modems\":[]}", modem_data_json(sys.file("modem_db")));
    EXPECT_EQ("{\"wifi_devices\":[]}", radio_channels_json());
}

// Only interface lines marked with an asterisk add drivers, so cdc_ether is missing from the first
// device. Product 125 matches the database's 0125, the broken line is skipped, the aaaa line
// shares product 1506 and its model is joined to the first, a blank protocol becomes Unknown, and
// the quote in a name is escaped.
TEST_F(DeviceRadiosTest, ModemDataNamesModemDevicesFromTheDatabase) {
    fake.script_output(USB_DEVICES,
                       "P:  Vendor=12d1 ProdID=1506 Rev= 1.02\n"
                       "I:* If#= 0 Alt= 0 #EPs= 3 Cls=ff(vend.) Sub=02 Prot=01 Driver=option\n"
                       "I:* If#= 1 Alt= 0 #EPs= 2 Cls=ff(vend.) Sub=02 Prot=16 Driver=qmi_wwan\n"
                       "I:  If#= 2 Alt= 0 #EPs= 2 Cls=ff(vend.) Sub=02 Prot=16 Driver=cdc_ether\n"
                       "\n"
                       "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
                       "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
                       "P:  Vendor=2c7c ProdID=125 Rev= 3.18\n"
                       "I:* If#= 4 Alt= 0 #EPs= 3 Cls=ff(vend.) Sub=ff Prot=ff Driver=qmi_wwan\n"
                       "P:  Vendor=1199 ProdID=68a3 Rev= 0.06\n"
                       "I:* If#= 0 Alt= 0 #EPs= 2 Cls=ff(vend.) Sub=ff Prot=ff Driver=sierra\"x\n");
    sys.write("modem_db",
              "Huawei,E3372,12d1,1506,ncm\n"
              "broken line\n"
              "Other,E3372h,aaaa,1506,qmi\n"
              "Quec\"tel,EC25,2c7c,0125, \n");
    EXPECT_EQ(
        "{\"modems\":[{\"manufact\":\"Huawei\",\"model\":\"E3372, "
        "E3372h\",\"manufact_id\":\"12d1\","
        "\"model_id\":\"1506\",\"protocol\":\"ncm\",\"drivers\":\"option,qmi_wwan\"},"
        "{\"manufact\":\"Quec\\\"tel\",\"model\":\"EC25\",\"manufact_id\":\"2c7c\","
        "\"model_id\":\"0125\",\"protocol\":\"Unknown\",\"drivers\":\"qmi_wwan\"}]}",
        modem_data_json(sys.file("modem_db")));
    // With no database the device is still listed, named Unknown.
    EXPECT_NE(std::string::npos, modem_data_json(sys.file("missing"))
                                     .find("{\"manufact\":\"Unknown\",\"model\":"
                                           "\"Unknown\",\"manufact_id\":\"12d1\""));
}

// No modem database is a normal router: info level. One that is there but
// unusable is an error.
TEST_F(DeviceRadiosTest, AMissingModemDatabaseIsToldAtInfoLevel) {
    fake.script_output(USB_DEVICES,
                       "P:  Vendor=12d1 ProdID=1506 Rev= 1.02\n"
                       "I:* If#= 0 Alt= 0 #EPs= 3 Cls=ff Sub=02 Prot=01 Driver=option\n");
    const std::string unnamed = "{\"manufact\":\"Unknown\",\"model\":\"Unknown\"";
    const std::string missing = sys.file("modem_db");
    EXPECT_NE(std::string::npos, modem_data_json(missing).find(unnamed));
    ASSERT_EQ(1u, fake.logs().size());
    // The single log line starts with 6|, the info level the comment above describes.
    EXPECT_EQ(0u, fake.logs()[0].rfind("6|", 0)) << fake.logs()[0];
    EXPECT_TRUE(fake.logged_containing("cannot open " + missing));

    sys.write("file", "");
    std::filesystem::create_directories(sys.file("directory"));
    const struct {
        std::string path;
        const char* says;
    } faults[] = {{sys.file("file/modem_db"), "cannot open "},
                  {sys.file("directory"), "cannot read "}};
    for (const auto& fault : faults) {
        fake.clear();
        EXPECT_NE(std::string::npos, modem_data_json(fault.path).find(unnamed));
        ASSERT_EQ(1u, fake.logs().size()) << fault.path;
        // Both faults log at 3|, the error level.
        EXPECT_EQ(0u, fake.logs()[0].rfind("3|", 0)) << fake.logs()[0];
        EXPECT_TRUE(fake.logged_containing(fault.says + fault.path)) << fake.logs()[0];
    }
}

// phy0's frequencies give 2 GHz and phy1's 5 GHz; the broken line adds nothing, and an empty uci
// answer leaves selected empty.
TEST_F(DeviceRadiosTest, RadiosWithTheirChannels) {
    fake.script_output(PHYS, "phy0\nphy1\n");
    fake.script_output(iw("phy0"), "2412*1\n2437*6\n");
    fake.script_output(iw("phy1"), "5180*36\n5200*40\nbroken\n");
    fake.script_output("uci -q get wireless.radio0.channel", "6\n");
    fake.script_output("uci -q get wireless.radio1.channel", "");
    EXPECT_EQ(
        "{\"wifi_devices\":[{\"band\":\"2 GHz\",\"mhz\":[\"2412\",\"2437\"],\"channels\":[\"1\","
        "\"6\"],\"selected\":\"6\"},{\"band\":\"5 GHz\",\"mhz\":[\"5180\",\"5200\"],\"channels\":"
        "[\"36\",\"40\"],\"selected\":\"\"}]}",
        radio_channels_json());
}

// A radio without enabled channels is left out, but its place still counts:
// each radio's selected channel is the one configured for its own index.
TEST_F(DeviceRadiosTest, EachRadioSelectsTheChannelOfItsOwnIndex) {
    const std::string two_ghz = "{\"band\":\"2 GHz\",\"mhz\":[\"2412\"],\"channels\":[\"1\"],";
    const std::string five_ghz = "{\"band\":\"5 GHz\",\"mhz\":[\"5180\"],\"channels\":[\"36\"],";
    const struct {
        const char* phy0;
        const char* phy1;
        std::string json;
    } cases[] = {
        {"", "5180*36\n", "{\"wifi_devices\":[" + five_ghz + "\"selected\":\"36\"}]}"},
        {"2412*1\n", "", "{\"wifi_devices\":[" + two_ghz + "\"selected\":\"1\"}]}"},
        {"2412*1\n", "5180*36\n",
         "{\"wifi_devices\":[" + two_ghz + "\"selected\":\"1\"}," + five_ghz +
             "\"selected\":\"36\"}]}"},
    };
    fake.script_output(PHYS, "phy0\nphy1\n");
    fake.script_output("uci -q get wireless.radio0.channel", "1\n");
    fake.script_output("uci -q get wireless.radio1.channel", "36\n");
    for (const auto& c : cases) {
        // rescript replaces the previous case's output so each case sees only its own channel
        // lines.
        fake.rescript(iw("phy0"), ScriptedResult{0, c.phy0});
        fake.rescript(iw("phy1"), ScriptedResult{0, c.phy1});
        EXPECT_EQ(c.json, radio_channels_json()) << "phy0 \"" << c.phy0 << "\"";
    }
}

// Only a line naming an interface after the device address gives a name; the driver registration
// line alone and empty output give an empty string.
TEST_F(DeviceRadiosTest, RndisInterfaceFromTheKernelMessage) {
    const struct {
        const char* dmesg;
        const char* name;
    } cases[] = {
        {"[    9.1] usbcore: registered new interface driver rndis_host\n"
         "[   12.5] rndis_host 1-1:1.0 usb0: register 'rndis_host' at usb-ehci-1, RNDIS device\n",
         "usb0"},
        {"[    9.1] usbcore: registered new interface driver rndis_host\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        fake.rescript("dmesg | grep rndis_host", ScriptedResult{0, c.dmesg});
        EXPECT_EQ(c.name, rndis_interface_name()) << c.dmesg;
    }
}

}  // namespace
