/*
 * Builds GET requests to the cloud API and runs curl through env().read_program_output with a
 * fixed argument list. Each call names its query as pairs, and query_text joins them
 * percent-encoded. The API key travels both as a query value and in an ApiKey header. cloud_ad and
 * cloud_user_new keep only the first line of the answer. cloud_internet_plans relays the whole
 * answer but refuses one over its limit. Missing or empty output becomes CLOUD_FAILURE.
 */
#include "portal/cloud_client.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/log.h"
#include "portal/portal_text.h"

namespace {

// Output is read up to one byte beyond this, so a longer line can be cut to exactly this many
// characters.
constexpr size_t ANSWER_LINE_MAX = 1535;

using Query = std::vector<std::pair<const char*, std::string>>;

// E.g. {{"a","1"},{"b","2"}} gives "a=1&b=2", with no "&" before the first pair.
std::string query_text(const Query& query) {
    std::string text;
    for (const auto& [name, value] : query) {
        text += (text.empty() ? "" : "&") + std::string(name) + "=" + percent_encode(value);
    }
    return text;
}

// A header value cannot carry a line break into the request.
std::string header_value(std::string value) {
    // A CR or LF would end the header line and start another one, so both are removed.
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    return value;
}

// curl gives up connecting after 5 s, and on the whole request after 15 s,
// so a silent cloud cannot hold the worker that asked.
std::optional<std::string> cloud_answer(const std::string& api_key, const std::string& url,
                                        size_t max_bytes) {
    const std::vector<std::string> argv = {"curl",
                                           "--connect-timeout",
                                           "5",
                                           "--max-time",
                                           "15",
                                           "-X",
                                           "GET",
                                           "--header",
                                           "Accept: application/json",
                                           "--header",
                                           "ApiKey: " + header_value(api_key),
                                           url};
    // max_bytes caps how much output is read. Callers turn an empty optional into CLOUD_FAILURE.
    return env().read_program_output(argv, max_bytes);
}

std::string first_answer_line(const std::string& api_key, const std::string& url) {
    std::optional<std::string> output = cloud_answer(api_key, url, ANSWER_LINE_MAX + 1);
    if (!output) return CLOUD_FAILURE;
    // find gives npos when there is no line feed, and substr then keeps the whole output.
    std::string line = output->substr(0, output->find('\n'));
    // E.g. a 2000-byte line arrives as at most 1536 bytes and is cut here to 1535.
    if (line.size() > ANSWER_LINE_MAX) line.resize(ANSWER_LINE_MAX);
    // An answer that starts with a line feed has an empty first line, and so gives the failure
    // answer.
    return line.empty() ? CLOUD_FAILURE : line;
}

}  // namespace

std::string cloud_ad(const std::string& api_key, const std::string& hotspot_mac,
                     const std::string& client_mac, const std::string& age,
                     const std::string& gender, int show_connect, const std::string& base_url) {
    const Query query = {{"hotspotMAC", hotspot_mac},
                         {"userMAC", client_mac},
                         {"age", age},
                         {"gender", gender},
                         {"showConnect", std::to_string(show_connect)},
                         {"api_key", api_key}};
    return first_answer_line(api_key, base_url + "/ad?" + query_text(query));
}

std::string cloud_user_new(const std::string& api_key, const CloudNewUser& user,
                           const std::string& base_url) {
    const Query query = {{"userType", "1"},
                         {"username", user.user_name},
                         {"password", user.password},
                         {"mac", user.mac},
                         {"internetPlanId", user.plan_id},
                         {"firstName", user.first_name},
                         {"lastName", user.last_name},
                         {"email", user.email},
                         {"mobile", user.mobile},
                         {"contactPermission", user.contact_permission},
                         {"gender", user.gender},
                         {"birthday", user.birthday},
                         {"customField1", user.custom_field1},
                         {"customField2", user.custom_field2},
                         {"customField3", user.custom_field3},
                         {"api_key", api_key}};
    return first_answer_line(api_key, base_url + "/user/new?" + query_text(query));
}

std::string cloud_internet_plans(const std::string& api_key, const std::string& base_url) {
    // One byte past the limit is read, so an over-long answer can be told apart from one of
    // exactly CLOUD_PLANS_MAX bytes.
    std::optional<std::string> output =
        cloud_answer(api_key, base_url + "/internetplan?" + query_text({{"api_key", api_key}}),
                     CLOUD_PLANS_MAX + 1);
    if (output && output->size() > CLOUD_PLANS_MAX) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Internet plans answer over %zu bytes: not relayed", CLOUD_PLANS_MAX);
        return CLOUD_FAILURE;
    }
    // Unlike an over-long answer, an empty or missing one becomes CLOUD_FAILURE without a log
    // line.
    return output && !output->empty() ? *output : CLOUD_FAILURE;
}
