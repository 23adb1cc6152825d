#include "driver.h"

int run_korvane(int, char**) { return 0; }
