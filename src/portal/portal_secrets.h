// The secrets the owner needs, made at start-up: the operator's key for the
// portal API's throttle when the configuration has none, and the setup code
// of the first admin login while the router has no administrator.
#pragma once

void portal_secrets_prepare();
