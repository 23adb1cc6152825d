/*
 * Threads meet under one mutex: each call appends its pointers, and whichever thread makes the
 * gathered count equal `members_`, by asking or by leaving, computes the batch for all.
 */
#include "product_gather.h"

void ProductGather::multiply(const cx* in, cx* out)
{
    std::unique_lock<std::mutex> lock(mutex_);
    in_.push_back(in);
    out_.push_back(out);
    // Read under the lock, so a spurious wakeup before this batch is counted cannot release the
    // waiter.
    const long generation = generation_;
    if (static_cast<int>(in_.size()) == members_)
        run(lock);
    else
        done_.wait(lock, [&] { return generation_ != generation; });
}

void ProductGather::leave()
{
    std::unique_lock<std::mutex> lock(mutex_);
    --members_;
    // Without the empty test, the last member to leave would run a batch of no vectors (0 == 0).
    if (!in_.empty() && static_cast<int>(in_.size()) == members_)
        run(lock);
}

void ProductGather::run(std::unique_lock<std::mutex>& lock)
{
    // Every member still solving waits in `multiply`, so nothing is gathered while the batch runs unlocked.
    std::vector<const cx*> in;
    std::vector<cx*> out;
    in.swap(in_);
    out.swap(out_);
    lock.unlock();
    batch_(in, out);
    lock.lock();
    ++generation_;
    done_.notify_all();
}
