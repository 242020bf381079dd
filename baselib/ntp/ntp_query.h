#pragma once
// Asking an NTP server for its time (one SNTP request and reply over UDP).
#include <chrono>
#include <string>
#include <string_view>

#include "baselib/common/time_forms.h"
#include "baselib/ntp/ntp_packet.h"

namespace baselib::ntp {

inline constexpr uint16_t kNtpPort = 123;
// The send and the reply together must fit in this.
inline constexpr std::chrono::milliseconds kQueryDeadline{1000};

struct NtpExchange {
  ntpPacket reply;     // the request's bytes when no reply arrived
  bool opened = false; // false: the server could not be resolved or dialled
  std::string error;   // "" when a full reply arrived
};

// Sends a client request to server ("host", "host:port", "[v6]:port"; port
// 123 when absent) and reads the 48-byte reply before the deadline.
NtpExchange QueryServer(std::string_view server, std::chrono::milliseconds deadline = kQueryDeadline);

// "" when the packet is a usable answer of a synchronised server (server
// mode, stratum 1-15, a transmit time), else the reason.
std::string CheckServerReply(const ntpPacket& reply);

// The server's transmit time as local "YYYY-MM-DD hh:mm:ss", or the empty
// text and the error (no answer in time, or an answer that is not a usable
// server reply: never the 1900 origin).
baselib::common::TimeText GetNTP(std::string_view server);

// An instant as local "YYYY-MM-DD hh:mm:ss" (fraction dropped).
std::string LocalTimeText(Instant t);

}  // namespace baselib::ntp
