#include "firewall/nftables_listing.h"

#include <cctype>

#include "core/json_reader.h"
#include "firewall/mac_address.h"

namespace {

bool plain_address(const std::string& text) { return nft_address(text) == text; }

bool plain_mac(const std::string& text) {
    const std::optional<std::string> match = mac_match_text(text);
    return match && *match == text;
}

bool plain_class(const std::string& text) {
    if (text == "none") return true;
    if (text.size() < 3 || text.size() > 6 || text.compare(0, 2, "1:") != 0) return false;
    for (size_t i = 2; i < text.size(); ++i) {
        if (!isxdigit(static_cast<unsigned char>(text[i])) ||
            isupper(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// A chain name as fw4 writes them: letters, digits and "_".
bool plain_name(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

uint64_t saturating_sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// One element of a set: its key and, with a counter, the bytes counted.
struct Element {
    const JsonValue* key = nullptr;
    std::optional<uint64_t> bytes;
};

// A bare key, or {"elem": {"val": KEY, "counter": {"packets": N, "bytes": N}}}.
std::optional<Element> element_of(const JsonValue& item) {
    const JsonValue* wrapped = item.member("elem");
    if (wrapped == nullptr) return Element{&item, std::nullopt};
    Element element{wrapped->member("val"), std::nullopt};
    if (element.key == nullptr) return std::nullopt;
    if (const JsonValue* counter = wrapped->member("counter")) {
        const JsonValue* bytes = counter->member("bytes");
        if (bytes == nullptr || !bytes->unsigned_value()) return std::nullopt;
        element.bytes = bytes->unsigned_value();
    }
    return element;
}

std::optional<std::string> plain_key(const Element& element) {
    if (!element.key->is_string() || !plain_address(element.key->text)) return std::nullopt;
    return element.key->text;
}

// An address . MAC key.
std::optional<std::pair<std::string, std::string>> sender_key(const Element& element) {
    const JsonValue* concat = element.key->member("concat");
    if (concat == nullptr || concat->items.size() != 2) return std::nullopt;
    const JsonValue& address = concat->items[0];
    const JsonValue& mac = concat->items[1];
    if (!address.is_string() || !mac.is_string() || !plain_address(address.text) ||
        !plain_mac(mac.text)) {
        return std::nullopt;
    }
    return std::make_pair(address.text, mac.text);
}

void read_sender(const std::string& set, const Element& element, NftListing& listing) {
    const auto key = sender_key(element);
    if (!key) return;
    const auto& [address, mac] = *key;
    if (set == "clients4") {
        listing.clients[address].macs.push_back(mac);
        return;
    }
    listing.clients[address].counted_macs.push_back(mac);
    if (element.bytes) {
        uint64_t& sum = listing.upload_bytes[address];
        sum = saturating_sum(sum, *element.bytes);
    }
}

// A map's element: [KEY, VALUE].
void read_map_element(const std::string& map, const JsonValue& item, NftListing& listing) {
    if (item.kind != JsonValue::Kind::array || item.items.size() != 2) return;
    const std::optional<Element> element = element_of(item.items[0]);
    const JsonValue& value = item.items[1];
    std::optional<std::string> address = element ? plain_key(*element) : std::nullopt;
    if (!address || !value.is_string()) return;
    if (map == "download4" && plain_class(value.text)) {
        listing.clients[*address].klass = value.text;
        if (element->bytes) listing.download_bytes[*address] = *element->bytes;
    }
}

void read_set(const JsonValue& body, bool map, NftListing& listing) {
    const std::optional<std::string> name = body.string_member("name");
    if (!name) return;
    listing.sets.insert(*name);
    const JsonValue* elements = body.member("elem");
    if (elements == nullptr) return;
    for (const JsonValue& item : elements->items) {
        if (map) {
            read_map_element(*name, item, listing);
            continue;
        }
        const std::optional<Element> element = element_of(item);
        if (!element) continue;
        if (*name == "clients4" || *name == "upload4") {
            read_sender(*name, *element, listing);
        } else if (const std::optional<std::string> address = plain_key(*element)) {
            if (*name == "upload_limits4") listing.clients[*address].limited = true;
            if (*name == "devices4") listing.devices.push_back(*address);
            if (*name == "garden4") listing.garden.insert(*address);
        }
    }
}

bool in_table(const JsonValue& body, const char* kind, const char* table) {
    const std::optional<std::string> name =
        body.string_member(std::string(kind) == "table" ? "name" : "table");
    return body.string_member("family") == "inet" && name == table;
}

const JsonValue* listed_objects(const std::optional<JsonValue>& root) {
    if (!root) return nullptr;
    const JsonValue* objects = root->member("nftables");
    return objects != nullptr && objects->kind == JsonValue::Kind::array ? objects : nullptr;
}

}  // namespace

std::optional<NftListing> nft_listing(const std::string& json) {
    const std::optional<JsonValue> root = json_parse(json);
    const JsonValue* objects = listed_objects(root);
    if (objects == nullptr) return std::nullopt;
    NftListing listing;
    bool table = false;
    for (const JsonValue& object : objects->items) {
        if (object.kind != JsonValue::Kind::object || object.members.size() != 1) continue;
        const std::string& kind = object.members[0].key;
        const JsonValue& body = object.members[0].value;
        if (!in_table(body, kind.c_str(), NFT_TABLE_NAME)) continue;
        if (kind == "table") {
            table = true;
        } else if (kind == "set" || kind == "map") {
            read_set(body, kind == "map", listing);
        } else if (kind == "chain") {
            if (std::optional<std::string> name = body.string_member("name"))
                listing.chains.insert(*name);
        }
    }
    if (!table) return std::nullopt;
    return listing;
}

std::vector<Fw4Rule> fw4_blockall_rules(const std::string& json) {
    const std::optional<JsonValue> root = json_parse(json);
    const JsonValue* objects = listed_objects(root);
    std::vector<Fw4Rule> rules;
    if (objects == nullptr) return rules;
    for (const JsonValue& object : objects->items) {
        const JsonValue* rule = object.member("rule");
        if (rule == nullptr || !in_table(*rule, "rule", "fw4") ||
            rule->string_member("comment") != "!fw4: BlockAll") {
            continue;
        }
        const JsonValue* handle = rule->member("handle");
        const std::optional<std::string> chain = rule->string_member("chain");
        if (handle != nullptr && handle->unsigned_value() && chain && plain_name(*chain)) {
            rules.push_back(Fw4Rule{*chain, *handle->unsigned_value()});
        }
    }
    return rules;
}
