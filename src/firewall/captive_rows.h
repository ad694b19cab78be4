// Rule texts shared by DoNAT and UndoNAT: the same rows are added by one and
// deleted by the other.
#pragma once

#include <string>

#include "firewall/captive_plan.h"

// "-t nat <op> PRE_HSINIT -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID <rest>"
void pre_hsinit(const char* op, const std::string& rest);

// The infrastructure accepts of PRE_HSINIT (SSH, controller, admin, DHCP,
// RADIUS) and, with dns_rows, the redirection of DNS (UDP and TCP port 53)
// to the router's own server; op "-A" or "-D".
void pre_hsinit_accepts(const char* op, const CaptivePlan& plan, bool dns_rows);

// Disconnect-Requests from each RADIUS server on the WAN interface: accepted
// in PRE_HSINIT ahead of its UDP catch-all and at the top of the filter
// INPUT chain, where a router rejects WAN input. add false deletes both.
void disconnect_request_accepts(bool add, const CaptivePlan& plan);

// The port-443 rows, by memory and enabled_https_redir.
void pre_hsinit_https(const char* op, const CaptivePlan& plan);

// The redirections of every other port to 84 that follow the port-443 rows.
void pre_hsinit_port_ranges(const char* op);

// Rows of FORW_HSINIT from the DNS accepts to the SSH accept; op "-I"/"-D".
void forw_hsinit_rows(const char* op, const CaptivePlan& plan, bool stray_radius_delete);

// The ingress and root HTB qdiscs on the LAN bridge and every wireless
// interface's "-1" device; op "add" or "del".
void shaping_roots(const char* op, const CaptivePlan& plan);

// The router firewall's own FORWARD rules; op "-D" or "-A".
void router_forward_rules(const char* op, const CaptivePlan& plan);
