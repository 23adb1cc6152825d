// Program entry of vistrel; the run lives in the renderer library.
#include <cstdlib>

#include "renderer.h"

int main(int argc, char** argv) { std::exit(vistrel::vistrel_main(argc, argv)); }
