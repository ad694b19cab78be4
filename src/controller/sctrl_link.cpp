/*
 * Wraps a udplink client or server handle so that every call on it runs under the link's own
 * mutex, and keeps the time value that the udplink update calls receive. replace hands in a new
 * handle and destroys the old one, all under the lock. send updates first so the connection state
 * it checks is current. receive copies a packet into the caller's vector and frees it before the
 * lock is released, so no udplink buffer is held past the call.
 */
#include "controller/sctrl_link.h"

namespace {

// A payload must hold at least one byte and at most UDPLINK_MAX_PAYLOAD_BYTES; zero, negative and
// oversized counts are refused before udplink sees them.
bool payload_size_fits(int bytes) { return bytes >= 1 && bytes <= UDPLINK_MAX_PAYLOAD_BYTES; }

std::string address_text(const udplink_address* address) {
    // The result becomes a std::string before this stack buffer goes out of scope.
    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    return udplink_address_to_string(address, text);
}

}  // namespace

// Destruction goes through replace, so the last handle is destroyed under the mutex like any other
// swap.
sctrl_client_link::~sctrl_client_link() { replace(nullptr); }

void sctrl_client_link::replace(udplink_client* client) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_) udplink_client_destroy(client_);  // disconnects first
    client_ = client;
    // Each new handle starts its clock from zero again, and the owning loop's advance calls count
    // up from there.
    time_ = 0.0;
}

bool sctrl_client_link::exists() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ != nullptr;
}

void sctrl_client_link::advance(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ += seconds;
}

void sctrl_client_link::update() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_) udplink_client_update(client_, time_);
}

bool sctrl_client_link::send(const uint8_t* data, int bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_ || !payload_size_fits(bytes)) return false;
    // Updating first moves the connection state on to the current time, so a link that connected
    // since the last loop pass can send now.
    udplink_client_update(client_, time_);
    if (udplink_client_state(client_) != UDPLINK_CLIENT_STATE_CONNECTED) return false;
    udplink_client_send_packet(client_, data, bytes);
    return true;
}

bool sctrl_client_link::receive(std::vector<uint8_t>* payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_) return false;
    int bytes = 0;
    uint64_t sequence = 0;
    uint8_t* packet = udplink_client_receive_packet(client_, &bytes, &sequence);
    if (!packet) return false;
    // The caller's vector is only touched when a packet arrived; it is copied out before the free
    // below.
    payload->assign(packet, packet + bytes);
    udplink_client_free_packet(client_, packet);
    return true;
}

int sctrl_client_link::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ ? udplink_client_state(client_) : UDPLINK_CLIENT_STATE_DISCONNECTED;
}

std::string sctrl_client_link::server_address() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ ? address_text(udplink_client_server_address(client_)) : std::string();
}

void sctrl_client_link::disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_) udplink_client_disconnect(client_);
}

sctrl_server_link::~sctrl_server_link() { replace(nullptr); }

void sctrl_server_link::replace(udplink_server* server) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_) udplink_server_destroy(server_);  // stops it first
    server_ = server;
    time_ = 0.0;
}

bool sctrl_server_link::exists() {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_ != nullptr;
}

void sctrl_server_link::advance(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ += seconds;
}

void sctrl_server_link::update() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_) udplink_server_update(server_, time_);
}

bool sctrl_server_link::send(int client_index, const uint8_t* data, int bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stopped server, a slot index outside 0..UDPLINK_MAX_CLIENTS-1 or a bad size returns false
    // without updating.
    if (!server_ || !udplink_server_running(server_) || client_index < 0 ||
        client_index >= UDPLINK_MAX_CLIENTS || !payload_size_fits(bytes)) {
        return false;
    }
    udplink_server_update(server_, time_);
    // A slot with no connected client gives false after the update, so a sweep over every slot
    // counts only those that took the payload.
    if (!udplink_server_client_connected(server_, client_index)) return false;
    udplink_server_send_packet(server_, client_index, data, bytes);
    return true;
}

bool sctrl_server_link::receive(int client_index, std::vector<uint8_t>* payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!server_ || client_index < 0 || client_index >= UDPLINK_MAX_CLIENTS) return false;
    int bytes = 0;
    uint64_t sequence = 0;
    uint8_t* packet = udplink_server_receive_packet(server_, client_index, &bytes, &sequence);
    if (!packet) return false;
    payload->assign(packet, packet + bytes);
    udplink_server_free_packet(server_, packet);
    return true;
}

std::string sctrl_server_link::client_address(int client_index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A slot with no connected client gives an empty string, which the send hooks treat as a free
    // slot.
    if (!server_ || client_index < 0 || client_index >= UDPLINK_MAX_CLIENTS ||
        !udplink_server_client_connected(server_, client_index)) {
        return std::string();
    }
    return address_text(udplink_server_client_address(server_, client_index));
}
