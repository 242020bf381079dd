#pragma once
// The module packages present on disk for one kind, as the module pages
// list them beside the kind's records.
#include <string>

namespace rAdmin {

// A JSON object with one member per entry of "static/" + folder (for
// example "modules/payment"), keyed by the entry's name, each an object of
// `name`, `path` ("/" + folder + "/" + entry + "/"), `version` ("1.0") and,
// when the entry holds a readable non-empty details.go, its `tag` with
// `name` and `version` taken from that file. "{}" when the folder cannot be
// read. Never writes, never fails.
std::string ModulePathList(const std::string& folder);

}  // namespace rAdmin
