// The owner of a client socket: closed with the client record that holds it.
#include <unistd.h>

#include "radius/radius.h"

SocketFd::~SocketFd() {
    if (fd_ >= 0) close(fd_);
}

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}
