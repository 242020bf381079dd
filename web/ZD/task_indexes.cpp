#include "web/ZD/task_indexes.h"

#include "baselib/mysql/mysql.h"

namespace ZD {

std::string AddTaskIndexes() {
  // The overdue task visits the expired service checked longest ago.
  return baselib::mysql::ExecuteSql(
      "CREATE INDEX IF NOT EXISTS `status_checktime` ON `services` (`status`, `checktime`)");
}

}  // namespace ZD
