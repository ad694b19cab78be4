// Who holds the TCP ports that the web server could not listen on: the
// router's own web server (LuCI's) on port 80 is the usual one.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The port numbers of a listening_ports option ("80,8081,8082s,[::]:80"),
// each once, in order.
std::vector<int> listening_port_numbers(const std::string& option);

// "NAME (pid N)" of the process with a listening TCP socket (IPv4 or IPv6)
// on the port, from PROC/net/tcp and tcp6 and the descriptors in PROC/*/fd;
// "another process" when a socket listens but its owner is not found. None
// when nothing listens there.
std::optional<std::string> tcp_port_holder(int port, const std::string& proc = "/proc");
