// Access-Requests answered per second: this client with several requests in
// flight, then radclient with the same count and parallelism, against one
// local FreeRADIUS. Prints both rates and their ratio.
//
//   bench_radius [requests] [parallel]
#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/env.h"
#include "freeradius_server.h"
#include "radius/messages.h"
#include "radius/radius.h"

namespace {

// The same secret goes to the server, to radius_set_servers and to radclient; requests signed with
// any other secret would not be accepted.
constexpr const char* kSecret = "bench-secret";
using Clock = std::chrono::steady_clock;

// Keeps failures visible without a syslog daemon.
class StderrEnv : public Env {
  public:
    // Only logging and the clocks do anything here. Every spawning call returns a failure value
    // (-1, nullopt, SPAWN_FAILED, ForkSide::failed), and sleep_ms returns at once.
    int spawn_and_wait(const std::string&, bool) override { return -1; }
    std::optional<std::string> read_output(const std::string&) override { return std::nullopt; }
    std::optional<std::string> read_program_output(const std::vector<std::string>&,
                                                   size_t) override {
        return std::nullopt;
    }
    std::optional<std::string> run_with_input(const std::vector<std::string>&, const std::string&,
                                              size_t) override {
        return std::nullopt;
    }
    int run_with_input_status(const std::vector<std::string>&, const std::string&) override {
        return SPAWN_FAILED;
    }
    void run_detached(const std::string&) override {}
    // Each record is printed to stderr with its numeric level in front.
    void log(int level, const std::string& record) override {
        std::fprintf(stderr, "%d %s\n", level, record.c_str());
    }
    void sleep_ms(unsigned) override {}
    ForkSide fork_background() override { return ForkSide::failed; }
    [[noreturn]] void exit_process(int status) override { std::exit(status); }
    std::time_t now() override { return std::time(nullptr); }
    // Milliseconds since steady_clock's epoch, meaningful only as differences between two
    // readings.
    std::int64_t monotonic_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Shared by the sending loop, the reply handler running on the receiver thread, and the final
// drain. Every field is used under mutex, and changed is notified each time in_flight drops.
struct Flight {
    std::mutex mutex;
    std::condition_variable changed;
    // in_flight counts requests sent whose handler has not run yet. answered counts only
    // Access-Accept replies.
    int in_flight = 0;
    int answered = 0;
};

// Seconds for `requests` Access-Requests through the client, at most
// `parallel` outstanding; -1 when replies stop coming.
double run_client(const FreeRadiusServer& server, int requests, int parallel) {
    std::unique_ptr<radius_client> client;
    if (radius_create(client, inet_addr("127.0.0.1"), 0, 0, 0, 0, nullptr, nullptr, nullptr) != 0) {
        return -1;
    }
    // Bounds any blocking read on the client's socket to one second, so the receiver loop gets
    // back to checking stop even when no reply comes.
    timeval limit{1, 0};
    setsockopt(client->socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    radius_set_servers(client.get(), 0, inet_addr("127.0.0.1"), 0, server.auth_port(),
                       server.acct_port(), kSecret);
    Flight flight;
    radius_set_access_reply_handler(
        client.get(), [&](radius_client*, const radius_packet* reply, const radius_packet&, void*) {
            std::lock_guard<std::mutex> lock(flight.mutex);
            if (reply != nullptr && radius_code(*reply) == RADIUS_ACCESS_ACCEPT) ++flight.answered;
            --flight.in_flight;
            flight.changed.notify_all();
            return 1;
        });
    const radius_nas nas{"02-00-00-AA-BB-CC", inet_addr("10.200.0.1"), "br-lan"};

    // Guarded by flight.mutex like the counters, because the receiver thread reads it.
    bool stop = false;
    std::thread receiver([&] {
        while (true) {
            {
                std::lock_guard<std::mutex> lock(flight.mutex);
                if (stop) return;
            }
            // Called outside the lock because the reply handler takes flight.mutex itself.
            radius_ind(client.get());
        }
    });
    const auto start = Clock::now();
    bool stalled = false;
    for (int sent = 0; sent < requests && !stalled; ++sent) {
        std::unique_lock<std::mutex> lock(flight.mutex);
        // The predicate form returns false only when the 3-second timeout passes with no free
        // slot. For example, with parallel 32 and 32 requests in flight, no reply for 3 s marks
        // the run stalled and ends the loop.
        stalled = !flight.changed.wait_for(lock, std::chrono::seconds(3),
                                           [&] { return flight.in_flight < parallel; });
        // The slot is taken before sending, so the handler's decrement can never run ahead of the
        // increment.
        ++flight.in_flight;
        // Unlocked before sending, so the receiver's handler is not held up while the request goes
        // out.
        lock.unlock();
        radius_send_access_request(client.get(), nas, "granted", "letmein", "02:00:00:00:00:01",
                                   inet_addr("10.200.0.57"));
    }
    {
        std::unique_lock<std::mutex> lock(flight.mutex);
        // The drain waits up to 3 s for every outstanding reply, and the clock runs through it, so
        // the time covers all answers and not just the sends.
        stalled = stalled || !flight.changed.wait_for(lock, std::chrono::seconds(3),
                                                      [&] { return flight.in_flight == 0; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
        std::lock_guard<std::mutex> lock(flight.mutex);
        // The receiver may sit inside radius_ind for up to the one-second receive timeout before
        // it sees stop. That wait falls after the measurement.
        stop = true;
    }
    receiver.join();
    // After join, no other thread touches flight, so answered is read without the lock.
    if (stalled || flight.answered != requests) {
        std::fprintf(stderr, "client: %d of %d accepted\n", flight.answered, requests);
        return -1;
    }
    return seconds;
}

double run_radclient(const FreeRadiusServer& server, int requests, int parallel) {
    const std::string file = server.directory() + "/request.txt";
    // Signed like the client's requests; the server requires it.
    std::ofstream(file) << "User-Name = \"granted\", User-Password = \"letmein\", "
                           "Message-Authenticator = 0x00\n";
    // Passes the same count and parallelism to radclient, which sends the request file to the
    // server's auth port with the shared secret.
    const std::string command =
        "radclient -q -c " + std::to_string(requests) + " -p " + std::to_string(parallel) + " -f " +
        file + " 127.0.0.1:" + std::to_string(server.auth_port()) + " auth " + kSecret;
    const auto start = Clock::now();
    // A nonzero status, whether radclient failed or could not be run, turns into -1. The time
    // includes starting the shell.
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for non-numeric text. With parallel at 0, no slot ever frees, so the client
    // run stalls and main reports a failure.
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int parallel = argc > 2 ? std::atoi(argv[2]) : 32;
    // Installed as the process-wide Env before anything else runs, so log records end up on
    // stderr.
    StderrEnv quiet;
    set_env(&quiet);
    // The users entry accepts user granted with password letmein, the credentials both runs send,
    // and replies with a Session-Timeout.
    FreeRadiusServer server(kSecret,
                            "granted Cleartext-Password := \"letmein\"\n"
                            "\tSession-Timeout = 3600\n");
    // An empty error string means the server is up.
    if (!server.error().empty()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    // A short warm-up of the server before either measurement.
    run_client(server, 500, parallel);
    const double client_seconds = run_client(server, requests, parallel);
    const double radclient_seconds = run_radclient(server, requests, parallel);
    // Either run returning -1 is a failure. The <= test also rejects a zero duration.
    if (client_seconds <= 0 || radclient_seconds <= 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    // For example, 20000 requests in 2 s give 10000/s, and in 4 s give 5000/s, so the printed
    // ratio is 2.00. Above 1 means this client was faster.
    const double client_rate = requests / client_seconds;
    const double radclient_rate = requests / radclient_seconds;
    std::printf("requests %d, in flight %d\n", requests, parallel);
    std::printf("radius client: %.0f requests/s\n", client_rate);
    std::printf("radclient:     %.0f requests/s\n", radclient_rate);
    std::printf("ratio client/radclient: %.2f\n", client_rate / radclient_rate);
    return 0;
}
