#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace farrowlind::service {

// The server's workers: a fixed number of threads and a queue of bounded length. A connection
// that finds the queue full is served by a separate thread that only reads its request and
// answers 503 (refusing() is true there), so a flood costs the sender a refusal, not everyone
// a wait.
class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue(unsigned workers, unsigned queueLength);
    ~BoundedTaskQueue() override;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

    // True on the thread that answers connections the queue had no room for.
    static bool refusing();

private:
    void work(std::deque<std::function<void()>>& jobs, bool refusal);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> refused_;
    std::vector<std::thread> threads_;
    std::size_t capacity_;   // workers plus the queue's length
    std::size_t busy_ = 0;
    bool stopping_ = false;
};

} // namespace farrowlind::service
