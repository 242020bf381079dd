/*
 * Rebuilds the table, field, sort and query parts of a database request from accepted pieces
 * instead of passing the given text on. Column names must pass IsIdentifier before Quoted wraps
 * them, operators and sort directions come from fixed words, and literals leave the SQL as
 * parameters. The list and query checks return a CheckedPart whose sql is empty when error is set,
 * so callers must look at error first. A query runs through QueryReader, which moves one position
 * forward over the text and steps back only after a failed keyword guess.
 */
#include "web/tpEngine/query_check.h"

#include <array>
#include <cctype>

#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"

namespace tpEngine {
namespace {

using baselib::common::ToLowerSimple;

// Blanks as the query grammar reads them: every ASCII white space.
std::string_view TrimBlanks(std::string_view s) {
  return baselib::common::TrimView(s, baselib::common::kAsciiWhitespace);
}
std::vector<std::string> SplitCommas(std::string_view s) {
  return baselib::common::SplitTrimmed(s, ',', baselib::common::kAsciiWhitespace);
}


// The cast matters: passing a negative char to the cctype functions is undefined behaviour.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool IsIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 64 || !IsIdentStart(s.front())) return false;
  for (char c : s) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

// Does no escaping, so the name must have passed IsIdentifier, which lets no backquote through.
std::string Quoted(std::string_view ident) { return "`" + std::string(ident) + "`"; }

// A small recursive-descent reader of the query grammar:
//   expr := term (("and"|"or") term)*
//   term := "(" expr ")" | column op literal
class QueryReader {
 public:
  explicit QueryReader(std::string_view text) : text_(text) {}

  // For "id>=5 and name like 'x%'" sql becomes "`id` >= ? and `name` LIKE ?" with parameters "5"
  // and "x%". Text left over after the expression is an error too, and the parts already written
  // are then wiped.
  CheckedPart Read() {
    CheckedPart out;
    if (!Expr(out, 0) || (SkipBlanks(), pos_ != text_.size())) {
      out.sql.clear();
      out.params.clear();
      out.error = "query is not a list of column comparisons";
    }
    return out;
  }

 private:
  // Bounds the recursion: 16 nested parentheses are read, the 17th is refused.
  static constexpr int kMaxNesting = 16;

  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // Gives an empty view, with only blanks skipped, when no name starts here.
  std::string_view Word() {
    SkipBlanks();
    size_t from = pos_;
    if (pos_ < text_.size() && IsIdentStart(text_[pos_])) {
      while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
    }
    return text_.substr(from, pos_ - from);
  }

  bool Expr(CheckedPart& out, int depth) {
    if (depth > kMaxNesting || !Term(out, depth)) return false;
    while (true) {
      size_t save = pos_;
      std::string joiner = ToLowerSimple(Word());
      if (joiner != "and" && joiner != "or") {
        // The word is handed back unread, so that the caller can find its ")" or the end of the
        // text.
        pos_ = save;
        return true;
      }
      // Terms are written out in their given order without grouping; the database applies its own
      // precedence of "and" over "or".
      out.sql += " " + joiner + " ";
      if (!Term(out, depth)) return false;
    }
  }

  bool Term(CheckedPart& out, int depth) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      ++pos_;
      out.sql += "(";
      if (!Expr(out, depth + 1)) return false;
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ')') return false;
      ++pos_;
      out.sql += ")";
      return true;
    }
    std::string_view column = Word();
    // Refuses an empty word and a name longer than 64 characters.
    if (!IsIdentifier(column)) return false;
    std::string op = Operator();
    if (op.empty()) return false;
    std::string literal;
    if (!Literal(literal)) return false;
    out.sql += Quoted(column) + " " + op + " ?";
    out.params.emplace_back(std::move(literal));
    return true;
  }

  std::string Operator() {
    SkipBlanks();
    // Two-character symbols come first; otherwise "<=" would match as "<" and leave "=" in front
    // of the literal.
    static constexpr std::array<std::string_view, 7> kSymbols = {"<=", ">=", "<>", "!=", "=", "<", ">"};
    for (std::string_view sym : kSymbols) {
      if (text_.substr(pos_, sym.size()) == sym) {
        pos_ += sym.size();
        return std::string(sym);
      }
    }
    size_t save = pos_;
    std::string word = ToLowerSimple(Word());
    if (word == "like") return "LIKE";
    if (word == "not") {
      if (ToLowerSimple(Word()) == "like") return "NOT LIKE";
    }
    // A "not" without "like" ends here as well, and the empty result makes Term fail.
    pos_ = save;
    return "";
  }

  // A number, or a text in quotes (which cannot hold its own quote).
  bool Literal(std::string& value) {
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '\'' || c == '"') {
      // The literal ends at the next quote of the same kind; a backslash has no special meaning,
      // and the other kind of quote may stand inside.
      size_t close = text_.find(c, pos_ + 1);
      if (close == std::string_view::npos) return false;
      value = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return true;
    }
    size_t from = pos_;
    if (c == '+' || c == '-') ++pos_;
    size_t digits = 0;
    bool dot = false;
    while (pos_ < text_.size()) {
      char d = text_[pos_];
      if (std::isdigit(static_cast<unsigned char>(d))) {
        ++digits;
      } else if (d == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
      ++pos_;
    }
    // A number must end at a word boundary: "5abc" is no literal.
    if (digits == 0 || (pos_ < text_.size() && IsIdentChar(text_[pos_]))) return false;
    value = std::string(text_.substr(from, pos_ - from));
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool IsPublicTable(std::string_view table) {
  static constexpr std::array<std::string_view, 5> kTables = {"news", "newtype", "producttype", "productgroup",
                                                              "products"};
  for (std::string_view t : kTables) {
    // The comparison is exact, so "News" is not accepted.
    if (t == table) return true;
  }
  return false;
}

CheckedPart CheckFieldList(std::string_view fields) {
  CheckedPart out;
  fields = TrimBlanks(fields);
  if (fields.empty() || fields == "*") {
    out.sql = "*";
    return out;
  }
  for (std::string_view f : SplitCommas(fields)) {
    if (!IsIdentifier(f)) {
      out.sql.clear();
      out.error = "fields is not a list of column names";
      return out;
    }
    if (!out.sql.empty()) out.sql += ",";
    out.sql += Quoted(f);
  }
  return out;
}

CheckedPart CheckSortList(std::string_view sort) {
  CheckedPart out;
  if (TrimBlanks(sort).empty()) return out;
  for (std::string_view item : SplitCommas(sort)) {
    // Without a blank the whole item is the column: "id desc" splits into "id" and "desc", while
    // "id" has no direction and gets none in the SQL.
    size_t blank = item.find_first_of(" \t");
    std::string_view column = item.substr(0, blank);
    std::string direction = blank == std::string_view::npos ? "" : ToLowerSimple(TrimBlanks(item.substr(blank)));
    if (!IsIdentifier(column) || (!direction.empty() && direction != "asc" && direction != "desc")) {
      out.sql.clear();
      out.error = "sort is not a list of column names";
      return out;
    }
    if (!out.sql.empty()) out.sql += ",";
    out.sql += Quoted(column);
    if (!direction.empty()) out.sql += direction == "asc" ? " ASC" : " DESC";
  }
  return out;
}

CheckedPart smethod_8(std::string_view query) {
  // A blank query means no condition and is no error, whereas QueryReader would refuse it for lack
  // of a column.
  if (TrimBlanks(query).empty()) return CheckedPart{};
  return QueryReader(query).Read();
}

}  // namespace tpEngine
