// At most one slow request of a kind per client address at a time: a login
// waiting for RADIUS, a call to the cloud. A second one is answered at once,
// so one client cannot hold every web worker.
#pragma once

#include <mutex>
#include <set>
#include <string>

class ClientsInFlight {
  public:
    // Takes the address; false when a request of this kind from it runs.
    bool claim(const std::string& address);
    void release(const std::string& address);

  private:
    std::mutex mutex_;
    std::set<std::string> addresses_;
};

// Holds an address of a ClientsInFlight for a scope.
class InFlightClaim {
  public:
    InFlightClaim(ClientsInFlight& clients, const std::string& address)
        : clients_(clients), address_(address), held_(clients.claim(address)) {}
    ~InFlightClaim() {
        if (held_) clients_.release(address_);
    }
    InFlightClaim(const InFlightClaim&) = delete;
    InFlightClaim& operator=(const InFlightClaim&) = delete;

    bool held() const { return held_; }

  private:
    ClientsInFlight& clients_;
    std::string address_;
    bool held_;
};
