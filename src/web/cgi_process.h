// A CGI program as a child process: started without anything but
// async-signal-safe calls between fork and exec, its pipes close-on-exec,
// and every exchange with it bounded by one deadline.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct web_connection;

struct cgi_process {
    pid_t pid = -1;
    int input = -1;   // the program's standard input, the server's end
    int output = -1;  // its standard output and error, the server's end
    int64_t deadline_ms = 0;
    bool timed_out = false;

    cgi_process() = default;
    cgi_process(const cgi_process &) = delete;
    cgi_process &operator=(const cgi_process &) = delete;
    // Ends the program and whatever it started, and reaps it.
    ~cgi_process();

    // Runs file with argv and envp in dir. A failure before exec is logged
    // with the server's messages; false (after an error answer) when no
    // child could be made.
    bool start(web_connection *conn, const std::string &dir, const std::string &file,
               std::vector<char *> argv, char *const envp[]);
    // Both false or 0 once the deadline passed (timed_out is then set).
    bool write_input(const char *data, size_t len);
    void close_input();
    int read_output(char *buf, size_t len);

  private:
    bool wait_until_ready(int fd, short events);
};
