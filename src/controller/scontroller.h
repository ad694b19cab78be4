// Multi-AP controller: start-up entry points.
#pragma once

// Transport initialisation before the configuration is used; 0 on success.
int sctrl_init();
// Sets the controller up (time, benchmark, election, threads); enabled
// receives whether it runs. Returns the benchmark points.
double scontroller_setup(int& enabled);
