// Stand-ins for the kernel expansion operators until their sources (expansion.cmake) are part of the tree: a run
// that needs one stops with a message instead of computing anything. Built only when expansion.cmake is absent.
#include "fatal.h"
#include "multipole.h"

namespace {
[[noreturn]] void missing(const char* name)
{
    fatal("The multipole expansion operator %s is not part of this build.\n", name);
}
}  // namespace

OpMatrix Q2M(std::span<Charge* const>, Point3, int) { missing("Q2M"); }
OpMatrix M2M(Point3, Point3, int) { missing("M2M"); }
OpMatrix M2L(Point3, Point3, int) { missing("M2L"); }
OpMatrix L2L(Point3, Point3, int) { missing("L2L"); }
OpMatrix Q2L(std::span<Charge* const>, Point3, int) { missing("Q2L"); }
OpMatrix M2P(Point3, std::span<Charge* const>, int) { missing("M2P"); }
OpMatrix L2P(Point3, std::span<Charge* const>, int) { missing("L2P"); }
