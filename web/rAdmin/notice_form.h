#pragma once
// Bulk notices: one text to a chosen set of clients as site messages
// (tickets of type 3), queued e-mails from the mail_bulk template and queued
// text messages, all written at once when the notice is sent.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// Numbers one queued text message carries at most.
inline constexpr size_t kNumbersPerTextMessage = 329;

// Page view (any method but POST); POST at=send sends the notice.
std::string NoticeForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
