// The shaping of the nftables layout as text: a client's download goes to
// its HTB class by the priority the table gives its packets (no filter list
// on the device), its upload is policed by a limit that its element in the
// table's set of limits carries. Pure functions, so that tests
// check the texts exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The HTB class a download mark names: "1:d" for "0xd" (HTB's minors are
// 16 bits); none when the mark is no whole number in 1..0xffff.
std::optional<std::string> nft_download_class(const std::string& download_mark);

// The connection mark that carries a class to the client's IPv6 download
// ("meta priority" takes it whole): 0x1000d for "1:d"; none for a text
// that is no class "1:<minor>" as nft_download_class writes it.
std::optional<uint32_t> nft_class_mark(const std::string& klass);
// The class a mark carries; none when the mark is no class's.
std::optional<std::string> nft_mark_class(uint64_t mark);

// A client's upload police, from its upload rate (any unit, rate_text.h).
struct NftUploadLimit {
    uint64_t bytes_per_second = 0;
    uint64_t burst_bytes = 0;  // the police burst of the iptables layout, at least 1
};
// None for a text that is no rate: the client's upload is then not
// policed, as a police filter with that rate would not load.
std::optional<NftUploadLimit> nft_upload_limit(const std::string& upload_rate);

// tc batch lines on each shaping device: the root HTB qdisc (its default
// class 30 does not exist, so unclassified traffic goes unshaped), and a
// client's class at a rate, given to tc in kbit ("replace" creates it when
// missing). A device that is no batch value, or a text that is no rate, is
// left out with its line.
std::string htb_roots(const std::vector<std::string>& devices);
std::string htb_roots_deletion(const std::vector<std::string>& devices);
std::string htb_class(const std::vector<std::string>& devices, const std::string& klass,
                      const std::string& rate);
std::string htb_class_deletion(const std::vector<std::string>& devices, const std::string& klass);
