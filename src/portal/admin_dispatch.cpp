#include "portal/admin_dispatch.h"

#include "portal/admin_endpoint.h"
#include "portal/admin_http.h"
#include "portal/admin_login.h"
#include "portal/admin_uploads.h"

namespace {

const AdminEndpoint* find_endpoint(const std::string& uri) {
    for (const AdminEndpoints* table : {&admin_read_endpoints(), &admin_write_endpoints()}) {
        for (const AdminEndpoint& endpoint : *table) {
            if (uri == endpoint.uri) return &endpoint;
        }
    }
    return nullptr;
}

}  // namespace

bool admin_dispatch(PortalRequest& request) {
    if (request.method == "GET") {
        if (request.uri == "/logout") {
            admin_logout(request);
            return true;
        }
        if (request.uri == "/admin_first_login") {
            admin_first_login(request);
            return true;
        }
        if (const AdminEndpoint* endpoint = find_endpoint(request.uri)) {
            if (!admin_query_authorised(request)) {
                request.answer(admin_text(ADMIN_NOT_AUTHORIZED));
            } else if (admin_query_has_line_break(request)) {
                request.answer(admin_text("error"));
            } else {
                endpoint->run(request);
            }
            return true;
        }
    } else if (request.method == "POST") {
        if (request.uri == "/login_admin") {
            admin_login(request);
            return true;
        }
        if (request.uri == "/uploadfrmw") {
            admin_upload_firmware(request);
            return true;
        }
        if (request.uri == "/uploadssl") {
            admin_upload_certificate(request);
            return true;
        }
    }
    return admin_page_access(request);
}
