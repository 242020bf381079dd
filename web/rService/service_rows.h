#pragma once
// Rows the service operations hand to product modules: the owner's user row
// without its secrets, and the product's module fields.
#include <string>

#include "baselib/mysql/mysql.h"

namespace rService {

// The user's row as a JSON array of one row object, without `password`,
// `adminps` and `apikey` ("" when there is no such user).
std::string UserDataJson(const std::string& userId);

// The same row as read, for a caller that needs its columns as well as the
// JSON (baselib::json::TableToJson makes the JSON of it): one read instead
// of two.
baselib::mysql::Table ReadUserDataRow(const std::string& userId);

// The product's fields every module request carries.
struct ProductModuleFields {
  bool exists = false;
  std::string isagentpd = "0";  // "0" when not a number
  std::string agentpd = "0";    // "0" when not a number
  std::string config;
  std::string upgrade;
  std::string pgid;
  std::string sconfig;
  std::string price;
  std::string ptName;   // the product type's name, through the product's group
  std::string ptEName;  // the product type's ename
};
ProductModuleFields ReadProductModuleFields(const std::string& productId);

// A log text of the automation: the first n characters, through the input
// sanitiser.
std::string AutomationLogText(const std::string& text, int n);

// Writes an automation row of `logs` (type 1, price 0) now; the error text.
std::string WriteServiceLog(const std::string& userId, const std::string& serviceId, const std::string& remark,
                            const std::string& status);

}  // namespace rService
