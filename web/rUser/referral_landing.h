#pragma once
// Where the referral link may send a visitor.
#include <string>
#include <string_view>
#include <vector>

namespace rUser::referral {

// True when target stays on this site: a relative reference (no scheme and
// not "//host"), or an http/https address whose host (and port) is one of
// ownHosts (lower case). Anything with white space, control characters or a
// backslash is refused, since browsers read "/\host" and "/\t/host" as
// another site.
bool IsOwnTarget(std::string_view target, const std::vector<std::string>& ownHosts);

// The host (and port) of an http/https address, lower case; "" when the
// text is no such address.
std::string AddressHost(std::string_view address);

}  // namespace rUser::referral
