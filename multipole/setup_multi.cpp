// `SetupMulti`: the whole set-up sequence of the hierarchy (placement, tree, exactness, lists, summary, and with
// the multipole product the operator matrices), plus the two services the run needs from it later: the
// frequency update of the superconductors' self terms and the reduced-model operator.
#include <cstdio>

#include "impedance.h"
#include "multipole_internal.h"
#include "options.h"

// Builds the cube hierarchy over the charges and hands back the system that the other two
// functions work on. The steps from placement to interaction lists run in a fixed order on one
// shared object, and operator matrices follow only for the multipole product. The
// `operators_built` flag set then is what lets `update_multipole_self_terms` touch the near
// blocks. `multipole_rom_multiply` wraps the same system in a callable that takes mesh vectors to
// filaments, through the inductance product, and back to meshes.
std::unique_ptr<MultipoleSystem> SetupMulti(Charge* charges, Problem& p)
{
    const Options& opts = *p.opts;
    account(static_cast<long>(sizeof(MultipoleSystem)), AMSC, KSITE("SetupMulti"));
    auto sys = std::make_unique<MultipoleSystem>();
    // A negative level starts the depth at 0 and passes 1 to `placeq`; level 3 gives depth 3 and
    // passes 0.
    sys->depth = opts.level >= 0 ? opts.level : 0;
    sys->order = opts.order;
    sys->debug = opts.debug;

    placeq(opts.level < 0 ? 1 : 0, *sys, charges, p);
    link_cube_tree(*sys);
    mark_exact_cubes(*sys);
    build_interaction_lists(*sys);

    std::printf("\nMultipole Summary\n");
    std::printf("  Expansion order: %d\n", sys->order);
    if (sys->mul_level == sys->depth) {
        std::printf("  Number of partitioning levels: %d\n", sys->depth);
    } else {
        std::printf("  Number of partitioning levels: %d\n", sys->mul_level);
        std::printf("  Number of levels for Preconditioner: %d\n", sys->depth);
    }
    std::printf("  Total number of filaments: %d\n", sys->num_charges);
    if (opts.mat_vect_prod != MULTIPOLE)
        return sys;

    build_operator_matrices(*sys);
    sys->operators_built = true;
    const double n = sys->num_charges;
    std::printf("Percentage of multiplies done by multipole: %.3g%%\n", n > 0 ? 100.0 * n * n / (n * n) : 0.0);
    if (sys->num_charges == 0)
        std::printf("Warning: no multipole acceleration\n");
    if (opts.debug) {
        std::printf("\nTIME AND MEMORY USAGE SYNOPSIS\n");
        memory_report();
    }
    return sys;
}

void update_multipole_self_terms(MultipoleSystem& sys)
{
    if (!sys.operators_built)
        return;
    for (Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf) {
        // The block belongs to the system's operator pool; only the cube's own block is rewritten.
        OpMatrix& own = const_cast<OpMatrix&>(*c->near_ops[0]);
        // Row r and column r both belong to charge r of the cube, so only the diagonal changes and
        // the mutual terms stay as built.
        for (std::size_t r = 0; r < c->charges.size(); ++r) {
            const Segment& seg = *c->charges[r]->fil->segment;
            // Segments with zero lambda or zero sigma keep their existing self term.
            if (seg.lambda != 0 && seg.sigma != 0)
                own[r][r] = calcp(c->charges[r], c->charges[r]);
        }
    }
}

RomMultiplyFn multipole_rom_multiply(MultipoleSystem& sys, Problem& problem)
{
    // Both captures are references, so the system and the problem must outlive the callable. Input
    // columns are offset by `first` but output columns are not: first = 4, count = 2 reads
    // basis[4] and basis[5] and writes W[0] and W[1].
    return [&sys, &problem](Dense<double>& W, const Dense<double>& basis, int first, int count) {
        const std::size_t nf = static_cast<std::size_t>(problem.num_fils);
        std::vector<double> current(nf), voltage(nf);
        for (int c = 0; c < count; ++c) {
            const std::vector<double>& y = basis[static_cast<std::size_t>(first + c)];
            if (y.size() < static_cast<std::size_t>(problem.num_mesh))
                mul_panic("barnoldi", __LINE__);
            for (std::size_t f = 0; f < nf; ++f) {
                double sum = 0;
                // A filament in mesh 2 with sign 1 and in mesh 5 with sign -1 carries y[2] - y[5].
                for (const MeshSign* m = problem.fil_meshes[f]; m != nullptr; m = m->next)
                    sum += m->sign == 1 ? y[static_cast<std::size_t>(m->mesh)] : -y[static_cast<std::size_t>(m->mesh)];
                current[f] = sum;
            }
            // The buffer is shared by all columns, so the previous column's voltages are cleared
            // before the product.
            std::fill(voltage.begin(), voltage.end(), 0.0);
            const double* in[1] = {current.data()};
            double* out[1] = {voltage.data()};
            multipole_L_product(sys, problem.charges, in, out, 1);
            std::vector<double>& w = W[static_cast<std::size_t>(c)];
            for (int m = 0; m < problem.num_mesh; ++m) {
                double sum = 0;
                for (const MeshElement* e = problem.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next)
                    sum += e->sign * voltage[static_cast<std::size_t>(e->fil_index)];
                // Written by index without resizing, so each W column needs at least `num_mesh`
                // entries beforehand. The result is the negated mesh sum.
                w[static_cast<std::size_t>(m)] = -sum;
            }
        }
    };
}
