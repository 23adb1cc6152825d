// The direct products of port solves that run at the same time, gathered into one pass over the mesh matrix.
//
// Each concurrent GMRES asks for one product per iteration. Asked one by one, every product reads the whole dense
// Z_m (num_mesh² complex numbers), and for the matrices of large runs that read from memory is the cost of the
// product, the same for one vector or several. A ProductGather makes the solves meet: a member's `multiply` waits
// until every member still solving has asked for its product (or has left), then one of them computes all the
// products in one pass (dense_product_many, which gives each vector the bits of its own product) and every member
// goes on with its own result. The members run in lockstep, one product per iteration each; a member that has
// converged leaves and the others stop waiting for it.
#pragma once

#include <complex>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

class ProductGather {
public:
    using cx = std::complex<double>;
    // Computes out[v] = A·in[v] for every gathered vector (called on the thread of the member that completed the
    // gathering, while the others wait).
    using Batch = std::function<void(std::span<const cx* const> in, std::span<cx* const> out)>;

    ProductGather(int members, Batch batch) : members_(members), batch_(std::move(batch)) {}
    ProductGather(const ProductGather&) = delete;
    ProductGather& operator=(const ProductGather&) = delete;

    // out = A·in for the calling member, computed with the products of the other members. `in` and `out` stay the
    // caller's; they must stay valid until the call returns.
    void multiply(const cx* in, cx* out);
    // The calling member asks for no more products (it has converged, or failed); called once per member.
    void leave();

private:
    // Computes every gathered product with the lock released, then wakes the members that wait for them.
    void run(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable done_;
    int members_;                 // members still solving
    std::vector<const cx*> in_;   // gathered inputs, in order of arrival
    std::vector<cx*> out_;
    long generation_ = 0;         // count of batches computed
    Batch batch_;
};

// Leaves a ProductGather when it goes out of scope, so that a solve that ends by an exception does not keep the
// others waiting.
class GatherMember {
public:
    explicit GatherMember(ProductGather* gather) : gather_(gather) {}
    ~GatherMember()
    {
        if (gather_ != nullptr)
            gather_->leave();
    }
    GatherMember(const GatherMember&) = delete;
    GatherMember& operator=(const GatherMember&) = delete;

private:
    ProductGather* gather_;
};
