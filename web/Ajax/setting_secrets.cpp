#include "web/Ajax/setting_secrets.h"

#include <algorithm>
#include <array>

#include "baselib/common/text_case.h"
#include "baselib/json/json.h"

namespace Ajax {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns true when something was blanked.
bool BlankIn(nlohmann::json& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (IsSecretName(it.key())) {
        if (!(it.value().is_string() && it.value().get_ref<const std::string&>().empty())) {
          it.value() = "";
          changed = true;
        }
      } else if (BlankIn(it.value())) {
        changed = true;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = BlankIn(element) || changed;
  }
  return changed;
}

int ColumnIndex(const baselib::mysql::Table& table, const std::string& name) {
  auto it = std::find(table.columns.begin(), table.columns.end(), name);
  return it == table.columns.end() ? -1 : static_cast<int>(it - table.columns.begin());
}

}  // namespace

bool IsSecretName(const std::string& name) {
  std::string n = baselib::common::AsciiLower(name);
  // A public key is published on purpose (a gateway's verification key).
  if (n.find("public") != std::string::npos) return false;
  static const std::array<const char*, 5> inside = {"password", "passwd", "secret", "token", "private"};
  for (const char* word : inside) {
    if (n.find(word) != std::string::npos) return true;
  }
  // appkey, apikey, api_key, encryption_key, agent_apikey, smtp_pwd, ...
  return EndsWith(n, "key") || EndsWith(n, "pwd") || EndsWith(n, "pass");
}

std::string BlankSecretMembers(const std::string& jsonText) {
  size_t first = jsonText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || jsonText[first] != '{') return jsonText;
  nlohmann::json value = nlohmann::json::parse(jsonText, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return jsonText;
  if (!BlankIn(value)) return jsonText;
  baselib::json::SerializeResult out = baselib::json::Serialize(value);
  return out.error.empty() ? out.bytes : std::string();
}

void BlankSecretColumns(baselib::mysql::Table& table) {
  const int valueCol = ColumnIndex(table, "value");
  const int configCol = ColumnIndex(table, "config");
  const int typeCol = ColumnIndex(table, "type");
  const int enameCol = ColumnIndex(table, "ename");
  for (auto& row : table.rows) {
    for (int col : {valueCol, configCol}) {
      if (col >= 0 && row[col]) row[col] = BlankSecretMembers(*row[col]);
    }
    if (valueCol >= 0 && typeCol >= 0 && enameCol >= 0 && row[typeCol].value_or("") == "0" &&
        IsSecretName(row[enameCol].value_or(""))) {
      row[valueCol] = std::string();
    }
  }
}

}  // namespace Ajax
