// The controller's links: a udplink client or server together with the time
// value its thread advances. The owning thread updates it and takes what
// arrived; other threads (portal, accounting, FIFO reader) send device
// events on it. udplink objects take no locks, so every use of one goes
// through its link, under the link's mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "udplink/udplink_client.h"
#include "udplink/udplink_server.h"

class sctrl_client_link {
  public:
    sctrl_client_link() = default;
    ~sctrl_client_link();
    sctrl_client_link(const sctrl_client_link&) = delete;
    sctrl_client_link& operator=(const sctrl_client_link&) = delete;

    // Takes over the client (null: none); the previous one is disconnected
    // and destroyed. The time value starts again at 0.0.
    void replace(udplink_client* client);
    bool exists();
    // Moves the time value on, as the owning thread's loop does.
    void advance(double seconds);
    void update();
    // Updates, then sends one payload (1..UDPLINK_MAX_PAYLOAD_BYTES) when
    // connected; false when it was not sent.
    bool send(const uint8_t* data, int bytes);
    // The oldest received payload, copied out; false when there is none.
    bool receive(std::vector<uint8_t>* payload);
    // UDPLINK_CLIENT_STATE_DISCONNECTED when there is no client.
    int state();
    // The server address as text; empty when there is no client.
    std::string server_address();
    void disconnect();

  private:
    std::mutex mutex_;
    udplink_client* client_ = nullptr;
    double time_ = 0.0;
};

class sctrl_server_link {
  public:
    sctrl_server_link() = default;
    ~sctrl_server_link();
    sctrl_server_link(const sctrl_server_link&) = delete;
    sctrl_server_link& operator=(const sctrl_server_link&) = delete;

    // Takes over the server (null: none); the previous one is destroyed.
    // The time value starts again at 0.0.
    void replace(udplink_server* server);
    bool exists();
    void advance(double seconds);
    void update();
    // Updates, then sends one payload to the client in the slot; false when
    // the slot holds none or the size is out of range.
    bool send(int client_index, const uint8_t* data, int bytes);
    bool receive(int client_index, std::vector<uint8_t>* payload);
    // The address of the slot's client as text; empty when the slot is free.
    std::string client_address(int client_index);

  private:
    std::mutex mutex_;
    udplink_server* server_ = nullptr;
    double time_ = 0.0;
};
