// The threaded fill of the blocks of the set-up: every near operator and every evaluation block of every leaf
// (exact Q2P, and the L2P and M2P of the expansions), every upward (Q2M, M2M) and downward (Q2L, M2L, L2L)
// operator, bit for bit, the neighbour and interaction lists, the five mutual inductance counters, the memory
// counters and standard output equal those of the one-thread set-up, whatever the thread count; the near operators
// equal an independent serial walk of Q2PD and Q2P in leaf order (a neighbour built earlier giving its block
// transposed); and the progress line reads as in the serial run.
#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expansion_internal.h"
#include "multipole_internal.h"
#include "tree_fixtures.h"

namespace {

using namespace tree_test;

struct DirectBlocks {
    std::vector<std::vector<double>> ops;   // every near_ops block, leaves in list order
    std::vector<std::vector<double>> eval;  // every eval_ops block, leaves in list order
    std::vector<std::vector<double>> expansion;  // up_ops, then down_ops, of every cube, levels and lists in order
    std::vector<std::vector<int>> lists;    // every cube's neighbours, then its interaction list, as grid positions
    int exact_eval = 0;                     // eval blocks of exact inductances (Q2P)
    long kernel_eval_rows = 0;              // target rows of the L2P and M2P blocks
    std::array<long, NUM_MEM_KINDS> memory{};
    MutualStats counts;
    std::string out;
    int leaves = 0;
};

std::vector<double> entries(const OpMatrix& m)
{
    return std::vector<double>(m.data(), m.data() + m.rows() * m.cols());
}

// The fixture's build inside a death test (no gtest capture there), with what it printed to standard output.
std::unique_ptr<Built> build_in_child(const std::string& input, const Options& opts, std::string& out)
{
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* file = std::tmpfile();
    dup2(fileno(file), 1);
    auto b = build(input, opts, false, false);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(file);
    out.clear();
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, file)) > 0;)
        out.append(buf, got);
    std::fclose(file);
    return b;
}

DirectBlocks set_up(const std::string& input, const Options& opts, int threads)
{
    omp_set_num_threads(threads);
    reset_mutual_stats();
    expansion_tables(opts.order);  // built once per process: before the counters are cleared, for every run alike
    alloc_reset();
    mem_by_kind.fill(0);
    DirectBlocks d;
    auto b = build_in_child(input, opts, d.out);
    d.counts = mutual_stats;
    d.memory = mem_by_kind;
    for (const Cube* c = b->sys->leaf_list; c != nullptr; c = c->next_leaf, ++d.leaves)
    {
        for (const OpMatrix* m : c->near_ops)
            d.ops.push_back(entries(*m));
        for (std::size_t k = 0; k < c->eval_ops.size(); ++k) {
            d.eval.push_back(entries(*c->eval_ops[k]));
            d.exact_eval += c->eval_kind[k];
            if (c->eval_kind[k] == 0)
                d.kernel_eval_rows += static_cast<long>(c->eval_ops[k]->rows());
        }
    }
    const MultipoleSystem& sys = *b->sys;
    for (int l = 1; l <= sys.depth; ++l)
        for (const Cube* c : level_cubes(sys, l))
            for (const std::vector<Cube*>* list : {&c->neighbors, &c->inter}) {
                std::vector<int>& at = d.lists.emplace_back();
                for (const Cube* o : *list)
                    at.insert(at.end(), {o->level, o->ix, o->iy, o->iz});
            }
    for (int l = 2; l <= sys.depth; ++l) {
        for (const Cube* c = sys.expanded_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_expanded)
            for (const OpMatrix* m : c->up_ops)
                d.expansion.push_back(entries(*m));
        for (const Cube* c = sys.local_exp_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_local_exp)
            for (const OpMatrix* m : c->down_ops)
                d.expansion.push_back(entries(*m));
    }
    lookup_release();
    return d;
}

// The serial walk the set-up replaces, on a fresh table: Q2PD of each leaf's Charges, then Q2P from each
// neighbour's, or the transpose of the block a neighbour earlier in the list holds for the same pair of cubes.
std::vector<std::vector<double>> serial_walk(const std::string& input, const Options& opts)
{
    omp_set_num_threads(1);
    std::string out;
    auto b = build_in_child(input, opts, out);
    lookup_init();
    std::vector<std::vector<double>> ops;
    std::vector<std::vector<OpMatrix>> by_leaf;
    std::vector<const Cube*> leaves;
    for (const Cube* c = b->sys->leaf_list; c != nullptr; c = c->next_leaf) {
        std::span<Charge* const> own(c->charges.data(), c->charges.size());
        std::vector<OpMatrix>& mine = by_leaf.emplace_back();
        mine.push_back(Q2PD(own));
        for (const Cube* n : c->neighbors) {
            std::size_t back = 0, k = 0;
            while (k < leaves.size() && leaves[k] != n)
                ++k;
            if (k < leaves.size())
                while (back < n->neighbors.size() && n->neighbors[back] != c)
                    ++back;
            if (k < leaves.size() && back < n->neighbors.size()) {
                const OpMatrix& a = by_leaf[k][back + 1];
                OpMatrix t(a.cols(), a.rows());
                for (std::size_t r = 0; r < a.rows(); ++r)
                    for (std::size_t i = 0; i < a.cols(); ++i)
                        t[i][r] = a[r][i];
                mine.push_back(std::move(t));
            } else {
                mine.push_back(Q2P({n->charges.data(), n->charges.size()}, own));
            }
        }
        leaves.push_back(c);
        for (const OpMatrix& m : mine)
            ops.push_back(entries(m));
    }
    lookup_release();
    return ops;
}

bool same_counts(const MutualStats& a, const MutualStats& b)
{
    return a.exact_mutual == b.exact_mutual && a.fourfil == b.fourfil && a.mutualfil == b.mutualfil &&
           a.found_in_table == b.found_in_table && a.perpendicular == b.perpendicular;
}

// Blocks differing bit for bit between a and b (or a size mismatch).
int differing_blocks(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].size() != b[k].size() ||
            std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(double)) != 0)
            ++n;
    return n;
}

// One case: the set-up on 1 and on `threads` threads and the serial walk; "" when all agree, else what differs.
std::string compare_setups(const std::string& input, const Options& opts, int threads, bool expansion_fill)
{
    const DirectBlocks one = set_up(input, opts, 1);
    const DirectBlocks many = set_up(input, opts, threads);
    if (one.leaves < 8 || one.exact_eval == 0 || one.counts.found_in_table == 0 || one.counts.exact_mutual == 0)
        return "the structure exercises too few leaves, exact evaluation blocks, table hits or exact formulas";
    // The expansion blocks are filled on several threads from about 1e6 operations: some 76 a target row at
    // order 2, so 13158 rows; the lists of a level from a thousand cubes.
    if (expansion_fill && (opts.order != 2 || one.kernel_eval_rows < 13158 || one.leaves < 1000))
        return "the structure has too few L2P and M2P rows (" + std::to_string(one.kernel_eval_rows) +
               ") or leaves (" + std::to_string(one.leaves) + ") for the threaded expansion blocks and lists";
    std::string why;
    if (!same_counts(one.counts, many.counts))
        why += "counters differ; ";
    if (const int d = differing_blocks(one.ops, many.ops); d != 0)
        why += std::to_string(d) + " blocks differ between 1 and " + std::to_string(threads) + " threads; ";
    if (const int d = differing_blocks(one.eval, many.eval); d != 0)
        why += std::to_string(d) + " evaluation blocks differ between 1 and " + std::to_string(threads) + " threads; ";
    if (const int d = differing_blocks(one.ops, serial_walk(input, opts)); d != 0)
        why += std::to_string(d) + " blocks differ from the serial walk; ";
    if (one.lists != many.lists)
        why += "neighbour or interaction lists differ between 1 and " + std::to_string(threads) + " threads; ";
    if (const int d = differing_blocks(one.expansion, many.expansion); d != 0)
        why += std::to_string(d) + " upward or downward blocks differ between 1 and " + std::to_string(threads) +
               " threads; ";
    if (expansion_fill && one.expansion.empty())
        why += "no upward or downward blocks; ";
    for (int k = 0; k < NUM_MEM_KINDS; ++k)
        if (one.memory[static_cast<std::size_t>(k)] != many.memory[static_cast<std::size_t>(k)])
            why += "memory counter " + std::to_string(k) + " differs; ";
    if (one.out != many.out)
        why += "standard output differs:\n" + one.out + "---\n" + many.out;
    return why;
}

}  // namespace

// Each case runs in a child process: the OpenMP threads it starts end with it (see ParallelFill). The child is a new
// run of the test program (threadsafe style), not a fork: earlier tests may have left OpenMP threads in this
// process, and the GNU OpenMP runtime of a forked child waits for them forever.
TEST(DirectFill, SameBlocksAndCountsAsTheOneThreadSetUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* why;
        std::string input;
        int level;
        int threads;
        bool expansion_fill;  // enough L2P and M2P rows and leaves that the expansion blocks and the lists of the
                              // deepest level are built on the threads
    } cases[] = {
        {"trace over a plane: congruent plane cells met out of order, entries taken over", plane(), -1, 4, false},
        {"finer plane, deeper: more leaves and transposed neighbour blocks, 7 threads", plane(24, 18), 4, 7, false},
        {"bus of three-filament bars, 3 threads (does not divide the leaves)", bus(16, 10.0, 3), 4, 3, false},
        {"lattice of short bars, eight per leaf: mostly table hits", lattice(8, 1e-3, 5e-4, 1e-4), 2, 4, false},
        {"plane of 48 x 36 cells, level 6: L2P, M2P, Q2M and Q2L blocks and the lists on 3 threads", plane(48, 36),
         6, 3, true},
    };
    for (const Case& c : cases) {
        const Options opts = multipole_options(c.level);
        EXPECT_EXIT(
            {
                const std::string why = compare_setups(c.input, opts, c.threads, c.expansion_fill);
                std::fprintf(stderr, "%s", why.c_str());
                std::exit(why.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "^$")
            << c.why;
    }
}

// A thousand leaves or more: the set-up reports the tenths of the leaves done on one line, and prints the same on
// 4 threads as on one.
TEST(DirectFill, ProgressLineOfAThousandLeaves)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string out[2];
            int leaves = 0;
            for (int k = 0; k < 2; ++k) {
                omp_set_num_threads(k == 0 ? 1 : 4);
                leaves = build_in_child(plane(48, 36), multipole_options(6), out[k])->sys->num_leaves;
                lookup_release();
            }
            const std::string line = "Multiplying " + std::to_string(leaves) +
                                     " matrices... 10.0 20.0 30.0 40.0 50.0 60.0 70.0 80.0 90.0 100.0\n";
            const bool ok = leaves >= 1000 && out[0].find(line) != std::string::npos && out[0] == out[1];
            std::fprintf(stderr, "%s", ok ? "" : (out[0] + "---\n" + out[1]).c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}
