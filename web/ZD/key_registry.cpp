/*
 * Keeps a list for the order and a hash index of list positions, which must always change
 * together.
 */
#include "web/ZD/key_registry.h"

namespace ZD {

void KeyRegistry::EnterLocked(const std::string& key) {
  if (index_.count(key)) return;
  order_.push_back(key);
  index_.emplace(key, std::prev(order_.end()));
}

void KeyRegistry::RemoveLocked(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  // The list goes first, since its position is read from the index entry.
  order_.erase(it->second);
  index_.erase(it);
}

std::vector<std::string> KeyRegistry::WithPrefix(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& key : order_) {
    if (std::string_view(key).starts_with(prefix)) out.push_back(key);
  }
  return out;
}

}  // namespace ZD
