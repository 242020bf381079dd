#pragma once
// A fixed set of threads with a bounded queue. Handlers block (database,
// child processes, outgoing HTTP), so they run here and never on the I/O
// threads. A full pool refuses new work instead of waiting: the server then
// answers 503, so a chain of requests that call back into this server can
// be slowed down but never wait on itself.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zdbilling {

class WorkerPool {
 public:
  // threads >= 1; queueLimit tasks may wait beside the running ones.
  WorkerPool(std::string name, size_t threads, size_t queueLimit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a worker when one is free or the queue has room; false
  // (and task dropped) otherwise or after Stop.
  bool TrySubmit(std::function<void()> task);
  // Lets running tasks finish, drops queued ones, joins the threads.
  void Stop();
  const std::string& name() const { return name_; }

 private:
  void Run();

  std::string name_;
  size_t threads_;
  size_t queueLimit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zdbilling
