// The mutual inductance lookup table: near-field results of aligned parallel pairs, remembered under a key that
// describes the pair up to translation and mirroring, so that congruent pairs are computed once.
//
// Key (ten non-negative numbers): k0 = 1 when both segments start on ground-plane nodes; k1..k3 height, width,
// length of the "first" filament (the smaller cross-section; filament 2 on a tie), k4..k6 those of the other;
// k7..k9 = |u_h·Δ|, |u_w·Δ|, |e·Δ| with Δ = (a0 + a1) − (b0 + b1) in filament 1's frame. Two numbers are equal
// when both are zero or (x + y)·1e-13 > |x − y|.
//
// Storage: a trie of depth ten, each level a sibling list sorted by decreasing value, the tenth level's child
// being a cell with |M|. Nodes (24 bytes) and cells (8 bytes) are carved from pooled blocks of 256 elements.
// The table is a global of the program: it lives from start-up until the inductance matrix has been filled.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "fatal.h"
#include "impedance_internal.h"

struct TrieNode {
    double value;
    TrieNode* next;  // next sibling (smaller value)
    union {
        TrieNode* child;  // levels 0..8: the next level's list
        double* cell;     // level 9: the stored magnitude
    };
};
static_assert(sizeof(TrieNode) == 24, "trie nodes are 24-byte elements");

namespace {

constexpr int BLOCK = 256;

// Elements handed out one after another from blocks of 256; blocks are released all at once.
template <class T>
struct EntryPool {
    std::vector<std::unique_ptr<T[]>> blocks;  // newest last
    int used = BLOCK;                          // elements taken from the current block

    T* take()
    {
        if (used == BLOCK) {
            try {
                blocks.reserve(blocks.size() + 1);
                blocks.push_back(std::make_unique<T[]>(BLOCK));
            } catch (const std::bad_alloc&) {
                fatal_err("Out of memory in AllocAnEntry. size = %d, block = %d\n", static_cast<int>(sizeof(T)),
                          BLOCK);
            }
            used = 0;
        }
        return &blocks.back()[static_cast<std::size_t>(used++)];
    }
    void release()
    {
        blocks.clear();
        blocks.shrink_to_fit();
        used = BLOCK;
    }
    long bytes() const { return static_cast<long>(blocks.size()) * BLOCK * static_cast<long>(sizeof(T)); }
};

struct LookupTable {
    EntryPool<TrieNode> nodes;
    EntryPool<double> cells;
    TrieNode* root = nullptr;
};

LookupTable table;
bool table_enabled = true;

bool key_equal(double x, double y) { return (x == 0.0 && y == 0.0) || (x + y) * 1e-13 > std::fabs(x - y); }

std::array<double, 10> make_key(const Filament& f1, const Filament& f2, Vec3 u_w, Vec3 u_h)
{
    std::array<double, 10> k{};
    const Node* n1 = f1.segment->node[0];
    const Node* n2 = f2.segment->node[0];
    k[0] = (n1->gp != nullptr && n2->gp != nullptr) ? 1.0 : 0.0;

    // The first filament: smaller height, then smaller width, then smaller length; filament 2 on a full tie.
    bool first_is_1;
    if (!key_equal(f1.height, f2.height))
        first_is_1 = f1.height < f2.height;
    else if (!key_equal(f1.width, f2.width))
        first_is_1 = f1.width < f2.width;
    else if (!key_equal(f1.length, f2.length))
        first_is_1 = f1.length < f2.length;
    else
        first_is_1 = false;
    const Filament& a = first_is_1 ? f1 : f2;
    const Filament& b = first_is_1 ? f2 : f1;
    k[1] = a.height;
    k[2] = a.width;
    k[3] = a.length;
    k[4] = b.height;
    k[5] = b.width;
    k[6] = b.length;

    const Vec3 delta = (fil_start(f1) + fil_end(f1)) - (fil_start(f2) + fil_end(f2));
    const Vec3 e = (1.0 / f1.length) * fil_vec(f1);
    k[7] = std::fabs(dot(u_h, delta));
    k[8] = std::fabs(dot(u_w, delta));
    k[9] = std::fabs(dot(e, delta));
    return k;
}

}  // namespace

void lookup_init()
{
    table.nodes.release();
    table.cells.release();
    table.root = nullptr;
}

long lookup_memory() { return table.nodes.bytes() + table.cells.bytes(); }

void lookup_release() { lookup_init(); }

void lookup_set_enabled(bool on) { table_enabled = on; }

LookupResult lookup_mutual(const Filament& f1, const Filament& f2, Vec3 u_w, Vec3 u_h)
{
    LookupResult r;
    r.key = make_key(f1, f2, u_w, u_h);
    if (!table_enabled)
        return r;  // r.link stays null: the insert is skipped
    TrieNode** link = &table.root;
    for (int level = 0; level < 10; ++level) {
        const double k = r.key[static_cast<std::size_t>(level)];
        for (;;) {
            TrieNode* node = *link;
            if (node != nullptr && key_equal(node->value, k)) {
                if (level == 9) {
                    r.hit = true;
                    r.value = *node->cell;
                    return r;
                }
                link = &node->child;
                break;
            }
            if (node == nullptr || node->value < k) {
                // End of the list, or the new entry belongs before this node.
                r.link = link;
                r.level = level;
                return r;
            }
            link = &node->next;  // node->value > k
        }
    }
    return r;  // not reached: level 9 always ends in a hit or a miss
}

void lookup_insert(const LookupResult& where, double M)
{
    if (where.link == nullptr)
        return;
    TrieNode* node = table.nodes.take();
    node->value = where.key[static_cast<std::size_t>(where.level)];
    node->next = *where.link;
    node->child = nullptr;
    *where.link = node;
    for (int level = where.level + 1; level < 10; ++level) {
        TrieNode* deeper = table.nodes.take();
        deeper->value = where.key[static_cast<std::size_t>(level)];
        deeper->next = nullptr;
        deeper->child = nullptr;
        node->child = deeper;
        node = deeper;
    }
    double* cell = table.cells.take();
    *cell = std::fabs(M);
    node->cell = cell;
}
