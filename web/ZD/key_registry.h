#pragma once
// The ordered list of value-cache keys that may be cleared by group: each
// key once, in the order it was first entered. An index keeps entering and
// removing a key constant-time however many keys the process has stored.
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ZD {

class KeyRegistry {
 public:
  // The listed keys that begin with prefix, in list order.
  std::vector<std::string> WithPrefix(std::string_view prefix) const;

  // Held by the value cache around an entry's change and its listing, so
  // that the two change together. The *Locked calls expect it held.
  std::mutex& Mutex() { return mu_; }
  // Enters key at the end unless it is listed already.
  void EnterLocked(const std::string& key);
  // Removes key; the others keep their order.
  void RemoveLocked(const std::string& key);

 private:
  mutable std::mutex mu_;
  std::list<std::string> order_;
  std::unordered_map<std::string, std::list<std::string>::iterator> index_;
};

}  // namespace ZD
