/*
 * Routes one admin request. The first-login probe goes straight through. Calls that use or hand
 * out the session are picked by method and URI. Anything else falls to page access. Before a
 * picked call runs, a request whose Origin names another site is turned away. GET endpoints come
 * from the read and write tables, and each runs only after the query-token and line-break checks.
 */
#include "portal/admin_dispatch.h"

#include "portal/admin_endpoint.h"
#include "portal/admin_http.h"
#include "portal/admin_login.h"
#include "portal/admin_uploads.h"

namespace {

using AdminCall = void (*)(PortalRequest& request);

const AdminEndpoint* find_endpoint(const std::string& uri) {
    // The read table is searched before the write table, so a URI in both runs its read entry.
    for (const AdminEndpoints* table : {&admin_read_endpoints(), &admin_write_endpoints()}) {
        for (const AdminEndpoint& endpoint : *table) {
            if (uri == endpoint.uri) return &endpoint;
        }
    }
    return nullptr;
}

void run_endpoint(PortalRequest& request) {
    if (!admin_query_authorised(request)) {
        request.answer(admin_text(ADMIN_NOT_AUTHORIZED));
    } else if (admin_query_has_line_break(request)) {
        request.answer(admin_text("error: a value holds a line break"));
    } else {
        // Never null here: session_call returns run_endpoint only after find_endpoint matched this
        // same URI.
        find_endpoint(request.uri)->run(request);
    }
}

// The calls that use or hand out the administrator's session; null for
// the pages.
AdminCall session_call(const PortalRequest& request) {
    if (request.method == "GET") {
        if (request.uri == "/logout") return admin_logout;
        if (request.uri == "/admin_token") return admin_session_token;
        // A POST to an endpoint URI matches nothing here, so it goes to page access.
        if (find_endpoint(request.uri)) return run_endpoint;
    } else if (request.method == "POST") {
        if (request.uri == "/login_admin") return admin_login;
        if (request.uri == "/uploadfrmw") return admin_upload_firmware;
        if (request.uri == "/uploadssl") return admin_upload_certificate;
    }
    return nullptr;
}

}  // namespace

bool admin_dispatch(PortalRequest& request) {
    // Handled before the Origin test: it needs no token and only tells whether a setup code is
    // awaited.
    if (request.method == "GET" && request.uri == "/admin_first_login") {
        admin_first_login(request);
        return true;
    }
    const AdminCall call = session_call(request);
    if (!call) return admin_page_access(request);
    // A page of another site that the administrator opens gets none of
    // them, whatever its request carries.
    if (admin_from_foreign_page(request)) {
        const bool to_login = request.uri == "/login_admin" || request.uri == "/logout";
        request.answer(to_login ? admin_to_login_redirect() : admin_text(ADMIN_NOT_AUTHORIZED));
        return true;
    }
    call(request);
    return true;
}
