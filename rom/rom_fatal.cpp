// The messages of a failed reduced-order model step (standard error, exit status 1).
#include "fatal.h"
#include "rom.h"

// Picks the message by status code, adding `detail` where the format takes it; the cases need no
// break because `fatal_err` does not return.
void rom_fatal(const RomStatus& status)
{
    switch (status.code) {
    case ROM_PORT_INDEX:
        fatal_err("Indexing into matrix C out of bounds\n");
    case ROM_SPARSE_CREATE:
        fatal_err("Couldn't create sparse matrix, err %d\n", status.detail);
    case ROM_MRMT_INDEX:
        fatal_err("Indexing into matrix MRMt out of bounds\n");
    case ROM_FACTOR:
        fatal_err("Error on factor: %d\n", status.detail);
    case ROM_SOLVE:
        fatal_err("Error on sparse solve\n");
    // Takes ROM_BAD_SIZE and any unlisted code, even ROM_OK, so callers must test `ok()` first.
    default:
        fatal_err("Internal error: reduced-order model sizes do not fit (%d)\n", status.detail);
    }
}
