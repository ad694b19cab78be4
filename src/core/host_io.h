// Small reads of the running system: its interfaces, files and /proc.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string>

// Hardware address of an interface as "AA-BB-CC-DD-EE-FF". Retries once a
// second, without limit, while the kernel cannot tell it.
std::string mac_of_interface(const std::string& name);

// n characters from "0123456789", the generator seeded with the time.
std::string random_digits(int n);

// Whole file as text; nullopt when the file cannot be opened.
std::optional<std::string> whole_file(const std::string& path);

// The model a router is taken for until its cpuinfo file says otherwise.
inline constexpr const char* DEFAULT_ROUTER_MODEL = "Linksys AC1200";
// The last "machine : ..." line of the cpuinfo file; DEFAULT_ROUTER_MODEL if none.
std::string router_model(const std::string& cpuinfo_path);

// Whole seconds of the first number in the uptime file; none when unreadable.
std::optional<int> uptime_seconds(const std::string& uptime_path);

// MemTotal of the meminfo file in MiB; 0 when unreadable.
double total_memory_mib(const std::string& meminfo_path);

// First IPv4 address of a host through the system resolver.
std::optional<in_addr> resolve_ipv4(const std::string& host);

// Root reads an event FIFO; whoever runs the router's hooks may write it.
inline constexpr mode_t EVENT_FIFO_MODE = 0622;
// Opens the event FIFO, made first when the path is free: a FIFO of this
// process's user (root) stays; anything else there (a file, a link, a
// directory, another user's FIFO) is removed and the FIFO made again, with
// a log line. The FIFO gets EVENT_FIFO_MODE. Opened without following a
// link, for reading (and writing, so that it has a writer even when no
// event script has it open), non-blocking and closed on exec (no child
// process keeps it open); -1 when it cannot be opened.
int open_event_fifo(const std::string& path);
