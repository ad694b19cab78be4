/*
 * Runs a real FreeRADIUS server for tests. The constructor makes a temporary directory, picks two
 * distinct loopback UDP ports, writes a minimal configuration and the given users file there, then
 * forks the server and waits until its log reports it ready. Failures are recorded in error_
 * rather than thrown, so a caller checks it before sending requests. The destructor stops the
 * process and deletes the directory; detail() reads the accounting detail file, which
 * detail_records splits into one map per record.
 */
#include "freeradius_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string find_program(const char* name) {
    // The directories of PATH are searched first, then /usr/sbin and /sbin; empty entries are
    // skipped and the first executable match is returned, or an empty string if none is found.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

}  // namespace

std::uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding port 0 on loopback lets the kernel pick an unused port, which getsockname reports
    // before the socket is closed.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    close(fd);
    return ntohs(local.sin_port);
}

FreeRadiusServer::FreeRadiusServer(const std::string& secret, const std::string& users) {
    char pattern[] = "/tmp/radius-peer-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "cannot make a temporary directory";
        return;
    }
    directory_ = pattern;
    auth_port_ = free_udp_port();
    do {
        acct_port_ = free_udp_port();
    } while (acct_port_ == auth_port_);
    // The configuration must be written before start, because the server reads it when it starts.
    write_configuration(secret, users);
    start();
}

FreeRadiusServer::~FreeRadiusServer() {
    if (pid_ > 0) {
        // SIGTERM first, then up to 50 polls 20 ms apart, about one second, before SIGKILL and a
        // blocking wait.
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (i == 49) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        // The error code keeps a failed removal from throwing inside the destructor.
        std::filesystem::remove_all(directory_, ignored);
    }
}

std::string FreeRadiusServer::detail() const { return read_file(directory_ + "/detail"); }

void FreeRadiusServer::write_configuration(const std::string& secret, const std::string& users) {
    const std::string& dir = directory_;
    std::ofstream conf(dir + "/radiusd.conf");
    // Only the modules the tests need, so that the server starts in a moment.
    conf << "prefix = /usr\nexec_prefix = /usr\nsysconfdir = /etc\nlocalstatedir = /var\n"
         << "sbindir = /usr/sbin\nraddbdir = " << dir << "\nconfdir = " << dir
         << "\nlogdir = " << dir << "\nrun_dir = " << dir << "\ndb_dir = " << dir
         << "\nlibdir = /usr/lib/freeradius\ndictdir = /usr/share/freeradius\n"
         << "pidfile = " << dir << "/radiusd.pid\nname = radiusd\n"
         << "max_request_time = 5\ncleanup_delay = 0\nmax_requests = 4096\n"
         << "hostname_lookups = no\n"
         << "log {\n destination = files\n file = " << dir << "/radius.log\n auth = no\n}\n"
         << "security {\n allow_core_dumps = no\n max_attributes = 200\n reject_delay = 0\n"
         << " status_server = no\n}\n"
         << "thread pool {\n start_servers = 2\n max_servers = 4\n min_spare_servers = 1\n"
         << " max_spare_servers = 4\n max_requests_per_server = 0\n}\n"
         << "client local {\n ipaddr = 127.0.0.1\n secret = " << secret
         << "\n require_message_authenticator = yes\n}\n"
         << "modules {\n pap {\n  normalise = no\n }\n files {\n  filename = " << dir
         << "/users\n }\n detail {\n  filename = " << dir
         << "/detail\n  permissions = 0600\n  header = \"%t\"\n  locking = no\n }\n}\n"
         << "server default {\n"
         << " listen {\n  type = auth\n  ipaddr = 127.0.0.1\n  port = " << auth_port_ << "\n }\n"
         << " listen {\n  type = acct\n  ipaddr = 127.0.0.1\n  port = " << acct_port_ << "\n }\n"
         << " authorize {\n  files\n  pap\n }\n"
         << " authenticate {\n  Auth-Type PAP {\n   pap\n  }\n }\n"
         << " accounting {\n  detail\n }\n}\n";
    // The users file is written exactly as given.
    std::ofstream(dir + "/users") << users;
}

void FreeRadiusServer::start() {
    const std::string program = find_program("freeradius");
    if (program.empty()) {
        error_ = "freeradius is not installed (Debian package freeradius)";
        return;
    }
    const std::string output = directory_ + "/output.log";
    pid_ = fork();
    if (pid_ == 0) {
        // In the child, stdout and stderr go to output.log before exec; -f keeps the server in the
        // foreground and -d points it at the directory.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(program.c_str(), program.c_str(), "-f", "-d", directory_.c_str(), "-n", "radiusd",
              static_cast<char*>(nullptr));
        // _exit ends a child whose exec failed without running the parent's cleanup.
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    // The log is polled every 20 ms for up to 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(directory_ + "/radius.log").find("Ready to process requests") !=
            std::string::npos) {
            return;
        }
        int status = 0;
        // A server that exits early gets pid_ -1, so the destructor does not signal it, and error_
        // carries both logs.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "freeradius ended at start: " + read_file(directory_ + "/radius.log") +
                     read_file(output);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout pid_ is kept, so the destructor still stops the process.
    error_ = "freeradius did not get ready: " + read_file(directory_ + "/radius.log");
}

std::vector<std::map<std::string, std::string>> detail_records(const std::string& detail) {
    std::vector<std::map<std::string, std::string>> records;
    std::map<std::string, std::string> current;
    std::size_t start = 0;
    while (start < detail.size()) {
        std::size_t end = detail.find('\n', start);
        if (end == std::string::npos) end = detail.size();
        const std::string line = detail.substr(start, end - start);
        start = end + 1;
        // A blank line ends a record; runs of blank lines add no empty records.
        if (line.empty()) {
            if (!current.empty()) records.push_back(current);
            current.clear();
            continue;
        }
        const std::size_t equals = line.find(" = ");
        // Only tab-indented lines holding " = " are attributes, so each record's header line is
        // skipped.
        if (line[0] != '\t' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 3);
        // A value starting with a quote loses its first and last characters.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        // A line such as a tab followed by User-Name = "bob" gives the key User-Name and the value
        // bob.
        current[line.substr(1, equals - 1)] = value;
    }
    // The last record is kept even when the text does not end with a blank line.
    if (!current.empty()) records.push_back(current);
    return records;
}
