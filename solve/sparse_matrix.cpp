// Assembly of the sparse matrix layer: creation, clearing, entry lookup in the per-column hash tables, row
// additions and statistics.
//
// Each column keeps a bucket array of (mask + 1) chains of entries. A row index r is hashed with 32-bit unsigned
// arithmetic (an integer mixing function: multiply by 73244475 and fold the high half in, twice):
//   h = (r ⊕ (r ≫ 16))·73244475;  h = h ⊕ (h ≫ 16);  h = h·73244475;  h = h ⊕ (h ≫ 16);  bucket = h ∧ mask.
// A column is rehashed into twice the buckets when its entries exceed five per bucket, which keeps lookups constant
// time on average. Entries are carved from zero-filled chunks of SPARSE_POOL_CHUNK and released as a whole.
#include <cstdint>
#include <memory>

#include "sparse_internal.h"

namespace {

std::uint32_t row_hash(int row)
{
    std::uint32_t h = static_cast<std::uint32_t>(row);
    h = (h ^ (h >> 16)) * 73244475u;
    h = h ^ (h >> 16);
    h = h * 73244475u;
    return h ^ (h >> 16);
}

// Initial mask of every column table for a matrix of order n.
unsigned initial_mask(int n)
{
    if (n < 1000)
        return 31;
    unsigned b = 2;
    while (b < static_cast<unsigned>(n / 500))
        b *= 2;
    return b < 32 ? 31 : b - 1;
}

void setup_tables(SparseMatrix& s)
{
    const unsigned mask = initial_mask(s.n);
    s.columns.clear();
    s.columns.shrink_to_fit();
    s.columns = sparse_vector<SparseColumn>(s.n, KSITE("sparse"));
    for (SparseColumn& c : s.columns) {
        c.mask = mask;
        c.buckets = sparse_vector<SparseEntry*>(static_cast<long>(mask) + 1, KSITE("sparse"));
    }
    s.pool.clear();
    s.pool_used = 0;
    s.num_entries = 0;
    s.tables_live = true;
}

void rehash(SparseColumn& c)
{
    const unsigned mask = 2 * c.mask + 1;
    std::vector<SparseEntry*> buckets = sparse_vector<SparseEntry*>(static_cast<long>(mask) + 1, KSITE("sparse"));
    for (SparseEntry* e : c.buckets) {
        while (e) {
            SparseEntry* next = e->next;
            SparseEntry*& head = buckets[row_hash(e->row) & mask];
            e->next = head;
            head = e;
            e = next;
        }
    }
    c.buckets = std::move(buckets);
    c.mask = mask;
}

SparseEntry* new_entry(SparseMatrix& s)
{
    if (s.pool.empty() || s.pool_used == SPARSE_POOL_CHUNK) {
        try {
            s.pool.push_back(std::make_unique<SparseEntry[]>(SPARSE_POOL_CHUNK));
        } catch (const std::bad_alloc&) {
            out_of_memory(KSITE("sparse"), static_cast<long>(sizeof(SparseEntry)) * SPARSE_POOL_CHUNK);
        }
        s.pool_used = 0;
    }
    return &s.pool.back()[s.pool_used++];
}

}  // namespace

SparseMatrix::~SparseMatrix() { sparse_free_factors(*this); }

void sparse_free_factors(SparseMatrix& s)
{
    if (s.symbolic)
        klu_free_symbolic(&s.symbolic, &s.control);
    if (s.numeric) {
        if (s.numeric_complex)
            klu_z_free_numeric(&s.numeric, &s.control);
        else
            klu_free_numeric(&s.numeric, &s.control);
    }
}

std::unique_ptr<SparseMatrix> sparse_create(int n, bool is_complex, int& err)
{
    if (n < 1) {
        err = SPARSE_BAD_ORDER;
        return nullptr;
    }
    auto s = std::make_unique<SparseMatrix>();
    if (!klu_defaults(&s->control)) {
        err = s->control.status != KLU_OK ? s->control.status : KLU_INVALID;
        return nullptr;
    }
    s->control.tol = 0.001;  // partial pivoting threshold
    s->control.ordering = 0; // AMD
    s->n = n;
    s->is_complex = is_complex;
    setup_tables(*s);
    err = SPARSE_OK;
    return s;
}

SparseMatrix* sparse_create_for(Problem& p, int n, bool is_complex, int& err)
{
    std::unique_ptr<SparseMatrix> s = sparse_create(n, is_complex, err);
    if (!s)
        return nullptr;
    p.sparse_matrix_owner = std::move(s);
    p.sparse_matrix = p.sparse_matrix_owner.get();
    return p.sparse_matrix;
}

void sparse_set_lossless(SparseMatrix& s)
{
    if (!s.is_complex && !s.lossless)
        return;
    s.is_complex = false;
    s.lossless = true;
}

void sparse_clear(SparseMatrix& s)
{
    s.col_start = {};
    s.row_index = {};
    s.values = {};
    s.nnz = 0;
    setup_tables(s);
}

cx* sparse_entry(SparseMatrix& s, int row, int col)
{
    if (row < 1 || row > s.n || col < 1 || col > s.n)
        return nullptr;
    if (!s.tables_live)
        setup_tables(s);  // the previous fill was consumed by a factorization: this starts a new one
    SparseColumn& c = s.columns[col - 1];
    SparseEntry*& head = c.buckets[row_hash(row) & c.mask];
    for (SparseEntry* e = head; e; e = e->next) {
        if (e->row == row) {
            ++s.recalls;
            return &e->value;
        }
    }
    SparseEntry* e = new_entry(s);
    e->row = row;
    e->col = col;
    e->value = cx{};
    e->next = head;
    head = e;
    ++c.count;
    ++s.num_entries;
    if (static_cast<unsigned>(c.count) / (c.mask + 1) > 5)
        rehash(c);
    return &e->value;
}

int sparse_add_row(SparseMatrix& s, int j, std::span<const SparseItem> items, bool from_diagonal)
{
    if (j < 1 || j > s.n)
        return SPARSE_BAD_INDEX;
    for (const SparseItem& it : items)
        if (it.index < 1 || it.index > s.n)
            return SPARSE_BAD_INDEX;
    for (const SparseItem& it : items)
        if (!from_diagonal || it.index >= j)
            *sparse_entry(s, it.index, j) += it.value;
    return SPARSE_OK;
}

int sparse_order(const SparseMatrix& s) { return s.n; }

int sparse_entry_count(const SparseMatrix& s) { return s.num_entries; }

long sparse_recalls(const SparseMatrix& s) { return s.recalls; }

int sparse_fill_ins(const SparseMatrix& s)
{
    if (!s.numeric)
        return 0;
    const long factors = static_cast<long>(s.numeric->lnz) + s.numeric->unz - s.n + s.numeric->nzoff;
    const long fill = factors - s.nnz;
    return fill > 0 ? static_cast<int>(fill) : 0;
}
