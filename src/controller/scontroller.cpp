#include "controller/scontroller.h"

int sctrl_init() { return 0; }

double scontroller_setup(int& enabled) {
    enabled = 0;
    return 0;
}
