// A router for the portal's tests: the session slots of a small LAN, the
// daemon's values, an ARP table the test fills, and the client-rule calls
// and commands recorded instead of run.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/arp_table.h"
#include "core/daemon_state.h"
#include "core/settings.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "portal/portal_handler.h"
#include "portal/portal_request.h"
#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"

// Collects what the portal writes; a POST body is read from `body`.
class CapturedConnection : public PortalConnection {
  public:
    // Every write is appended, so written holds the whole response in order.
    void write(const std::string& data) override { written += data; }
    // flush stores how much had been written at that moment, letting a test split the output into
    // what went out before the last flush and what came after.
    void flush() override { flushed = written.size(); }
    size_t read(char* buffer, size_t len) override {
        // Serves body from read_at onward and returns 0 once all of it is read; for a 10-byte body
        // with read_at 6 and len 8, n is 4 and read_at becomes 10.
        const size_t n = std::min(len, body.size() - read_at);
        body.copy(buffer, n, read_at);
        read_at += n;
        return n;
    }
    // The file an upload stores; none: the body ends before the file does.
    int upload(const std::string& directory, const std::string& file_name) override {
        if (!uploaded_file) return 0;
        // The stored file gets the bytes of uploaded_file unchanged, in binary mode.
        std::ofstream(directory + "/" + file_name, std::ios::binary) << *uploaded_file;
        return 1;
    }
    std::string written;
    std::optional<std::string> uploaded_file;
    size_t flushed = 0;  // bytes written before the last flush
    std::string body;
    size_t read_at = 0;
};

// The operator's key of the portal API in these tests.
inline constexpr const char* OPERATOR_KEY = "5d0c8e7a1f2b4c6d9e8f7a6b5c4d3e2f";

// Joins the call's fields with spaces into one string tests compare against; the MAC is appended
// only when whitelisted is exactly 1.
inline std::string describe(const ClientRulesCall& c) {
    return c.operation + " " + c.address + " " + c.download_rate + " " + c.upload_rate + " " +
           c.download_mark + " " + c.upload_mark + " " + std::to_string(c.whitelisted) +
           (c.whitelisted == 1 ? " " + c.mac : "");
}

class PortalFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing and preallocating the slots of a small LAN before each test leaves no session
        // of an earlier test behind.
        session_table_clear();
        session_table_preallocate(LanClass::small);
        // The daemon's values are set directly on the shared state that the portal reads.
        DaemonState& state = daemon_state();
        state.hotspot_enabled = 1;
        state.nas_mac_id = "02-00-00-00-00-01";
        state.lan_bridge = "br-lan";
        state.login_page_url = "http://login.hotspot.example/login";
        state.total_memory_mib = 64;
        state.controller_active = 0;
        // The settings are built afresh and made current; the operator key equals OPERATOR_KEY, so
        // tests can pass that key on API requests.
        auto settings = std::make_shared<Settings>();
        settings->api_key = "key-1";
        settings->api_url = "http://api.hotspot.example/api/";
        settings->api_net_plan = "7";
        settings->api_show_connect = 1;
        settings->api_secret_key = DEFAULT_API_SECRET_KEY;
        settings->api_operator_key = OPERATOR_KEY;
        settings_make_current(settings);
        // ARP lookups read the arp map at the time of each lookup, every entry on br-lan, so a
        // test can change arp between dispatches.
        set_arp_entries([this] {
            std::vector<std::optional<ArpEntry>> entries;
            for (const auto& [ip, mac] : arp) entries.push_back(ArpEntry{ip, mac, "br-lan"});
            return entries;
        });
        // Calls are recorded under rule_calls_mutex because they can arrive from another thread
        // while the test reads them.
        set_client_rules_observer([this](const ClientRulesCall& call) {
            std::lock_guard<std::mutex> lock(rule_calls_mutex);
            rule_calls.push_back(describe(call));
        });
    }

    void TearDown() override {
        // Both hooks capture this, so they are unset before the fixture goes away.
        set_arp_entries(nullptr);
        set_client_rules_observer(nullptr);
        // Each MAC a test listed in whitelisted_macs is taken off the device whitelist while its
        // mutex is held, so the next test starts without it.
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        for (const char* mac : whitelisted_macs) {
            if (DeviceWhitelistEntry* e = device_whitelist_find(mac)) device_whitelist_remove(e);
        }
    }

    // One request from a client (a dotted quad, or an IPv6 address),
    // dispatched; what the portal wrote.
    std::string dispatch(const std::string& method, const std::string& uri,
                         const std::string& client = "10.200.0.10", int port = 80,
                         std::vector<std::pair<std::string, std::string>> headers = {},
                         const std::string& query = "", const std::string& body = "") {
        // A fresh connection per dispatch keeps earlier output out of written.
        connection = CapturedConnection();
        // served_by_file is true exactly when portal_dispatch returned false.
        served_by_file =
            !dispatch_on(connection, method, uri, client, port, std::move(headers), query, body);
        return connection.written;
    }

    // The same on a connection of the caller's (several at once).
    bool dispatch_on(CapturedConnection& connection, const std::string& method,
                     const std::string& uri, const std::string& client, int port,
                     std::vector<std::pair<std::string, std::string>> headers,
                     const std::string& query, const std::string& body) {
        connection.body = body;
        PortalRequest request;
        request.method = method;
        request.uri = uri;
        request.query = query;
        if (client.find(':') != std::string::npos) {
            request.remote_ipv6 = client;
        } else {
            unsigned a, b, c, d;
            sscanf(client.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            request.remote_ip = a << 24 | b << 16 | c << 8 | d;
        }
        request.local_port = port;
        request.headers = std::move(headers);
        // CONTENT-LENGTH is added only for a non-empty body and after the caller's headers.
        if (!body.empty())
            request.headers.emplace_back("CONTENT-LENGTH", std::to_string(body.size()));
        request.connection = &connection;
        // The request is prepared before it is dispatched.
        portal_request_prepare(request);
        return portal_dispatch(request, document_root);
    }

    std::optional<SlotId> log_in(const std::string& address,
                                 const std::string& mac = "02-00-00-00-01-01",
                                 const std::string& authorised = "") {
        // The authorised address defaults to the login address; the user, rates and other values
        // are fixed for every login made this way.
        return session_login("ann", address, authorised.empty() ? address : authorised, mac,
                             "2048kbit", "1024kbit", 0, 0, 3600, 0, "Android");
    }

    RecordingEnv fake;
    // Members are initialised in declaration order, so fake exists before scoped is bound to it;
    // the recording environment stays in force for the fixture's whole lifetime.
    ScopedEnv scoped{fake};
    // The default client address is mapped to the MAC that log_in uses by default, written with
    // colons rather than dashes.
    std::map<std::string, std::string> arp{{"10.200.0.10", "02:00:00:00:01:01"}};
    // The client-rule calls so far; the RADIUS receive thread adds some.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(rule_calls_mutex);
        return rule_calls;
    }
    void clear_calls() {
        std::lock_guard<std::mutex> lock(rule_calls_mutex);
        rule_calls.clear();
    }

    std::mutex rule_calls_mutex;
    std::vector<std::string> rule_calls;
    std::vector<const char*> whitelisted_macs;
    CapturedConnection connection;
    std::string document_root = "/nonexistent-root";
    bool served_by_file = false;
};

inline bool starts_with(const std::string& text, const std::string& prefix) {
    // rfind from position 0 can match only at the start, so this is true just when text begins
    // with prefix.
    return text.rfind(prefix, 0) == 0;
}
