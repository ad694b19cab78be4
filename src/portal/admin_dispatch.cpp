#include "portal/admin_dispatch.h"

#include "portal/portal_pages.h"

void admin_dispatch(PortalRequest& request) { request.answer(not_found_response()); }
