// The direct product of GMRES: one vector (`dense_product`) against a direct complex sum, and several vectors at
// once (`dense_product_many`) against the one-vector product, bit for bit, threaded or not.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "solve.h"
#include "support/child_check.h"

namespace {

// The generator is local and seeded by the caller, so a given order and seed rebuild the same
// entries on each run. Nothing is added to the diagonal because these matrices are only
// multiplied, never factored or solved.
Dense<cx> random_matrix(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense<cx> a(static_cast<std::size_t>(n), std::vector<cx>(static_cast<std::size_t>(n)));
    for (auto& row : a)
        for (cx& v : row)
            v = cx(u(gen), u(gen));
    return a;
}

// Returns what differs (empty when every check holds) for k vectors of order n.
std::string compare_products(int n, int k)
{
    const Dense<cx> a = random_matrix(n, 3u + static_cast<unsigned>(n));
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<cx>> in(static_cast<std::size_t>(k), std::vector<cx>(static_cast<std::size_t>(n)));
    // Both result sets are copied while the inputs are still zero, so they get the right shape and
    // start from equal contents. None of these vectors is resized later, which keeps the raw
    // pointers gathered below valid.
    std::vector<std::vector<cx>> one = in, many = in;
    for (auto& v : in)
        for (cx& z : v)
            z = cx(u(gen), u(gen));
    std::vector<const cx*> ins;
    std::vector<cx*> outs;
    for (int v = 0; v < k; ++v) {
        dense_product(a, in[v].data(), one[v].data(), n);
        ins.push_back(in[v].data());
        outs.push_back(many[v].data());
    }
    dense_product_many(a, ins, outs, n);
    std::string why;
    for (int v = 0; v < k; ++v) {
        // Comparing bytes is stricter than comparing values: 0.0 and -0.0 are equal as numbers but
        // differ here.
        if (std::memcmp(one[v].data(), many[v].data(), one[v].size() * sizeof(cx)) != 0)
            why += "vector " + std::to_string(v) + ": gathered product differs from its own product\n";
        double err = 0, scale = 0;
        for (int i = 0; i < n; ++i) {
            cx sum = 0;
            for (int c = 0; c < n; ++c)
                sum += a[i][c] * in[v][c];
            err = std::max(err, std::abs(sum - one[v][i]));
            scale = std::max(scale, std::abs(sum));
        }
        // The bound grows with the length of the sum: for n = 600 the largest error may reach
        // 6e-11 of the largest entry of the direct product. Rounding may differ here, unlike in
        // the byte comparison above.
        if (err > 1e-13 * n * scale)
            why += "vector " + std::to_string(v) + ": product differs from the direct sum\n";
    }
    return why;
}

TEST(DenseProduct, GatheredVectorsGetTheBitsOfTheirOwnProduct)
{
    struct Case {
        int n, k;
        const char* why;
    } cases[] = {
        {1, 1, "order 1"},
        {50, 3, "small: below the threading threshold, rows on the calling thread"},
        {600, 4, "threaded over rows (600^2 x 4 operations)"},
        {600, 1, "one vector: the same as dense_product"},
    };
    // An empty string from the callback means the case passed. Each case gets its own child
    // process, so threads started by one product do not carry over into the next case.
    for (const Case& c : cases)
        test_support::expect_passes_in_child([&c] { return compare_products(c.n, c.k); }, c.why);
}

}  // namespace
