/*
 * Reads SQL text just far enough to cut it into statements, classify it and fill in its values.
 * ScanCode is the shared walker: splitting and binding both act on the bytes it reports, so they
 * agree on which "?" and ";" are syntax. The checks by first word use FirstWord instead, which has
 * its own skipping because it must look inside version comments that ScanCode passes over.
 */
#include "baselib/mysql/statement_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace baselib::mysql {
namespace {

// Walks `sql` and calls onCode(i) for every byte that is statement syntax
// (outside quotes, back-quoted names and comments).
template <typename OnCode>
void ScanCode(std::string_view sql, OnCode onCode) {
  size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      char q = c;
      ++i;
      while (i < n) {
        // A backslash escapes the next byte in both kinds of quoted text but is an ordinary
        // character in a back-quoted name.
        if (sql[i] == '\\' && q != '`' && i + 1 < n) {
          i += 2;
          continue;
        }
        if (sql[i] == q) {
          if (i + 1 < n && sql[i + 1] == q) {  // doubled quote
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      // Steps over the closing quote. With an unclosed quote i ends past n, which simply ends the
      // outer loop.
      ++i;
      continue;
    }
    // Two dashes open a comment only before a blank, a line end or the end of the text, so "5--1"
    // stays code.
    bool dashComment = c == '-' && i + 1 < n && sql[i + 1] == '-' &&
                       (i + 2 == n || sql[i + 2] == ' ' || sql[i + 2] == '\t' ||
                        sql[i + 2] == '\n' || sql[i + 2] == '\r');
    if (c == '#' || dashComment) {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    onCode(i);
    ++i;
  }
}

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Statements after which the server has committed whatever ran before them
// in the same transaction.
constexpr std::string_view kCommittingWords[] = {
    "ALTER", "ANALYZE", "BEGIN",   "COMMIT",  "CREATE",   "DROP",  "FLUSH", "GRANT",    "INSTALL", "LOCK",
    "OPTIMIZE", "RENAME", "REPAIR", "REVOKE", "ROLLBACK", "START", "TRUNCATE", "UNINSTALL", "UNLOCK", "XA",
};

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The statement's first word in capitals, after blanks and comments; a
// version comment ("/*!50100 ...") counts as text the server runs.
std::string FirstWord(std::string_view sql) {
  size_t i = 0, n = sql.size();
  // Blanks, opening parentheses and comments may alternate, so each pass strips one layer until
  // none is left; "(SELECT 1)" gives SELECT.
  for (;;) {
    while (i < n && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n' || sql[i] == '(')) ++i;
    if (sql.substr(i, 3) == "/*!" || sql.substr(i, 4) == "/*M!") {
      i += sql[i + 2] == '!' ? 3 : 4;
      while (i < n && sql[i] >= '0' && sql[i] <= '9') ++i;
      continue;
    }
    if (sql.substr(i, 2) == "/*") {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    bool dashComment = sql.substr(i, 2) == "--" && (i + 2 == n || sql[i + 2] == ' ' || sql[i + 2] == '\t' ||
                                                     sql[i + 2] == '\n' || sql[i + 2] == '\r');
    if (i < n && (sql[i] == '#' || dashComment)) {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    break;
  }
  // Stops at the first character that is not part of a word, so "commit;" gives COMMIT. Text
  // without a word gives "", which matches no listed statement.
  std::string word;
  while (i < n && IsWordChar(sql[i])) word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  return word;
}

}  // namespace

bool CommitsImplicitly(std::string_view sql) {
  const std::string word = FirstWord(sql);
  for (std::string_view w : kCommittingWords) {
    if (word == w) return true;
  }
  return false;
}

bool RunsAgainWhole(std::string_view sql) { return FirstWord(sql) != "CALL"; }

std::vector<StatementPiece> SplitStatements(std::string_view sql) {
  std::vector<StatementPiece> pieces;
  size_t start = 0;
  size_t count = 0;
  // The count starts anew even when a blank piece is dropped, so each piece carries its own
  // placeholders: "a; ;b=?" gives "a" with 0 and "b=?" with 1.
  auto flush = [&](size_t end) {
    std::string_view part = sql.substr(start, end - start);
    if (!IsBlank(part)) pieces.push_back({std::string(part), count});
    count = 0;
  };
  ScanCode(sql, [&](size_t i) {
    if (sql[i] == '?') ++count;
    if (sql[i] == ';') {
      flush(i);
      start = i + 1;
    }
  });
  // The last statement needs no ";" after it.
  flush(sql.size());
  return pieces;
}

std::string BindParams(std::string_view sql, const Params& params,
                       const std::function<std::string(const std::string&)>& quoteText,
                       std::string& out) {
  // All marks are found before anything is written. A mismatch therefore leaves out untouched, and
  // a "?" inside a bound value is never taken for a placeholder.
  std::vector<size_t> marks;
  ScanCode(sql, [&](size_t i) {
    if (sql[i] == '?') marks.push_back(i);
  });
  if (marks.size() != params.size()) {
    return "statement has " + std::to_string(marks.size()) + " placeholders but " +
           std::to_string(params.size()) + " values were given";
  }
  out.clear();
  out.reserve(sql.size() + params.size() * 8);
  size_t from = 0;
  for (size_t k = 0; k < marks.size(); ++k) {
    out.append(sql.substr(from, marks[k] - from));
    const Param& p = params[k];
    switch (p.kind()) {
      case Param::Kind::Null:
        out += "NULL";
        break;
      case Param::Kind::Text:
        out += quoteText(p.text());
        break;
      case Param::Kind::Int:
        out += std::to_string(p.asInt());
        break;
      case Param::Kind::UInt:
        out += std::to_string(p.asUInt());
        break;
      case Param::Kind::Real: {
        // NaN and the infinities have no SQL literal, so they are written as NULL.
        if (!std::isfinite(p.asReal())) {
          out += "NULL";
        } else {
          char buf[40];
          // Seventeen significant digits are enough to read the same double back.
          std::snprintf(buf, sizeof buf, "%.17g", p.asReal());
          out += buf;
        }
        break;
      }
    }
    from = marks[k] + 1;
  }
  out.append(sql.substr(from));
  return "";
}

}  // namespace baselib::mysql
