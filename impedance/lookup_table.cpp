// The mutual inductance lookup table: near-field results of aligned parallel pairs, remembered under a key that
// describes the pair up to translation and mirroring, so that congruent pairs are computed once.
//
// Key (ten non-negative numbers): k0 = 1 when both segments start on ground-plane nodes; k1..k3 height, width,
// length of the "first" filament (the smaller cross-section; filament 2 on a tie), k4..k6 those of the other;
// k7..k9 = |u_h·Δ|, |u_w·Δ|, |e·Δ| with Δ = (a0 + a1) − (b0 + b1) in filament 1's frame. Two numbers are equal
// when both are zero or (x + y)·1e-13 > |x − y|.
//
// Storage: a trie of depth ten, each level a sibling list sorted by decreasing value, the tenth level's child
// being a cell with |M| and the pair that computed it. Nodes (24 bytes) and cells (16 bytes) are carved from
// pooled blocks of 256 elements. The table is a global of the program: it lives from start-up until the
// inductance matrix has been filled.
//
// Threads. Walks take no lock: every link is an atomic pointer, a new node or cell is filled in before the link to
// it is published (release), and published nodes never change, so a walk sees the table either without or with each
// insertion. Insertions take one mutex and walk again, since another thread may have stored the key meanwhile. A
// cell is never changed either: taking an entry over publishes a new cell in the leaf (the old one stays valid for
// walks that already hold it). In the serial fill a key's value is the one computed by the first pair of the
// row-major order that has the key, and every later pair is a table hit. The parallel fill (rows spread over
// threads) keeps exactly that: every cell remembers its pair (the owner); a pair earlier in the serial order than
// the owner ignores the cell, computes its own value and takes the cell over (the old owner's counts turn into a
// hit); a pair that finds an earlier owner uses its value. A pair whose value came from a cell that may still be
// taken over is listed for a fix-up after the fill. A cell can still be taken over only while some row before its
// owner's row is unfinished: the fill keeps the watermark W (every row below W is finished), and a cell whose
// owner's row is at most W is final. Rows are handed out in increasing order, so W trails the rows in progress by
// about the thread count and fix-ups are few. The resulting L and the five counters equal the serial fill's.
// The same holds for any serial order a caller numbers itself (the multipole set-up's direct blocks: cubes in leaf
// order, each a unit of several rows): a pair's place is then the caller's (row, column), and W is kept in units
// (every unit below the first unfinished one U is finished) and stated as a row: the last row of U. A cell whose
// owner lies in U is final too, since U runs on one thread in order and its owner has already been computed.
// Fills follow one another (the set-up's direct blocks, then its evaluation blocks): the rows of a fill come after
// those of every earlier fill since the table was emptied, and an entry stored outside any fill belongs to a pair
// placed before all (row 0, column 0), so that a later fill meets the entries of the earlier walks as hits, as the
// serial run does.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "fatal.h"
#include "impedance_internal.h"

// The stored result of one key and the pair that computed it (row, column = fil_index of filaments 1 and 2).
struct TableCell {
    double magnitude;
    std::uint32_t row;
    std::uint32_t col_charge;  // column << 2 | TableCharge
};
static_assert(sizeof(TableCell) == 16, "value cells are 16-byte elements");

struct TrieNode {
    double value;
    std::atomic<void*> next;  // next sibling (TrieNode, smaller value)
    std::atomic<void*> down;  // levels 0..8: the next level's list (TrieNode); level 9: the result (TableCell)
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

// Fields read by every walk and fields written by inserts sit on cache lines of their own: an insert taking the
// lock must not evict the root link from the caches of the threads that are only reading.
struct LookupTable {
    alignas(64) std::atomic<void*> root{nullptr};  // the list of level 0 (TrieNode)
    alignas(64) std::mutex insert_lock;
    EntryPool<TrieNode> nodes;
    EntryPool<TableCell> cells;
    EntryPool<TableCell> spare_cells;  // cells of entries taken over (not in the memory figure)
};

LookupTable table;
bool table_enabled = true;

// Long sibling lists are also searched by bisection. The head link of such a list (the root, or a node's `down`)
// then holds, tagged in its lowest bit, a ListIndex: the link to the list's first node, and a snapshot of the
// list's values and nodes in list order made under the insert lock and never changed. The linked list stays
// complete and is the authority: nodes inserted since the snapshot are found by following `next` from the
// snapshot node before the bisection's place (or from the first node), so a walk through the index ends exactly
// where the walk along the list ends (the test "equal, or smaller" is false then true along a list sorted by
// decreasing value, and every node before the place fails it). A list is indexed again once it has grown by a
// quarter since its snapshot (memory within 5 times the list's own); snapshots live until the table is emptied.
struct ListIndex {
    std::atomic<void*> first{nullptr};  // the list's first node (TrieNode); insertions at the front store here
    std::vector<double> values;
    std::vector<TrieNode*> nodes;
};
constexpr std::uintptr_t INDEXED = 1;   // tag of a head link that holds a ListIndex (nodes are 8-byte aligned)
constexpr std::size_t INDEX_FROM = 12;  // lists of at least this many nodes are indexed
std::vector<std::unique_ptr<ListIndex>> list_indexes;  // every snapshot made (guarded by the insert lock)

bool holds_index(const void* head) { return (reinterpret_cast<std::uintptr_t>(head) & INDEXED) != 0; }
ListIndex* index_in(void* head)
{
    return reinterpret_cast<ListIndex*>(reinterpret_cast<std::uintptr_t>(head) & ~INDEXED);
}
// The first node of the list whose head link holds `head`.
TrieNode* first_node(void* head)
{
    return static_cast<TrieNode*>(holds_index(head) ? index_in(head)->first.load(std::memory_order_acquire) : head);
}

// State of an ordered (parallel) fill.
struct OrderedFill {
    alignas(64) std::atomic<bool> active{false};  // read by every lookup (a line of its own with the watermark)
    std::atomic<long> watermark{0};               // a cell whose owner's row is at most this is final
    alignas(64) std::mutex lock;                  // guards the vectors and first_unfinished
    std::vector<int> first_rows;     // of every unit, then the row count
    long base = 0;       // the table's rows of this fill start here (the rows of the earlier fills precede them)
    long next_base = 0;  // where the next fill's rows start
    std::vector<char> unit_done;
    int first_unfinished = 0;
    std::vector<LookupFixup> fixups;
};
OrderedFill fill;

// The caller's place of the pair this thread computes next (lookup_set_place).
thread_local bool place_given = false;
thread_local std::uint32_t place_row = 0, place_col = 0;

struct PairOrder {
    std::uint32_t row, col;
};
// The pair's place in the table's order: in a fill, the fill's rows follow those of every earlier fill since the
// table was emptied; outside a fill the pair comes before every pair of later fills (they meet its entry as a hit).
PairOrder pair_of(const Filament& f1, const Filament& f2)
{
    if (!fill.active.load(std::memory_order_relaxed))
        return {0, 0};
    const std::uint32_t base = static_cast<std::uint32_t>(fill.base);
    if (place_given)
        return {base + place_row, place_col};
    return {base + static_cast<std::uint32_t>(f1.fil_index), static_cast<std::uint32_t>(f2.fil_index)};
}
PairOrder owner_of(const TableCell& c) { return {c.row, c.col_charge >> 2}; }
bool before(PairOrder a, PairOrder b) { return a.row < b.row || (a.row == b.row && a.col < b.col); }
TableCharge charge_of(const TableCell& c) { return static_cast<TableCharge>(c.col_charge & 3u); }

void set_owner(TableCell& c, double M, PairOrder who, TableCharge charge)
{
    c.magnitude = std::fabs(M);
    c.row = who.row;
    c.col_charge = who.col << 2 | static_cast<std::uint32_t>(charge);
}

// Takes back the counts of a computation that turned out to be a table hit.
void uncharge(TableCharge charge)
{
    MutualStats& st = thread_stats();
    if (charge == CHARGE_EXACT)
        --st.exact_mutual;
    else if (charge == CHARGE_FOURFIL)
        --st.fourfil;
    ++st.found_in_table;
}

// Lists the pair for a fix-up unless its cell is final (called with a lock on the table held).
TableCell* cell_of(const TrieNode* leaf)
{
    return static_cast<TableCell*>(leaf->down.load(std::memory_order_acquire));
}

// Lists the pair for a fix-up unless the leaf's cell is final.
void note_use(PairOrder who, const TrieNode* leaf, const TableCell* cell, const Filament& f1, const Filament& f2)
{
    if (!fill.active.load(std::memory_order_relaxed))
        return;
    if (static_cast<long>(cell->row) <= fill.watermark.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> g(fill.lock);
    fill.fixups.push_back({static_cast<int>(who.row - fill.base), static_cast<int>(who.col), leaf,
                           dot(fil_vec(f1), fil_vec(f2)) < 0.0});
}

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
    {
        std::lock_guard<std::mutex> f(fill.lock);
        fill.base = fill.next_base = 0;
    }
    std::lock_guard<std::mutex> g(table.insert_lock);
    table.root = nullptr;
    list_indexes.clear();
    list_indexes.shrink_to_fit();
    table.nodes.release();
    table.spare_cells.release();
    table.cells.release();
}

long lookup_memory()
{
    std::lock_guard<std::mutex> g(table.insert_lock);
    return table.nodes.bytes() + table.cells.bytes();
}

void lookup_release() { lookup_init(); }

void lookup_set_enabled(bool on) { table_enabled = on; }

namespace {

// The node of `list` (the list's head link) where the walk for value k stops: the first node equal to k or smaller
// than it, or null at the end of the list; `link` receives the link that points to that place.
TrieNode* find_in_list(std::atomic<void*>* list, double k, std::atomic<void*>*& link)
{
    void* head = list->load(std::memory_order_acquire);
    link = list;
    TrieNode* node = static_cast<TrieNode*>(head);
    if (holds_index(head)) {
        ListIndex& ix = *index_in(head);
        // The first snapshot place whose value is equal to k or smaller; every node before it is neither.
        std::size_t lo = 0, hi = ix.values.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (key_equal(ix.values[mid], k) || ix.values[mid] < k)
                hi = mid;
            else
                lo = mid + 1;
        }
        link = lo == 0 ? &ix.first : &ix.nodes[lo - 1]->next;
        node = static_cast<TrieNode*>(link->load(std::memory_order_acquire));
    }
    for (;;) {
        if (node == nullptr || key_equal(node->value, k) || node->value < k)
            return node;
        link = &node->next;  // node->value > k
        node = static_cast<TrieNode*>(link->load(std::memory_order_acquire));
    }
}

// The leaf (level-9 node) of `key`, or null with the insertion link, the head link of the list it lies in and the
// level of the first mismatch.
TrieNode* walk(const std::array<double, 10>& key, std::atomic<void*>*& link, std::atomic<void*>*& list, int& level)
{
    list = &table.root;
    for (level = 0; level < 10; ++level) {
        const double k = key[static_cast<std::size_t>(level)];
        TrieNode* node = find_in_list(list, k, link);
        if (node == nullptr || !key_equal(node->value, k))
            return nullptr;  // end of the list, or the new entry belongs before this node
        if (level == 9)
            return node;
        list = &node->down;
    }
    return nullptr;  // not reached: level 9 always ends in a hit or a miss
}

// After an insertion into the list whose head link is `list`: a new snapshot once the list is long enough and has
// grown by a quarter since the last one (called with the insert lock held).
void index_list(std::atomic<void*>* list)
{
    void* head = list->load(std::memory_order_relaxed);
    const std::size_t indexed = holds_index(head) ? index_in(head)->nodes.size() : 0;
    auto next = [](const TrieNode* n) { return static_cast<TrieNode*>(n->next.load(std::memory_order_relaxed)); };
    std::size_t count = 0;
    for (const TrieNode* n = first_node(head); n != nullptr; n = next(n))
        ++count;
    if (count < INDEX_FROM || 4 * count < 5 * indexed)
        return;
    auto ix = std::make_unique<ListIndex>();
    ix->first.store(first_node(head), std::memory_order_relaxed);
    ix->values.reserve(count);
    ix->nodes.reserve(count);
    for (TrieNode* n = first_node(head); n != nullptr; n = next(n)) {
        ix->values.push_back(n->value);
        ix->nodes.push_back(n);
    }
    list_indexes.reserve(list_indexes.size() + 1);
    list->store(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(ix.get()) | INDEXED),
                std::memory_order_release);
    list_indexes.push_back(std::move(ix));
}

TrieNode* new_node(double value)
{
    TrieNode* node = table.nodes.take();
    node->value = value;
    node->next.store(nullptr, std::memory_order_relaxed);
    node->down.store(nullptr, std::memory_order_relaxed);
    return node;
}

TableCell* new_cell(EntryPool<TableCell>& pool, double M, PairOrder who, TableCharge charge)
{
    TableCell* cell = pool.take();
    set_owner(*cell, M, who, charge);
    return cell;
}

}  // namespace

LookupResult lookup_mutual(const Filament& f1, const Filament& f2, Vec3 u_w, Vec3 u_h)
{
    LookupResult r;
    r.key = make_key(f1, f2, u_w, u_h);
    if (!table_enabled)
        return r;  // r.enabled stays false: the insert is skipped
    r.enabled = true;
    std::atomic<void*>* link;
    std::atomic<void*>* list;
    int level;
    const TrieNode* leaf = walk(r.key, link, list, level);
    if (leaf == nullptr)
        return r;
    const TableCell* cell = cell_of(leaf);
    const PairOrder me = pair_of(f1, f2);
    if (fill.active.load(std::memory_order_relaxed) && before(me, owner_of(*cell)))
        return r;  // computed by a later pair of the serial order: this pair computes it again
    r.hit = true;
    r.value = cell->magnitude;
    note_use(me, leaf, cell, f1, f2);
    return r;
}

double lookup_insert(const LookupResult& where, const Filament& f1, const Filament& f2, double M, TableCharge charge,
                     bool& used_own)
{
    used_own = true;
    if (!where.enabled)
        return std::fabs(M);
    const PairOrder me = pair_of(f1, f2);
    std::lock_guard<std::mutex> g(table.insert_lock);
    std::atomic<void*>* link;
    std::atomic<void*>* list;
    int level;
    TrieNode* leaf = walk(where.key, link, list, level);
    if (leaf != nullptr) {
        // Stored by another thread since the walk of lookup_mutual.
        const TableCell* cell = cell_of(leaf);
        if (!fill.active.load(std::memory_order_relaxed) || before(owner_of(*cell), me)) {
            uncharge(charge);  // this pair is a table hit after all
            used_own = false;
            note_use(me, leaf, cell, f1, f2);
            return cell->magnitude;
        }
        uncharge(charge_of(*cell));  // the old owner turns into a hit; this pair computes the key's value
        TableCell* mine = new_cell(table.spare_cells, M, me, charge);
        leaf->down.store(mine, std::memory_order_release);
        note_use(me, leaf, mine, f1, f2);
        return std::fabs(M);
    }
    // The new chain of nodes, filled in completely, then published by one store into the insertion link.
    TrieNode* top = new_node(where.key[static_cast<std::size_t>(level)]);
    top->next.store(link->load(std::memory_order_relaxed), std::memory_order_relaxed);
    TrieNode* node = top;
    for (int deeper_level = level + 1; deeper_level < 10; ++deeper_level) {
        TrieNode* deeper = new_node(where.key[static_cast<std::size_t>(deeper_level)]);
        node->down.store(deeper, std::memory_order_relaxed);
        node = deeper;
    }
    TableCell* cell = new_cell(table.cells, M, me, charge);
    node->down.store(cell, std::memory_order_relaxed);
    link->store(top, std::memory_order_release);
    index_list(list);
    note_use(me, node, cell, f1, f2);
    return std::fabs(M);
}

void lookup_begin_ordered_fill(int rows)
{
    std::vector<int> first_rows(static_cast<std::size_t>(rows) + 1);
    for (int r = 0; r <= rows; ++r)
        first_rows[static_cast<std::size_t>(r)] = r;
    lookup_begin_ordered_fill(std::move(first_rows));
}

bool lookup_begin_ordered_fill(std::vector<int> unit_first_rows)
{
    std::lock_guard<std::mutex> g(fill.lock);
    const std::size_t units = unit_first_rows.empty() ? 0 : unit_first_rows.size() - 1;
    const long rows = units > 0 ? unit_first_rows.back() : 0;
    if (fill.next_base + rows > static_cast<long>(UINT32_MAX))
        return false;  // the rows would not fit the cells' 32 bits
    fill.base = fill.next_base;
    fill.next_base += rows;
    fill.first_rows = std::move(unit_first_rows);
    fill.unit_done.assign(units, 0);
    fill.first_unfinished = 0;
    fill.fixups.clear();
    fill.watermark.store(fill.base + (units > 0 ? fill.first_rows[1] - 1L : 0L));
    fill.active.store(true);
    return true;
}

void lookup_unit_done(int unit)
{
    std::lock_guard<std::mutex> g(fill.lock);
    fill.unit_done[static_cast<std::size_t>(unit)] = 1;
    int u = fill.first_unfinished;
    const int units = static_cast<int>(fill.unit_done.size());
    while (u < units && fill.unit_done[static_cast<std::size_t>(u)])
        ++u;
    fill.first_unfinished = u;
    // The last row of the first unfinished unit (its cells' owners have already been computed), or every row.
    const long w = u < units ? fill.first_rows[static_cast<std::size_t>(u) + 1] - 1L
                             : static_cast<long>(fill.first_rows.back());
    fill.watermark.store(fill.base + w, std::memory_order_release);
}

void lookup_set_place(int row, int col)
{
    place_given = true;
    place_row = static_cast<std::uint32_t>(row);
    place_col = static_cast<std::uint32_t>(col);
}

void lookup_clear_place() { place_given = false; }

std::vector<LookupFixup> lookup_end_ordered_fill()
{
    std::lock_guard<std::mutex> g(fill.lock);
    fill.active.store(false);
    fill.unit_done.clear();
    fill.unit_done.shrink_to_fit();
    fill.first_rows.clear();
    fill.first_rows.shrink_to_fit();
    return std::move(fill.fixups);
}

bool lookup_fixup_value(const LookupFixup& f, double& value)
{
    const TableCell* cell = cell_of(f.leaf);
    const PairOrder owner = owner_of(*cell);
    if (static_cast<long>(owner.row) == fill.base + f.row && static_cast<int>(owner.col) == f.col)
        return false;
    value = f.negative ? -cell->magnitude : cell->magnitude;
    return true;
}
