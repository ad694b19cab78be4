/*
 * Checks that the daemon's runtime texts can be replaced by one thread while another reads them,
 * with every read returning one whole value. Each text is reached through its getter and setter
 * pair, raced against a writer thread, then restored.
 */
#include "core/daemon_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Pairing getter and setter lets every text run through the same race loop.
struct RuntimeText {
    const char* name;
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
};

// The admin API and the controller replace these texts while request
// threads read them: every read must see one whole value.
TEST(RuntimeTexts, ReadersGetWholeCopiesWhileWritersReplaceThem) {
    // Values of 400 and 9 characters make a torn read show up as a string equal to neither.
    const std::string long_text(400, 'x');
    const std::string short_text = "10.1.2.3\n";
    const RuntimeText texts[] = {
        {"whitelist", whitelist_text, set_whitelist_text},
        {"device whitelist", device_whitelist_text, set_device_whitelist_text},
        {"WAN interface", wan_interface_name, set_wan_interface_name},
        {"uptime", uptime_text, set_uptime_text},
    };
    for (const RuntimeText& t : texts) {
        SCOPED_TRACE(t.name);
        // Reads made before the writer's first set return this old value, so it counts as whole;
        // it is also put back afterwards.
        std::string kept = t.get();
        std::thread writer([&] {
            for (int round = 0; round < 2000; ++round) t.set(round % 2 ? long_text : short_text);
        });
        int torn = 0;
        for (int round = 0; round < 2000; ++round) {
            std::string seen = t.get();
            // A read equal to none of the three whole values counts as torn.
            if (seen != long_text && seen != short_text && seen != kept) ++torn;
        }
        writer.join();
        EXPECT_EQ(0, torn);
        t.set(kept);
    }
}

}  // namespace
