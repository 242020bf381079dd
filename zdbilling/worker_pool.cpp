/*
 * TrySubmit passes tasks through a mutex-guarded deque to threads looping in Run, until Stop
 * raises a flag and joins them. The idle count changes under that same mutex, so admission sees it
 * consistent with the queue.
 */
#include "zdbilling/worker_pool.h"

#include <exception>

#include "baselib/common/log.h"

namespace zdbilling {

WorkerPool::WorkerPool(std::string name, size_t threads, size_t queueLimit)
    : name_(std::move(name)), threads_(threads == 0 ? 1 : threads), queueLimit_(queueLimit) {
  workers_.reserve(threads_);
  // Threads start here, so workers_ is declared last: every member Run uses already exists.
  for (size_t i = 0; i < threads_; ++i) workers_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    // Idle workers take tasks at once; only the rest count against the queue.
    if (queue_.size() >= idle_ + queueLimit_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    // Swapped out so the dropped tasks' destructors run after mu_ is released.
    dropped.swap(queue_);
  }
  cv_.notify_all();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

void WorkerPool::Run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Tested before front(), since Stop may have emptied the queue.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving a thread's function would terminate the process.
    try {
      task();
    } catch (const std::exception& e) {
      baselib::common::Log("worker pool ", name_, ": task failed: ", e.what());
    } catch (...) {
      baselib::common::Log("worker pool ", name_, ": task failed");
    }
  }
}

}  // namespace zdbilling
