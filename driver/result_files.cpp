#include "result_files.h"
