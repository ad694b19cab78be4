#include "firewall/captive_rows.h"

#include "core/runners.h"

void pre_hsinit(const char* op, const std::string& rest) {
    iptables_cmd("-t nat %s PRE_HSINIT -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID %s",
                 op, rest.c_str());
}

void pre_hsinit_accepts(const char* op, const CaptivePlan& plan, bool dns_rows) {
    const char* wan = plan.wan_interface.c_str();
    pre_hsinit(op, format_alloc("-p 6 --dport 22 -i %s -j ACCEPT", wan));
    pre_hsinit(op, format_alloc("-p 17 --dport 4445 -i %s -j ACCEPT", wan));
    pre_hsinit(op, format_alloc("-p 17 --dport 4446 -i %s -j ACCEPT", wan));
    pre_hsinit(op, "-p 6 -d 10.200.0.1 --dport 22 -j ACCEPT");
    pre_hsinit(op, "-p 6 -d 10.200.0.1 --dport 8080 -j ACCEPT");
    pre_hsinit(op, "-p 17 --dport 67 -j ACCEPT");
    for (const std::string& server : plan.radius_servers) {
        pre_hsinit(op, format_alloc("-p 17 -d %s --dport 1812 -j ACCEPT", server.c_str()));
    }
    // These two delete accepts the chain never holds (it is new, or flushed
    // later); they are issued anyway so that the router sees exactly the
    // sequence it always has.
    for (const std::string& server : plan.radius_servers) {
        pre_hsinit("-D", format_alloc("-p 17 -d %s --dport 1813 -j ACCEPT", server.c_str()));
    }
    for (const std::string& server : plan.radius_servers) {
        pre_hsinit("-D", format_alloc("-p 17 -d %s --dport 3799 -j ACCEPT", server.c_str()));
    }
    if (!dns_rows) return;
    // Whatever server a client names, the router's own DNS server answers
    // it: that fills the walled garden's name sets, and no query leaves
    // (nor a tunnel through one). A query to the router itself stays as it is.
    for (const char* protocol : {"17", "6"}) {
        pre_hsinit(
            op, format_alloc("-p %s --dport 53 -j DNAT --to-destination 10.200.0.1:53", protocol));
    }
}

void disconnect_request_accepts(bool add, const CaptivePlan& plan) {
    const char* wan = plan.wan_interface.c_str();
    for (const std::string& server : plan.radius_servers) {
        pre_hsinit(add ? "-A" : "-D",
                   format_alloc("-p 17 -s %s -i %s --dport 3799 -j ACCEPT", server.c_str(), wan));
    }
    for (const std::string& server : plan.radius_servers) {
        iptables_cmd("%s INPUT -p 17 -s %s -i %s --dport 3799 -j ACCEPT", add ? "-I" : "-D",
                     server.c_str(), wan);
    }
}

void pre_hsinit_https(const char* op, const CaptivePlan& plan) {
    if (!plan.large_memory) return;
    if (plan.enabled_https_redir == 1) {
        pre_hsinit(op, "-p 6 --dport 443 -j REDIRECT --to-ports 8082");
    } else {
        pre_hsinit(op, "-p 6 --dport 443 -d 10.200.0.1 -j REDIRECT --to-ports 8082");
        pre_hsinit(op, "-p 6 --dport 443 -j REDIRECT --to-ports 84");
    }
}

void pre_hsinit_port_ranges(const char* op) {
    pre_hsinit(op, "-p 6 --dport 81:442 -j REDIRECT --to-ports 84");
    pre_hsinit(op, "-p 6 --dport 444:8080 -j REDIRECT --to-ports 84");
    pre_hsinit(op, "-p 6 --dport 8083:65535 -j REDIRECT --to-ports 84");
    pre_hsinit(op, "-p 17 --dport 1:65535 -j REDIRECT --to-ports 84");
}

void forw_hsinit_rows(const char* op, const CaptivePlan& plan, bool stray_radius_delete) {
    if (plan.dns_web_filtering != 1) {
        for (const std::string& server : plan.dns_servers) {
            iptables_cmd(
                "%s FORW_HSINIT -p 17  --sport 1024:65535  -d %s --dport 53 -m conntrack --ctstate "
                "NEW,ESTABLISHED -j ACCEPT",
                op, server.c_str());
        }
    }
    for (const std::string& server : plan.radius_servers) {
        iptables_cmd(
            "%s FORW_HSINIT -p 17  --sport 1024:65535 -d %s --dport 3799 -m conntrack --ctstate "
            "NEW,ESTABLISHED -j ACCEPT",
            op, server.c_str());
    }
    // Never added; kept in the teardown sequence like the other stray deletions.
    if (stray_radius_delete) {
        iptables_cmd(
            "-D FORW_HSINIT -p 17  --sport 1024:65535  --dport 3799 -m conntrack --ctstate "
            "NEW,ESTABLISHED -j ACCEPT");
    }
    const char* wan = plan.wan_interface.c_str();
    iptables_cmd(
        "%s FORW_HSINIT -p 17  --sport 53  --dport 1024:65535 -m conntrack --ctstate ESTABLISHED "
        "-j ACCEPT",
        op);
    iptables_cmd(
        "%s FORW_HSINIT -p 17  --sport 3799  --dport 1024:65535 -m conntrack --ctstate "
        "ESTABLISHED -j ACCEPT",
        op);
    iptables_cmd(
        "%s FORW_HSINIT -p 17  --sport 1024:65535   --dport 4445 -m conntrack --ctstate "
        "NEW,ESTABLISHED -i %s -j ACCEPT",
        op, wan);
    iptables_cmd(
        "%s FORW_HSINIT -p 17  --sport 1024:65535   --dport 4446 -m conntrack --ctstate "
        "NEW,ESTABLISHED -i %s -j ACCEPT",
        op, wan);
    iptables_cmd(
        "%s FORW_HSINIT -p 6  --sport 1024:65535   --dport 22 -m conntrack --ctstate "
        "NEW,ESTABLISHED -i %s -j ACCEPT",
        op, wan);
}

void shaping_roots(const char* op, const CaptivePlan& plan) {
    tc_cmd("qdisc %s dev %s handle ffff: ingress", op, plan.lan_bridge.c_str());
    tc_cmd("qdisc %s dev %s root handle 1: htb default 30", op, plan.lan_bridge.c_str());
    for (const std::string& interface : plan.wireless_interfaces) {
        tc_cmd("qdisc %s dev %s-1 handle ffff: ingress", op, interface.c_str());
        tc_cmd("qdisc %s dev %s-1 root handle 1: htb default 30", op, interface.c_str());
    }
}

void router_forward_rules(const char* op, const CaptivePlan& plan) {
    iptables_cmd(
        "%s FORWARD -m comment --comment \"!fw3: user chain for forwarding\" -j "
        "forwarding_rule",
        op);
    iptables_cmd(
        "%s FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -m comment --comment \"!fw3\" -j "
        "ACCEPT",
        op);
    iptables_cmd("%s FORWARD -i %s -m comment --comment \"!fw3\" -j zone_lan_forward", op,
                 plan.lan_bridge.c_str());
    iptables_cmd("%s FORWARD -i %s -m comment --comment \"!fw3\" -j zone_wan_forward", op,
                 plan.wan_interface.c_str());
    iptables_cmd("%s FORWARD -m comment --comment \"!fw3\" -j reject", op);
}
