#pragma once
// Indexes the scheduled tasks filter on, added to databases that were made
// before the tasks needed them. The structure version does not change for
// an index (the data and the columns are the same), so this runs at every
// start and does nothing when the indexes are there.
#include <string>

namespace ZD {

// "" when every index exists (now or before), else the database's error text.
std::string AddTaskIndexes();

}  // namespace ZD
