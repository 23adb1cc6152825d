// ProductGather: the products of solves that run at once, made together. Each member gets its own product
// whatever the others ask, members that leave early (converged, or ended by an exception) release the rest, and
// every batch holds one vector per member still solving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "product_gather.h"

namespace {

using cx = std::complex<double>;

// A = diag(1, 2, …, n) plus j on the first superdiagonal: out_i = (i + 1)·in_i + j·in_{i+1}, computed here as a
// direct sum for each vector of the batch.
constexpr int n = 8;

void multiply_all(std::span<const cx* const> in, std::span<cx* const> out)
{
    for (std::size_t v = 0; v < in.size(); ++v)
        for (int i = 0; i < n; ++i)
            out[v][i] = static_cast<double>(i + 1) * in[v][i] + (i + 1 < n ? cx(0, 1) * in[v][i + 1] : cx(0));
}

TEST(ProductGather, EveryMemberGetsItsOwnProductAndEarlyLeaversReleaseTheOthers)
{
    struct Case {
        std::vector<int> products;  // products each member asks for before it leaves
        bool throws_last;           // the member with the fewest products ends by an exception
        const char* why;
    } cases[] = {
        {{5}, false, "one member: every product is a batch of one"},
        {{6, 6, 6, 6}, false, "members in lockstep to the end"},
        {{1, 9, 4, 0, 7}, false, "members leave after different counts, one without any product"},
        {{3, 8, 8}, true, "a member ended by an exception leaves through its guard"},
    };
    for (const Case& c : cases) {
        const int members = static_cast<int>(c.products.size());
        std::atomic<int> batches{0};
        std::vector<int> batch_sizes;
        std::mutex sizes_mutex;
        ProductGather gather(members, [&](std::span<const cx* const> in, std::span<cx* const> out) {
            ++batches;
            {
                std::lock_guard<std::mutex> lock(sizes_mutex);
                batch_sizes.push_back(static_cast<int>(in.size()));
            }
            multiply_all(in, out);
        });
        const int fewest = *std::min_element(c.products.begin(), c.products.end());
        std::vector<int> wrong(static_cast<std::size_t>(members), 0);
        std::vector<std::thread> threads;
        for (int m = 0; m < members; ++m)
            threads.emplace_back([&, m] {
                try {
                    GatherMember member(&gather);
                    for (int k = 0; k < c.products[static_cast<std::size_t>(m)]; ++k) {
                        std::vector<cx> in(n), out(n), expect(n);
                        for (int i = 0; i < n; ++i)
                            in[static_cast<std::size_t>(i)] = cx(m + 1, k - i);
                        gather.multiply(in.data(), out.data());
                        const cx* pin = in.data();
                        cx* pexpect = expect.data();
                        multiply_all(std::span<const cx* const>(&pin, 1), std::span<cx* const>(&pexpect, 1));
                        if (out != expect)
                            ++wrong[static_cast<std::size_t>(m)];
                    }
                    if (c.throws_last && c.products[static_cast<std::size_t>(m)] == fewest)
                        throw std::runtime_error("solve failed");
                } catch (const std::runtime_error&) {
                }
            });
        for (std::thread& t : threads)
            t.join();
        for (int m = 0; m < members; ++m)
            EXPECT_EQ(wrong[static_cast<std::size_t>(m)], 0) << c.why << ": member " << m;
        // Lockstep: batch k holds one vector per member that asks for more than k products.
        const int most = *std::max_element(c.products.begin(), c.products.end());
        EXPECT_EQ(batches.load(), most) << c.why;
        std::vector<int> expected;
        for (int k = 0; k < most; ++k)
            expected.push_back(static_cast<int>(
                std::count_if(c.products.begin(), c.products.end(), [k](int p) { return p > k; })));
        EXPECT_EQ(batch_sizes, expected) << c.why;
    }
}

}  // namespace
