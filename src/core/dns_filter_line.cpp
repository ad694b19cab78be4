/*
 * Any value other than 1 comments out the deployment's filter address and ignores filter_ip.
 */
#include "core/dns_filter_line.h"

#include "core/deployment.h"

std::string dns_filter_line(int dns_web_filtering, const std::string& filter_ip) {
    if (dns_web_filtering == 1) return "server=" + filter_ip + "\n";
    return "#server=" + deployment().dns_filter_ip + "\n";
}
