// The web server's request hook: every request on the daemon's ports passes
// through the portal's dispatch.
#pragma once

#include "portal/portal_request.h"
#include "web/webserver.h"

// Registered with web_start; user_data is the document root (a C string).
// Non-null when the portal answered (possibly with nothing), null when the
// web server is to serve the file itself.
void* portal_request_handler(web_event event, web_connection* conn,
                             const web_request_info* request_info);

// The dispatch of one prepared request: admin hosts, existing files, the
// hotspot state, the session and the login machinery, in that order. True
// when answered, false when the file under document_root is to be served.
bool portal_dispatch(PortalRequest& request, const std::string& document_root);
