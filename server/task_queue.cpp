/*
 * Runs jobs on a fixed set of worker threads plus one refusal thread, all waiting on one mutex and
 * condition variable. enqueue puts a job on the workers' deque while running plus waiting jobs
 * stay under capacity, and on the refusal deque otherwise. Each thread marks itself in a
 * thread-local flag, which refusing() reads.
 */
#include "server/task_queue.h"

namespace farrowlind::service {
namespace {

thread_local bool onRefusalThread = false;

} // namespace

BoundedTaskQueue::BoundedTaskQueue(unsigned workers, unsigned queueLength)
    : capacity_(std::size_t{workers} + queueLength)
{
    for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(jobs_, false); });
    threads_.emplace_back([this] { work(refused_, true); });
}

BoundedTaskQueue::~BoundedTaskQueue()
{
    shutdown();
}

bool BoundedTaskQueue::refusing()
{
    return onRefusalThread;
}

void BoundedTaskQueue::enqueue(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        (busy_ + jobs_.size() < capacity_ ? jobs_ : refused_).push_back(std::move(job));
    }
    // notify_all, because workers and the refusal thread wait on the same condition variable and
    // only one kind may be the right one to wake.
    wake_.notify_all();
}

void BoundedTaskQueue::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor after an explicit shutdown, returns at once.
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void BoundedTaskQueue::work(std::deque<std::function<void()>>& jobs, bool refusal)
{
    onRefusalThread = refusal;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !jobs.empty() || stopping_; });
            // On shutdown each thread first empties its own deque, and only then exits.
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
            if (!refusal)
                ++busy_;
        }
        job();
        if (!refusal) {
            std::lock_guard lock(mutex_);
            --busy_;
        }
    }
}

} // namespace farrowlind::service
