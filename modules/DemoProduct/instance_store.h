#pragma once
// The demo module's instances: one JSON file under the module's own folder,
// read and written whole under a file lock, since the panel may run many
// copies of the module at once (one process per request).
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace demo {

using Instance = std::map<std::string, std::string>;  // member -> text
using Instances = std::map<long long, Instance>;

// The folder the file lives in, relative to the working directory.
inline constexpr const char* kDataDir = "static/modules/product/DemoProduct/data";

// Runs change on the stored instances under the lock and writes them back
// when it returns true. Returns an error text ("" on success).
std::string UpdateInstances(const std::function<bool(Instances&, long long& nextId)>& change);

// A copy of one instance, nullopt when there is none (or the file cannot be read).
std::optional<Instance> FindInstance(long long id);

}  // namespace demo
