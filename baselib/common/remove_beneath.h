#pragma once
// Removing a file or a folder tree that a record names, below a fixed
// folder. Nothing on the way is followed: a link met anywhere (the entry
// itself included) is removed as a link, and what it points at stays.
#include <string>

namespace baselib::common {

// A single plain entry name of a folder: not empty, no "/", "\" or NUL,
// not "." or "..".
bool IsPlainEntryName(const std::string& name);

// Removes root/name, whatever it is (file, link, folder with everything in
// it). name must be a single plain entry name (no "/", "\", NUL, "." or
// ".."); anything else removes nothing. Returns "" when nothing is left
// there (also when nothing was), else the first failure.
std::string RemoveBeneath(const std::string& root, const std::string& name);

}  // namespace baselib::common
