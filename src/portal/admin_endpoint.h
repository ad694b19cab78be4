// One GET endpoint of the administration interface; each runs only after
// the token check.
#pragma once

#include <vector>

#include "portal/portal_request.h"

struct AdminEndpoint {
    const char* uri;
    void (*run)(PortalRequest& request);
};

using AdminEndpoints = std::vector<AdminEndpoint>;

const AdminEndpoints& admin_read_endpoints();
const AdminEndpoints& admin_write_endpoints();
