#include "zdbilling/state_changing_words.h"

#include <initializer_list>

namespace zdbilling {
namespace {

// The client area's words that act rather than show a page: the console path
// and /process both hand them to the client area.
std::set<std::string> ClientAreaActionsAnd(std::initializer_list<const char*> more) {
  std::set<std::string> words = {"reg",         "login",   "logout",  "adminlogin", "sendvcode",
                                 "editservice", "payment", "withdraw"};
  words.insert(more.begin(), more.end());
  return words;
}

}  // namespace

const std::set<std::string>& StateChangingWords(Door door) {
  // The order page itself is not here: a bare GET shows the page (a typed
  // address or a bookmark over plain http carries no source header), and its
  // checkout is a POST with `at`, which counts as a change whatever the word.
  static const std::set<std::string> console = ClientAreaActionsAnd({
      "inlinesave",  // the in-place label editor of the service lists
      "module",      // a product module's actions: upgrades, record updates, messages
      "ctc",         // the console's full cache clear
  });
  static const std::set<std::string> process = ClientAreaActionsAnd({
      "renew",
      "sendmessages", "runservicetask", "checkservicestatus",  // the task URLs
      "upload",
  });
  // /client shows forms; what they send is a POST or carries `at`. Its
  // referral link is meant to be followed from other sites.
  static const std::set<std::string> client;
  switch (door) {
    case Door::Console:
      return console;
    case Door::Process:
      return process;
    case Door::Client:
      return client;
  }
  return client;
}

const std::set<std::string>& PeerGetWords() {
  // The task URLs: a scheduler calls them by GET, with no browser headers.
  static const std::set<std::string> words = {"sendmessages", "runservicetask", "checkservicestatus"};
  return words;
}

}  // namespace zdbilling
