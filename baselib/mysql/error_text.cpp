#include "baselib/mysql/error_text.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <iterator>

namespace baselib::mysql {
namespace {

// Server messages that quote identifiers of the statement (tables, columns,
// keys, constraints) or a trigger's own text, never a bound value.
constexpr unsigned int kIdentifierOnlyMessages[] = {
    ER_DBACCESS_DENIED_ERROR,  ER_ACCESS_DENIED_ERROR,      ER_NO_DB_ERROR,
    ER_BAD_NULL_ERROR,         ER_BAD_DB_ERROR,             ER_TABLE_EXISTS_ERROR,
    ER_BAD_TABLE_ERROR,        ER_SERVER_SHUTDOWN,          ER_BAD_FIELD_ERROR,
    ER_DUP_FIELDNAME,          ER_DUP_KEYNAME,              ER_CANT_DROP_FIELD_OR_KEY,
    ER_WRONG_VALUE_COUNT_ON_ROW, ER_TABLEACCESS_DENIED_ERROR, ER_COLUMNACCESS_DENIED_ERROR,
    ER_NO_SUCH_TABLE,          ER_LOCK_WAIT_TIMEOUT,        ER_LOCK_DEADLOCK,
    ER_WARN_DATA_OUT_OF_RANGE, WARN_DATA_TRUNCATED,         ER_QUERY_INTERRUPTED,
    ER_NO_DEFAULT_FOR_FIELD,   ER_DATA_TOO_LONG,            ER_ROW_IS_REFERENCED_2,
    ER_NO_REFERENCED_ROW_2,    ER_SIGNAL_EXCEPTION,         ER_CONNECTION_KILLED,
    ER_CONSTRAINT_FAILED,
};

bool IsClientError(unsigned int n) { return n >= CR_MIN_ERROR && n <= CR_MAX_ERROR; }

// "Duplicate entry '<value>' for key '<key>'": the key's name is the last
// quoted part, so a value holding quotes or "for key" cannot shift it.
std::string DuplicateKeyText(std::string_view message) {
  constexpr std::string_view kMarker = " for key '";
  size_t at = message.rfind(kMarker);
  if (at == std::string_view::npos || message.empty() || message.back() != '\'') return "Duplicate entry";
  size_t from = at + kMarker.size();
  if (from > message.size() - 1) return "Duplicate entry";
  return "Duplicate entry for key '" + std::string(message.substr(from, message.size() - 1 - from)) + "'";
}

// A syntax error quotes the statement from the point of the error on, with
// the values bound into it: keep the sentence before that quote.
std::string ParseErrorText(std::string_view message) {
  size_t at = message.find(" near '");
  return std::string(message.substr(0, at));
}

}  // namespace

FailureKind ClassifyError(unsigned int n) {
  switch (n) {
    case ER_LOCK_DEADLOCK:
    case ER_LOCK_WAIT_TIMEOUT:
      return FailureKind::Conflict;
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_COMMANDS_OUT_OF_SYNC:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    // A cluster node cut off from the others refuses every statement until
    // it has joined again: for this connection the database is gone.
    case ER_UNKNOWN_COM_ERROR:
      return FailureKind::ConnectionLost;
    default:
      return FailureKind::Other;
  }
}

std::string SafeErrorText(unsigned int n, std::string_view message) {
  std::string text;
  if (n == ER_DUP_ENTRY || n == ER_DUP_ENTRY_WITH_KEY_NAME) {
    text = DuplicateKeyText(message);
  } else if (n == ER_PARSE_ERROR) {
    text = ParseErrorText(message);
  } else if (IsClientError(n) ||
             std::find(std::begin(kIdentifierOnlyMessages), std::end(kIdentifierOnlyMessages), n) !=
                 std::end(kIdentifierOnlyMessages)) {
    text = message;
  } else {
    text = "the database refused the statement";
  }
  return "Error " + std::to_string(n) + ": " + text;
}

}  // namespace baselib::mysql
