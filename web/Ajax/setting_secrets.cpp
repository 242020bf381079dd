/*
 * Decides by name which settings hold credentials, and blanks or restores them inside JSON text.
 * On the way out, credentials are replaced by ""; on the way back, KeepStoredSecrets fills a
 * member posted as "" from the stored text. Both directions rely on IsSecretName, so a changed
 * name rule affects them together. Text that is not a JSON object passes through the JSON helpers
 * untouched.
 */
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
  // Reports a change only when a value really differs, so that text without anything to blank can
  // be returned as it was instead of being serialised again. A credential name hides its whole
  // value, even an object or array; other members are searched recursively.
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
    // The recursive call stands first because || stops at a true left side: with changed in front,
    // elements after the first hit would not be blanked.
    for (auto& element : value) changed = BlankIn(element) || changed;
  }
  return changed;
}

// Only null and "" count as no value; false and 0 count as a value.
bool HasValue(const nlohmann::json& value) {
  return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// Returns true when a stored credential was taken over.
bool KeepIn(nlohmann::json& posted, const nlohmann::json& stored) {
  // Walks the posted members only, so a member left out of the post is not brought back. Arrays
  // end the descent here, since their elements have no names to pair with stored ones.
  if (!posted.is_object() || !stored.is_object()) return false;
  bool changed = false;
  for (auto it = posted.begin(); it != posted.end(); ++it) {
    auto was = stored.find(it.key());
    if (was == stored.end()) continue;
    if (IsSecretName(it.key())) {
      if (it.value().is_string() && it.value().get_ref<const std::string&>().empty() && HasValue(*was)) {
        it.value() = *was;
        changed = true;
      }
    } else if (KeepIn(it.value(), *was)) {
      changed = true;
    }
  }
  return changed;
}

// The text parsed as a JSON object, or a discarded value.
nlohmann::json ParseObject(const std::string& jsonText) {
  // Looking at the first character rejects plain text and top-level arrays before parsing. The
  // parser is called with exceptions off, so malformed text comes back as a discarded value, which
  // fails is_object.
  size_t first = jsonText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || jsonText[first] != '{') return nlohmann::json(nlohmann::json::value_t::discarded);
  nlohmann::json value = nlohmann::json::parse(jsonText, nullptr, false);
  if (!value.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return value;
}

int ColumnIndex(const baselib::mysql::Table& table, const std::string& name) {
  auto it = std::find(table.columns.begin(), table.columns.end(), name);
  return it == table.columns.end() ? -1 : static_cast<int>(it - table.columns.begin());
}

}  // namespace

// The "public" test must run first: "public_key" would otherwise match the "key" ending. Matching
// ignores case and leans towards hiding, so "monkey" counts as a credential name while "keyword"
// does not.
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
  nlohmann::json value = ParseObject(jsonText);
  if (value.is_discarded() || !BlankIn(value)) return jsonText;
  baselib::json::SerializeResult out = baselib::json::Serialize(value);
  // If serialising fails, the reply is empty rather than the original text, which still holds the
  // credentials.
  return out.error.empty() ? out.bytes : std::string();
}

std::vector<std::string> StoredSecretNames(const std::string& jsonText) {
  std::vector<std::string> names;
  nlohmann::json value = ParseObject(jsonText);
  if (value.is_discarded()) return names;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (IsSecretName(it.key()) && HasValue(it.value())) names.push_back(it.key());
  }
  return names;
}

std::string KeepStoredSecrets(const std::string& postedJson, const std::string& storedJson) {
  nlohmann::json posted = ParseObject(postedJson);
  nlohmann::json stored = ParseObject(storedJson);
  if (posted.is_discarded() || stored.is_discarded() || !KeepIn(posted, stored)) return postedJson;
  baselib::json::SerializeResult out = baselib::json::Serialize(posted);
  return out.error.empty() ? out.bytes : postedJson;
}

void BlankSecretColumns(baselib::mysql::Table& table) {
  // A column the query did not select has index -1 and is skipped, so tables of different shapes
  // can be passed in.
  const int valueCol = ColumnIndex(table, "value");
  const int configCol = ColumnIndex(table, "config");
  const int typeCol = ColumnIndex(table, "type");
  const int enameCol = ColumnIndex(table, "ename");
  for (auto& row : table.rows) {
    for (int col : {valueCol, configCol}) {
      // A NULL cell is left NULL.
      if (col >= 0 && row[col]) row[col] = BlankSecretMembers(*row[col]);
    }
    // Here the value may be plain text, which BlankSecretMembers would return unchanged, so the
    // setting's own name decides.
    if (valueCol >= 0 && typeCol >= 0 && enameCol >= 0 && row[typeCol].value_or("") == "0" &&
        IsSecretName(row[enameCol].value_or(""))) {
      row[valueCol] = std::string();
    }
  }
}

}  // namespace Ajax
