#pragma once
// The action words that change data, for each door that dispatches on `c`.
// A request that carries a login cookie and names one of these words passes
// the cross-site guard first, whatever its method: a browser sends the
// SameSite=Lax cookie on a top-level link from another site, so a GET must
// not change anything on a stranger's say. A word that changes data is
// guarded by being listed here, next to its door's dispatch.
#include <set>
#include <string>

namespace zdbilling {

enum class Door {
  Console,  // the console path (administration, client area, ajax)
  Process,  // /process
  Client,   // /client
};

const std::set<std::string>& StateChangingWords(Door door);
// The state-changing words that peers call by GET without any browser
// header (the task URLs); every other declared word's GET needs one.
const std::set<std::string>& PeerGetWords();

}  // namespace zdbilling
