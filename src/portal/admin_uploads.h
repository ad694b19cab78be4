// Firmware and TLS certificate from the admin page: "/uploadfrmw" stores
// and checks an image, "/do_flash" writes it, "/uploadssl" checks a PEM
// file, puts it in place and ends the daemon so that it starts with it.
// The uploads take the token in the query, as every other call does: a
// browser sends the cookie with whatever page made the request.
#pragma once

#include "portal/portal_request.h"

void admin_upload_firmware(PortalRequest& request);
void admin_flash_firmware(PortalRequest& request);
void admin_upload_certificate(PortalRequest& request);
