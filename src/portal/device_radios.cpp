/*
 * Builds the admin page's JSON texts from shell commands run through env().read_output, sysfs
 * attributes, the kernel USB listing and a modem database file. modem_devices_json turns
 * /sys/dev/char links into ports grouped by USB ids. modem_data_json parses the USB listing into
 * devices with modem drivers and names them from the database. radio_channels_json asks iw for
 * each phy's channel lines and uci for the chosen channel. rndis_interface_name scans kernel
 * messages. Each builder writes its JSON opening before any command runs, and returns it closed
 * and empty when that first command gives no output.
 */
#include "portal/device_radios.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/env.h"
#include "core/log.h"
#include "core/runners.h"
#include "core/shell_readers.h"
#include "core/str_utils.h"
#include "portal/admin_text.h"

namespace {

// Lists the character-device links whose names match the modem tty and cdc-wdm patterns;
// port_entry reads the link target at the end of each line.
constexpr const char* CHAR_DEVICES_COMMAND =
    "ls -l /sys/dev/char | grep \"ttyUSB*\\|cdc-wdm*\\|ttyACM*\\|ttyHS*\"";
// A router without debugfs, or without USB, has no listing: nothing to show.
constexpr const char* USB_DEVICES_COMMAND =
    "cat /sys/kernel/debug/usb/devices 2>/dev/null | grep -E \"^([PI]:.*|)$\"";
constexpr const char* PHY_LIST_COMMAND =
    "ls -l /sys/class/ieee80211 |  awk '{print $9}' | grep -o 'phy.*'";
// radio_channels_json expects each output line to split at its one '*' into a MHz text before it
// and a channel text after it.
constexpr const char* IW_CHANNELS_FORMAT =
    "iw phy %s info | grep -v 'radar detection' | grep -E 'MHz' | grep -E '[*]' | grep -E "
    "'dBm' | awk -F[][] '{print $1 $2}' | awk '{print $2 $1 $4}'";

// A device counts as a modem in modem_usb_devices only if an interface is bound to one of these
// names, compared exactly.
constexpr const char* MODEM_DRIVERS[] = {
    "cdc_acm",  "option",         "cdc_ether",  "cdc_ncm", "rndis_host", "cdc_mbim",
    "qmi_wwan", "huawei_cdc_ncm", "sierra_net", "hso",     "qcserial",
};

// Vendor and product ids as text, either as sysfs attributes hold them or printed as four hex
// digits from the USB listing.
struct UsbEntry {
    std::string vendor;
    std::string product;
    std::string detail;  // the port, or the driver list
};

// Splits at '\n' and drops the newline itself; a final newline adds no empty line, but two in a
// row give one, so "a\n\nb\n" yields "a", "", "b"; empty text yields no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string quoted(const std::string& value) { return "\"" + json_escaped(value) + "\""; }

// The first line of a sysfs attribute; none when it does not open.
std::optional<std::string> attribute(const std::string& path) {
    // The "e" in the mode sets close-on-exec, so the descriptor is not inherited by the commands
    // run later.
    std::FILE* file = fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    // Reads at most 19 characters; an empty or unreadable file gives an empty value, not none.
    char line[20] = "";
    if (!fgets(line, sizeof line, file)) line[0] = '\0';
    fclose(file);
    std::string value = line;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// The path up to and with its n-th "/".
std::string cut_after_slash(const std::string& path, int n) {
    // Example: "/sys/devices/a/b" with n 3 gives "/sys/devices/"; a path with fewer than n slashes
    // comes back whole.
    size_t at = 0;
    for (int seen = 0; at < path.size(); ++at) {
        if (path[at] == '/' && ++seen == n) return path.substr(0, at + 1);
    }
    return path;
}

std::optional<UsbEntry> port_entry(const std::string& line, const std::string& sys_root) {
    // Only link targets that begin "../../" are read, and the 9 characters of the marker are
    // skipped, so "-> ../../devices/x/ttyUSB0" gives path "/sys/devices/x/ttyUSB0" and detail
    // "/dev/ttyUSB0".
    const size_t link = line.find("-> ../../");
    if (link == std::string::npos) return std::nullopt;
    const std::string path = "/sys/" + line.substr(link + 9);
    UsbEntry entry;
    entry.detail = "/dev/" + path.substr(path.rfind('/') + 1);
    // Tries the directory ending at the eighth slash, then the one at the seventh, and keeps the
    // first that has both idVendor and idProduct; each depth that fails is logged, and if neither
    // has them the entry is still returned with empty ids.
    for (int depth : {8, 7}) {
        const std::string dir = sys_root + cut_after_slash(path, depth);
        std::optional<std::string> vendor = attribute(dir + "idVendor");
        std::optional<std::string> product = attribute(dir + "idProduct");
        if (vendor && product) {
            entry.vendor = *vendor;
            entry.product = *product;
            break;
        }
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "no USB ids in %s", dir.c_str());
    }
    return entry;
}

bool is_modem_driver(const std::string& driver) {
    for (const char* name : MODEM_DRIVERS) {
        if (driver == name) return true;
    }
    return false;
}

// A "P:" line with Vendor= starts a new device, and an "I:*" line with Driver= adds that driver if
// it is a modem driver. A device is kept only when it gathered a modem driver, which is checked as
// the next device starts and once more after the last line.
std::vector<UsbEntry> modem_usb_devices(const std::string& listing) {
    std::vector<UsbEntry> devices;
    UsbEntry current;
    for (const std::string& line : lines_of(listing)) {
        if (line.find("Vendor=") != std::string::npos && line.find("P:  ") != std::string::npos) {
            if (!current.detail.empty()) devices.push_back(current);
            current = UsbEntry{};
            unsigned vendor = 0;
            unsigned product = 0;
            // Hex in, four lowercase hex digits out: Vendor=0ABC becomes "0abc"; if the scan
            // fails, both ids stay empty.
            if (sscanf(line.c_str() + line.find("Vendor="), "Vendor=%x ProdID=%x", &vendor,
                       &product) == 2) {
                char text[16];
                snprintf(text, sizeof text, "%04x", vendor & 0xffff);
                current.vendor = text;
                snprintf(text, sizeof text, "%04x", product & 0xffff);
                current.product = text;
            }
        } else if (line.find("Driver=") != std::string::npos &&
                   line.find("I:* ") != std::string::npos) {
            // Drivers are joined with commas in listing order; a driver bound to several
            // interfaces appears once per interface.
            char driver[128] = "";
            if (sscanf(line.c_str() + line.find("Driver="), "Driver=%127s", driver) == 1 &&
                is_modem_driver(driver)) {
                current.detail += (current.detail.empty() ? "" : ",") + std::string(driver);
            }
        }
    }
    if (!current.detail.empty()) devices.push_back(current);
    return devices;
}

struct ModemRecord {
    std::string manufacturer;
    std::string model;
    std::string vendor;
    std::string product;
    std::string protocol;
};

// A router without a modem database is normal (its modems are listed
// unnamed): info level. A database that is there but cannot be opened or
// read is a fault: error level.
void log_unopened(const std::string& path, int error_number) {
    log_message(error_number == ENOENT ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__,
                error_number == ENOENT ? 0 : error_number, "cannot open %s", path.c_str());
}

// Fields are stored as manufacturer, model, vendor id, product id and protocol; a line with an
// empty field or fewer than five fields fails the scan and is skipped.
std::vector<ModemRecord> modem_database(const std::string& path) {
    std::vector<ModemRecord> records;
    std::FILE* file = fopen(path.c_str(), "re");
    if (!file) {
        log_unopened(path, errno);
        return records;
    }
    char line[128];
    while (fgets(line, sizeof line, file)) {
        char fields[5][128];
        if (sscanf(line, "%127[^,],%127[^,],%127[^,],%127[^,],%127[^,\n]", fields[0], fields[1],
                   fields[2], fields[3], fields[4]) != 5) {
            continue;
        }
        records.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    // The records parsed before a read error are still returned.
    if (ferror(file)) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno, "cannot read %s",
                    path.c_str());
    }
    fclose(file);
    return records;
}

}  // namespace

// Consecutive lines with equal vendor and product extend the open object's ports array, and a
// change of ids closes that object and opens another, so a device that shows up in two separate
// runs of lines gives two objects.
std::string modem_devices_json(const std::string& sys_root) {
    std::string text = "{\"devices\":[";
    std::optional<std::string> listing = env().read_output(CHAR_DEVICES_COMMAND);
    if (!listing) return text + "]}";
    bool open = false;
    UsbEntry group;
    for (const std::string& line : lines_of(*listing)) {
        std::optional<UsbEntry> entry = port_entry(line.substr(0, 255), sys_root);
        if (!entry) continue;
        if (open && entry->vendor == group.vendor && entry->product == group.product) {
            text += "," + quoted(entry->detail);
            continue;
        }
        text += std::string(open ? "]}," : "") + "{\"manufct_id\":" + quoted(entry->vendor) +
                ",\"product_id\":" + quoted(entry->product) + ",\"ports\":[" +
                quoted(entry->detail);
        open = true;
        group = *entry;
    }
    // "]}]}" closes the open ports array, its object, the devices array and the outer object; with
    // no object open, "]}" closes the empty array and the outer object.
    return text + (open ? "]}]}" : "]}");
}

std::string modem_data_json(const std::string& modem_db_path) {
    std::string text = "{\"modems\":[";
    std::optional<std::string> listing = env().read_output(USB_DEVICES_COMMAND);
    if (!listing) return text + "]}";
    const std::vector<ModemRecord> database = modem_database(modem_db_path);
    bool first = true;
    for (const UsbEntry& device : modem_usb_devices(*listing)) {
        std::string manufacturer = "Unknown";
        std::string model = "Unknown";
        std::string protocol = "Unknown";
        bool model_found = false;
        // The first record with the device's vendor sets the manufacturer, and product matches
        // count only once it is set; a record matching both names the model in the same pass. The
        // first product match sets the model and protocol, where a single-blank protocol keeps
        // Unknown, and later matches append their models after ", ".
        for (const ModemRecord& record : database) {
            if (record.vendor == device.vendor && manufacturer == "Unknown") {
                manufacturer = record.manufacturer;
            }
            if (record.product == device.product && manufacturer != "Unknown") {
                if (!model_found) {
                    model = record.model;
                    if (record.protocol != " ") protocol = record.protocol;
                    model_found = true;
                } else {
                    model += ", " + record.model;
                }
            }
        }
        text += std::string(first ? "" : ",") + "{\"manufact\":" + quoted(manufacturer) +
                ",\"model\":" + quoted(model) + ",\"manufact_id\":" + quoted(device.vendor) +
                ",\"model_id\":" + quoted(device.product) + ",\"protocol\":" + quoted(protocol) +
                ",\"drivers\":" + quoted(device.detail) + "}";
        first = false;
    }
    return text + "]}";
}

std::string radio_channels_json() {
    std::string text = "{\"wifi_devices\":[";
    std::optional<std::string> phys = env().read_output(PHY_LIST_COMMAND);
    if (!phys) return text + "]}";
    // The radio's index names its uci section, also when it shows no channel.
    int radio = -1;
    bool listed = false;
    for (std::string phy : lines_of(*phys)) {
        // Names are cut to six characters; blank lines do not advance radio, so the first listed
        // phy is radio 0.
        phy = phy.substr(0, 6);
        if (phy.empty()) continue;
        ++radio;
        std::optional<std::string> lines =
            env().read_output(format_alloc(IW_CHANNELS_FORMAT, shell_quote(phy).c_str()));
        // A failed iw command ends the whole list, not just this radio.
        if (!lines) break;
        std::string mhz = "\"mhz\":[";
        std::string channels = "\"channels\":[";
        bool first = true;
        for (const std::string& line : lines_of(*lines)) {
            if (first) {
                // The band object opens on the first channel line: a line starting with '2' marks
                // 2 GHz, and anything else marks 5 GHz.
                text += std::string(listed ? "," : "") + "{\"band\":\"" +
                        (line.rfind('2', 0) == 0 ? "2" : "5") + " GHz\",";
                listed = true;
            }
            const std::vector<std::string> parts = split(line, "*");
            // A line adds to the arrays only when it holds exactly one '*' and splits into two
            // parts.
            if (parts.size() == 2 && line.find('*') == line.rfind('*')) {
                mhz += std::string(first ? "" : ",") + quoted(parts[0]);
                channels += std::string(first ? "" : ",") + quoted(parts[1]);
            }
            first = false;
        }
        if (first) continue;
        const std::optional<std::string> selected =
            shell_first_line(format_alloc("uci -q get wireless.radio%d.channel", radio), 16);
        text += mhz + "]," + channels + "],\"selected\":" + quoted(selected.value_or("")) + "}";
    }
    return text + "]}";
}

std::string rndis_interface_name() {
    std::optional<std::string> lines = env().read_output("dmesg | grep rndis_host");
    if (!lines) return "";
    // "[    5.1] rndis_host 1-1:1.0 usb0: register 'rndis_host' at ..."
    for (const std::string& line : lines_of(*lines)) {
        const size_t bracket = line.find(']');
        if (bracket == std::string::npos) continue;
        char driver[64];
        char interface[64];
        // After the timestamp's closing ']', the first word must be rndis_host and the third is
        // taken as the interface; the first line that matches wins.
        if (sscanf(line.c_str() + bracket + 1, "%63s %*s %63s", driver, interface) == 2 &&
            std::strcmp(driver, "rndis_host") == 0) {
            std::string name = interface;
            if (!name.empty() && name.back() == ':') name.pop_back();
            return name;
        }
    }
    return "";
}
