// The local collection of the cube-based preconditioners: a cube with its adjacent neighbours, their filaments
// and partial inductances (dense L or the hierarchy's direct blocks), the charge lookup of the diagonal rows, and
// the row storage of P.
#include <cstdio>
#include <cstdlib>

#include "precond_internal.h"

// Gathers, for one cube at a time, the filaments and partial inductances that the preconditioner
// builders assemble their local matrices from, and stores the finished rows of P. A build calls
// prepare_work once, then for each cube collect_local, fill_local_inductance and, before the next
// cube, release_local. The two middle steps share the LocalSet, whose offsets tie each cube to its
// block of rows and columns, while fil_local maps a filament number back to its local position.
// Inductances come from the dense L when it is there, otherwise from the cubes' direct blocks.
void precond_panic(int line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Quorrel: panic in file `%s' at line %d.\n", "Precond", line);
    std::fflush(stderr);
    std::abort();
}

int near_slot(const Cube& a, const Cube& b)
{
    if (a.near_ops.empty())
        return -1;
    if (&a == &b)
        return 0;
    // Neighbour k owns block k + 1 because block 0 is the cube with itself: neighbour 2 needs
    // near_ops[3], so a list of only 3 blocks gives -1.
    for (std::size_t k = 0; k < a.neighbors.size(); ++k)
        if (a.neighbors[k] == &b)
            return k + 1 < a.near_ops.size() ? static_cast<int>(k) + 1 : -1;
    return -1;
}

std::vector<const Cube*> leaf_cubes(const MultipoleSystem& sys)
{
    std::vector<const Cube*> cubes;
    // A negative count would become a huge size in the cast, so it is clamped to 0.
    cubes.reserve(static_cast<std::size_t>(sys.num_leaves > 0 ? sys.num_leaves : 0));
    for (const Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf)
        cubes.push_back(c);
    return cubes;
}

void collect_local(const Cube& Q, bool neighbours, LocalSet& set, std::vector<int>& fil_local)
{
    set.cubes.clear();
    set.start.clear();
    set.fils.clear();
    set.filp.clear();
    set.cubes.push_back(&Q);
    if (neighbours)
        for (const Cube* nb : Q.neighbors)
            if (nb != nullptr && nb != &Q && cubes_adjacent(Q, *nb))
                set.cubes.push_back(nb);
    for (const Cube* c : set.cubes) {
        set.start.push_back(set.n());
        for (const Charge* ch : c->charges) {
            const int f = ch->fil->fil_index;
            // Read before the push_back, so n() is the index this filament is about to take.
            fil_local[static_cast<std::size_t>(f)] = set.n();
            set.fils.push_back(f);
            set.filp.push_back(ch->fil);
        }
    }
    set.start.push_back(set.n());
    // Q goes in first, so the second offset is its filament count: 3 charges in Q and 2 in one
    // neighbour give start = {0, 3, 5} and own = 3.
    set.own = set.start[1];
}

void release_local(const LocalSet& set, std::vector<int>& fil_local)
{
    // Resets just the entries this set marked, so it must run before the set is collected again
    // and fils is lost.
    for (int f : set.fils)
        fil_local[static_cast<std::size_t>(f)] = -1;
}

bool fill_local_inductance(const Problem& p, LocalSet& set, bool all_pairs)
{
    const std::size_t n = set.fils.size();
    if (set.L.size() < n * n)
        set.L.resize(n * n);
    // L keeps its largest size across cubes, so values of an earlier cube must be wiped; the row
    // stride is the current n.
    std::fill(set.L.begin(), set.L.begin() + static_cast<std::ptrdiff_t>(n * n), 0.0);
    const int nc = static_cast<int>(set.cubes.size());
    for (int ci = 0; ci < nc; ++ci)
        for (int cj = 0; cj < nc; ++cj) {
            // Without all_pairs only Q's block row and block column are filled: with two
            // neighbours, 5 of the 9 blocks.
            if (!all_pairs && ci != 0 && cj != 0)
                continue;
            const int r0 = set.start[ci], r1 = set.start[ci + 1];
            const int c0 = set.start[cj], c1 = set.start[cj + 1];
            if (!p.L.empty()) {
                for (int a = r0; a < r1; ++a)
                    for (int b = c0; b < c1; ++b)
                        set.L[a * n + b] = p.L[set.fils[a]][set.fils[b]];
                continue;
            }
            if (set.cubes[0]->near_ops.empty())
                return false;
            const Cube& rows = *set.cubes[ci];
            // The block comes from the row cube's own list, so (ci, cj) and (cj, ci) are looked up
            // separately, not mirrored.
            const int slot = near_slot(rows, *set.cubes[cj]);
            if (slot < 0)
                precond_panic(__LINE__);
            const OpMatrix& blk = *rows.near_ops[static_cast<std::size_t>(slot)];
            if (static_cast<int>(blk.rows()) != r1 - r0 || (r1 > r0 && static_cast<int>(blk.cols()) != c1 - c0))
                precond_panic(__LINE__);
            for (int a = r0; a < r1; ++a)
                for (int b = c0; b < c1; ++b)
                    set.L[a * n + b] = blk[static_cast<std::size_t>(a - r0)][static_cast<std::size_t>(b - c0)];
        }
    return true;
}

int locate_filament(const MultipoleSystem& sys, const Filament& f, const Cube*& cube, int& pos)
{
    const Charge* ch = f.charge;
    cube = ch == nullptr ? nullptr : cube_of_point(sys, ch->x, ch->y, ch->z);
    if (cube == nullptr)
        return PRECOND_NO_CUBE;
    // Matched by address, not by coordinates; pos stays untouched when the charge isn't found.
    for (std::size_t k = 0; k < cube->charges.size(); ++k)
        if (cube->charges[k] == ch) {
            pos = static_cast<int>(k);
            return PRECOND_BUILD_OK;
        }
    return PRECOND_CHARGE_NOT_IN_CUBE;
}

int self_inductance(const Problem& p, const MultipoleSystem* sys, const Filament& f, double& l)
{
    if (!p.L.empty()) {
        l = p.L[f.fil_index][f.fil_index];
        return PRECOND_BUILD_OK;
    }
    if (sys == nullptr)
        return PRECOND_NO_INDUCTANCE;
    const Cube* cube = nullptr;
    int pos = 0;
    // Works because PRECOND_BUILD_OK is zero: any other status is passed on and l keeps its old
    // value.
    if (int st = locate_filament(*sys, f, cube, pos))
        return st;
    if (cube->near_ops.empty())
        return PRECOND_NO_INDUCTANCE;
    if (static_cast<int>(cube->near_ops[0]->rows()) != static_cast<int>(cube->charges.size()))
        precond_panic(__LINE__);
    l = (*cube->near_ops[0])[static_cast<std::size_t>(pos)][static_cast<std::size_t>(pos)];
    return PRECOND_BUILD_OK;
}

void prepare_work(const Problem& p, PrecondWork& w)
{
    const auto meshes = static_cast<std::size_t>(p.num_mesh);
    if (w.best.size() != meshes) {
        w.best = alloc_vector<int>(p.num_mesh, AMSC, KSITE("Precond"));
        w.count = alloc_vector<int>(p.num_mesh, AMSC, KSITE("Precond"));
        w.own = alloc_vector<int>(p.num_mesh, AMSC, KSITE("Precond"));
        w.local_of = alloc_vector<int>(p.num_mesh, AMSC, KSITE("Precond"));
    }
    if (w.fil_local.size() != static_cast<std::size_t>(p.num_fils))
        w.fil_local = alloc_vector<int>(p.num_fils, AMSC, KSITE("Precond"));
    // Starting at -1 lets any positive count win a mesh's row, and a mesh still at -1 after the
    // cubes is one that got none.
    std::fill(w.best.begin(), w.best.end(), -1);
    std::fill(w.count.begin(), w.count.end(), 0);
    std::fill(w.own.begin(), w.own.end(), 0);
    std::fill(w.local_of.begin(), w.local_of.end(), -1);
    std::fill(w.fil_local.begin(), w.fil_local.end(), -1);
}

void set_precond_row(Problem& p, PrecondWork& w, int mesh, const int* cols, const cx* values, int count)
{
    // Points at the link to be filled, the row's head or an element's next, so an empty row needs
    // no special case.
    PrecondElement** link = &p.mesh_precond[static_cast<std::size_t>(mesh)];
    for (int k = 0; k < count; ++k) {
        PrecondElement* e = *link;
        if (e == nullptr) {
            if (w.spare != nullptr) {
                e = w.spare;
                w.spare = e->next;
            } else {
                account(static_cast<long>(sizeof(PrecondElement)), AMSC, KSITE("Precond"));
                // Rows hold raw pointers into the pool, so its elements must stay where they are
                // as it grows.
                e = &w.pool.emplace_back();
            }
            // Cuts a reused element off from the spare list; otherwise the row would run on into
            // it.
            e->next = nullptr;
            *link = e;
        }
        e->mesh = cols[k];
        e->value = values[k];
        link = &e->next;
    }
    // A shorter row than before: its stale tail goes back to the spare elements.
    if (PrecondElement* tail = *link; tail != nullptr) {
        // Finds the tail's end so the whole chain is spliced in at once: a row of 5 rewritten with
        // 3 gives back 2, and a count of 0 empties the row.
        PrecondElement* last = tail;
        while (last->next != nullptr)
            last = last->next;
        last->next = w.spare;
        w.spare = tail;
        *link = nullptr;
    }
}
