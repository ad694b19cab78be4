// A FreeRADIUS started for a test: a generated configuration in a temporary
// directory (one client, which must sign its Access-Requests with a
// Message-Authenticator; a users file; the detail module writing the
// accounting requests), on free loopback ports, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class FreeRadiusServer {
  public:
    // users: the content of the users file.
    FreeRadiusServer(const std::string& secret, const std::string& users);
    ~FreeRadiusServer();
    FreeRadiusServer(const FreeRadiusServer&) = delete;
    FreeRadiusServer& operator=(const FreeRadiusServer&) = delete;

    // Empty when the server is running; else why it is not.
    const std::string& error() const { return error_; }
    std::uint16_t auth_port() const { return auth_port_; }
    std::uint16_t acct_port() const { return acct_port_; }
    // Everything the detail module wrote so far.
    std::string detail() const;
    const std::string& directory() const { return directory_; }

  private:
    void write_configuration(const std::string& secret, const std::string& users);
    void start();

    std::string directory_;
    std::string error_;
    std::uint16_t auth_port_ = 0;
    std::uint16_t acct_port_ = 0;
    pid_t pid_ = -1;
};

// A UDP port on 127.0.0.1 that nothing is bound to right now.
std::uint16_t free_udp_port();

// The records of a detail file, each as attribute name -> value text (quotes
// of text values removed).
std::vector<std::map<std::string, std::string>> detail_records(const std::string& detail);
