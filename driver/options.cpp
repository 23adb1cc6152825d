#include "options.h"

Options gather_opts(int, char**) { return Options{}; }
