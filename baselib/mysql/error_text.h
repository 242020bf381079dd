#pragma once
// How the layer names a failed statement: its kind (what the caller may do
// about it) and a text safe for logs and replies. Database messages that
// quote a bound value back (a duplicate key, a value that did not convert,
// the text near a syntax error) are never passed on: user names, coupon
// and gift-card codes and API keys are unique keys.
#include <string>
#include <string_view>

namespace baselib::mysql {

enum class FailureKind {
  Other,           // the statement failed; the connection and transaction stand
  Conflict,        // deadlock victim or lock wait time-out: the whole transaction may be run again
  ConnectionLost,  // the connection is gone; what the server did with the last statement is unknown
};

FailureKind ClassifyError(unsigned int errorNumber);

// "Error <number>: <text>", where the text is the database's own only for
// messages that name nothing but identifiers; a duplicate key keeps just
// the key's name.
std::string SafeErrorText(unsigned int errorNumber, std::string_view message);

}  // namespace baselib::mysql
