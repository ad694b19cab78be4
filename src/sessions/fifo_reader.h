// Client discovery from the dnsmasq and hostapd event FIFOs.
#pragma once

// Thread body reading both FIFOs (descriptors opened non-blocking; -1 for
// one that could not be opened).
void fifo_reader_thread(int dnsmasq_fd, int hostapd_fd);
