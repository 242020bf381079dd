/*
 * Writes, parses and scans JSON text. Serialize walks a value through Write and WriteString into
 * compact text, and SerJSON and QuoteJsonString share that escaping. Deserialize, Deserialize2 and
 * NewMyJsonPro run the full parser through Parse, while GetValue only searches the text and relies
 * on the compact layout that Serialize produces. TableToJson builds its rows by hand with an
 * escaping of its own.
 */
#include "baselib/json/json.h"

#include <cmath>

#include "baselib/common/log.h"
#include "baselib/common/utf8.h"
#include "baselib/json/number_format.h"
#include "baselib/mysql/mysql.h"

namespace baselib::json {
namespace {

using nlohmann::json;

void WriteString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t decoded;
    const size_t len = common::DecodeUtf8At(s, i, decoded);
    if (decoded == common::kInvalidUtf8) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. They are valid in JSON, but older
    // JavaScript takes them as line ends inside a string literal.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

// Writes v compactly; returns an error text for values JSON cannot hold.
std::string Write(std::string& out, const json& v) {
  // The empty text means success. An error stops the walk at once and leaves out half written, so
  // the caller has to discard it.
  switch (v.type()) {
    case json::value_t::null: out += "null"; return "";
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return "";
    case json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return "";
    case json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return "";
    case json::value_t::number_float: {
      double d = v.get<double>();
      // Has to come before FormatJsonNumber, which would return "NaN" or "+Inf" as if it were a
      // number.
      if (!std::isfinite(d)) return "json: unsupported value: " + FormatGeneral(d);
      out += FormatJsonNumber(d);
      return "";
    }
    case json::value_t::string: WriteString(out, v.get_ref<const std::string&>()); return "";
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (auto err = Write(out, item); !err.empty()) return err;
      }
      out.push_back(']');
      return "";
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // std::map order: bytewise
        if (!first) out.push_back(',');
        first = false;
        WriteString(out, it.key());
        out.push_back(':');
        if (auto err = Write(out, it.value()); !err.empty()) return err;
      }
      out.push_back('}');
      return "";
    }
    case json::value_t::binary: return "json: unsupported type: binary";
    case json::value_t::discarded: return "json: unsupported value: discarded";
  }
  return "";
}

// Malformed text does not throw; it gives a discarded value, so callers test is_discarded before
// they use the result.
json Parse(std::string_view text) {
  return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

std::string TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    default: return v.is_number() ? "number" : "value";
  }
}

// The default textual form of a decoded value.
std::string DefaultText(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    // Integers go through double too, so 1000000 reads as "1e+06" while 123456 stays plain.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return FormatGeneral(v.get<double>());
    case json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += " ";
        first = false;
        out += DefaultText(item);
      }
      return out + "]";
    }
    // {"a":1,"b":"x"} becomes map[a:1 b:x]; strings inside are not quoted.
    case json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += " ";
        first = false;
        out += it.key() + ":" + DefaultText(it.value());
      }
      return out + "]";
    }
    // Null gives the empty text, also as an item: [1,null] becomes "[1 ]".
    default: return "";
  }
}

}  // namespace

SerializeResult Serialize(const json& value) {
  SerializeResult r;
  r.error = Write(r.bytes, value);
  // The half-written text is cleared, so a caller that ignores error gets no broken JSON.
  if (!r.error.empty()) {
    baselib::common::Log("Serialize format json Error: ", r.error);
    r.bytes.clear();
  }
  return r;
}

// Sets no error, as the values are all strings. An empty map gives "{}", where SerJSON gives the
// empty text.
SerializeResult Serialize(const StringMap& value) {
  SerializeResult r;
  r.bytes.push_back('{');
  bool first = true;
  for (const auto& [k, v] : value) {
    if (!first) r.bytes.push_back(',');
    first = false;
    WriteString(r.bytes, k);
    r.bytes.push_back(':');
    WriteString(r.bytes, v);
  }
  r.bytes.push_back('}');
  return r;
}

std::string QuoteJsonString(std::string_view text) {
  std::string out;
  WriteString(out, text);
  return out;
}

std::string SerJSON(const Members& members) {
  if (members.empty()) return "";
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : members) {
    if (!first) out.push_back(',');
    first = false;
    WriteString(out, k);
    out.push_back(':');
    // A quick look at the start saves the full parse for plain values. Only "{" and "[{" count, so
    // "[1,2]" is written as a string, and so is "{x", which does not parse.
    bool looksStructured = (!v.empty() && v[0] == '{') || v.rfind("[{", 0) == 0;
    if (looksStructured && !Parse(v).is_discarded()) {
      out += v;
    } else {
      WriteString(out, v);
    }
  }
  out.push_back('}');
  return out;
}

// The map hands its members over sorted by key, so this overload writes them in byte order.
std::string SerJSON(const StringMap& members) {
  return SerJSON(Members(members.begin(), members.end()));
}

std::pair<StringMap, std::string> Deserialize2(std::string_view text) {
  json v = Parse(text);
  if (v.is_discarded()) {
    return {{}, text.empty() ? "unexpected end of JSON input" : "invalid character in JSON input"};
  }
  if (v.is_null()) return {{}, ""};
  if (!v.is_object()) {
    return {{}, "json: cannot unmarshal " + TypeName(v) + " into Go value of type map[string]string"};
  }
  StringMap out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.value().is_null()) {
      out[it.key()] = "";
    } else if (it.value().is_string()) {
      out[it.key()] = it.value().get<std::string>();
    } else {
      // One member of another type fails the whole call; the members read so far are not returned.
      return {{}, "json: cannot unmarshal " + TypeName(it.value()) + " into Go value of type string"};
    }
  }
  return {out, ""};
}

// Unlike in Deserialize2, members keep their types, nested ones included.
std::pair<json, std::string> Deserialize(std::string_view text) {
  json v = Parse(text);
  if (v.is_discarded()) {
    return {json::object(), text.empty() ? "unexpected end of JSON input" : "invalid character in JSON input"};
  }
  if (v.is_null()) return {json::object(), ""};
  if (!v.is_object()) {
    return {json::object(),
            "json: cannot unmarshal " + TypeName(v) + " into Go value of type map[string]interface {}"};
  }
  return {v, ""};
}

json MyJsonPro::GetMapData() const { return data.is_object() ? data : json::object(); }

// A missing key, a null member and data that is no object all give null; the caller cannot tell
// them apart.
json MyJsonPro::GetValue(const std::string& key) const {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? json(nullptr) : *it;
}

MyJsonPro NewMyJsonPro(std::string_view text) {
  MyJsonPro p;
  json v = Parse(text);
  // A discarded value is not stored, so data stays null and GetValue finds nothing in it.
  if (!v.is_discarded()) p.data = std::move(v);
  return p;
}

// Parses the whole text on each call, so blanks around the colon do no harm here, unlike in
// GetValue.
std::string JsonGetValue2(std::string_view text, const std::string& key) {
  MyJsonPro p = NewMyJsonPro(text);
  json v = p.GetValue(key);
  return v.is_null() ? "" : DefaultText(v);
}

std::string GetValue(std::string_view text, std::string_view key) {
  // With both quotes in the pattern, "id" does not match inside "uid". A blank before the colon
  // hides a member, and the first match counts at whatever depth it stands.
  std::string pattern = "\"" + std::string(key) + "\":";
  size_t at = text.find(pattern);
  if (at == std::string_view::npos) return "";
  std::string_view r = text.substr(at + pattern.size());
  constexpr size_t npos = std::string_view::npos;

  size_t start = 0;
  size_t end = npos;  // npos: no value
  bool isString = false;
  // In {"a":"x","b":"y"} key a leaves r at "x","b":"y"}. The mark "," is found at 2, so the value
  // runs from 1 up to 2: x. Key b finds no mark, and the last quote of the text ends it.
  if (!r.empty() && r[0] == '"') {
    isString = true;
    start = 1;
    end = r.find("\",\"");
    if (end == npos) end = r.rfind('"');
  } else if (!r.empty() && r[0] == '{') {
    // p is the closing quote of an inner string, so + 2 takes in that quote and the brace:
    // {"x":"1"},"b" has p = 7 and gives nine characters. Without that mark the next tries are a
    // quote with a brace, then the first brace, as for {"x":1}.
    size_t p = r.find("\"},\"");
    if (p != npos && p > 0) {
      end = p + 2;
    } else if ((p = r.find("\"}")) != npos && p > 0) {
      end = p + 2;
    } else if ((p = r.find('}')) != npos && p > 0) {
      end = p + 1;
    } else {
      end = 0;
    }
  } else {
    // A number, boolean or null runs to the next comma, else to the brace. Null comes back as the
    // text "null", where JsonGetValue2 gives "".
    end = r.find(',');
    if (end == npos) end = r.find('}');
  }
  if (end == npos || end < start) return "";
  std::string value(r.substr(start, end - start));
  if (value.empty() || value[0] != '{') {
    // The last quote may lie past the value: in "x"},"n":{"k":"y"}} it is the one after y, and
    // this cut leaves x. Text that starts with a brace keeps its quotes.
    size_t q = value.find('"');
    if (q != std::string::npos) value.resize(q);
  }
  // Serialize escapes "<", ">" and "&" (and quotes), so a string read back
  // is unescaped to what was written.
  if (isString) return UnescapeJsonString(value);
  return value;
}

// The string "1" and the number 1 both give "1"; a missing member or "true" gives "0".
std::string OneOrZero(std::string_view text, std::string_view key) { return GetValue(text, key) == "1" ? "1" : "0"; }

std::string UnescapeJsonString(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  auto hexValue = [](std::string_view h, uint32_t& out) {
    if (h.size() != 4) return false;
    out = 0;
    for (char c : h) {
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return false;
    }
    return true;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char e = s[i + 1];
    switch (e) {
      case '"': case '\\': case '/': out.push_back(e); ++i; continue;
      case 'n': out.push_back('\n'); ++i; continue;
      case 'r': out.push_back('\r'); ++i; continue;
      case 't': out.push_back('\t'); ++i; continue;
      case 'b': out.push_back('\b'); ++i; continue;
      case 'f': out.push_back('\f'); ++i; continue;
      case 'u': {
        uint32_t cp;
        // The escape takes six bytes from i on. When they are cut short or hold a bad digit,
        // control leaves the switch and the backslash is kept.
        if (i + 6 <= s.size() && hexValue(s.substr(i + 2, 4), cp)) {
          size_t used = 6;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && hexValue(s.substr(i + 8, 4), low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
              // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              used = 12;
            } else {
              // Only the six bytes of the lone half are used up, so what follows is read by
              // itself.
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          common::AppendUtf8(out, cp);
          // The loop's own ++i adds the last one.
          i += used - 1;
          continue;
        }
        break;
      }
      default: break;
    }
    out.push_back(s[i]);  // an invalid escape stays as it stands
  }
  return out;
}

std::string SqlDataReaderToJson(std::string_view sql, const baselib::mysql::Params& params) {
  return TableToJson(baselib::mysql::ExecuteSqlTable(sql, params));
}

std::string TableToJson(const baselib::mysql::Table& t) {
  if (!t.error.empty() || t.rows.empty()) return "";
  // Line breaks shown as "<br />" and tabs dropped, as pages have always
  // read these rows.
  auto cleaned = [](const std::string& v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') {
        out += "<br />";
        ++i;
      } else if (v[i] != '\t') {
        out.push_back(v[i]);
      }
    }
    return out;
  };
  std::string out = "[";
  bool firstRow = true;
  for (const auto& row : t.rows) {
    if (!firstRow) out.push_back(',');
    firstRow = false;
    out.push_back('{');
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out.push_back(',');
      // Cells and names are matched by index, so no row may be wider than t.columns.
      out += "\"" + t.columns[i] + "\":";
      // A null cell reads as the empty text. Cleaning comes before the JSON test, so that the text
      // tested is the text embedded.
      const std::string v = cleaned(row[i].value_or(""));
      bool asObject = v.size() >= 2 && v.rfind("{\"", 0) == 0 && v.back() == '}';
      bool asArray = v.size() >= 4 && v.rfind("[{", 0) == 0 && v.compare(v.size() - 2, 2, "}]") == 0;
      // A stored structure is embedded as it stands only when it is JSON;
      // any other text is a string, escaped so that the whole stays JSON
      // whatever a column holds (a backslash, a line feed, a quote).
      if ((asObject || asArray) && json::accept(v)) {
        out += v;
      } else {
        out.push_back('"');
        // Unlike WriteString, this leaves "<", ">" and "&" alone, so the "<br />" put in above
        // reaches the page unescaped.
        for (char c : v) {
          if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
          } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[(c >> 4) & 0xF]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(c);
          }
        }
        out.push_back('"');
      }
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace baselib::json
