/*
 * Fetches a server's time in stages: QueryServer exchanges the packets, CheckServerReply judges
 * the contents, and GetNTP turns an accepted transmit time into local text. One packet object
 * carries the request out and the reply back. Failures travel as text, and the first one ends the
 * work.
 */
#include "baselib/ntp/ntp_query.h"

#include "baselib/ntp/udp_connection.h"

namespace baselib::ntp {

NtpExchange QueryServer(std::string_view server, std::chrono::milliseconds deadline) {
  NtpExchange out;
  out.reply = NewNtpPacket();
  HostPort hp = SplitHostPort(server, kNtpPort);
  if (!hp.error.empty()) {
    out.error = hp.error;
    return out;
  }
  UdpConnection conn;
  if (std::string err = conn.Open(hp.host, hp.port); !err.empty()) {
    out.error = err;
    return out;
  }
  out.opened = true;
  // The clock starts only after Open, so time spent on the name lookup does not count against the
  // deadline.
  conn.SetDeadline(std::chrono::steady_clock::now() + deadline);
  if (std::string err = out.reply.SendTo(conn); !err.empty()) {
    out.error = err;
    return out;
  }
  out.error = out.reply.ReadFrom(conn);
  return out;
}

std::string CheckServerReply(const ntpPacket& reply) {
  if (reply.GetMode() != 4) return "not a server reply (mode " + std::to_string(reply.GetMode()) + ")";
  uint8_t stratum = reply.Getstratum();
  if (stratum == 0) return "the server refused the request (stratum 0)";
  if (stratum > 15) return "the server is not synchronised (stratum " + std::to_string(stratum) + ")";
  if (reply.TxTimestampIsZero()) return "the reply carries no transmit time";
  return "";
}

std::string LocalTimeText(Instant t) {
  // floor rounds towards the past: half a second before 1970 becomes -1, where a plain
  // duration_cast would give 0.
  auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  return baselib::common::FormatLocalTime(seconds, baselib::common::TimeForm::kFull);
}

baselib::common::TimeText GetNTP(std::string_view server) {
  NtpExchange ex = QueryServer(server);
  if (!ex.error.empty()) return {"", ex.error};
  if (std::string why = CheckServerReply(ex.reply); !why.empty()) return {"", "invalid NTP reply: " + why};
  std::string text = LocalTimeText(ex.reply.GetTxTimeAnyEra());
  if (text.empty()) return {"", "invalid NTP reply: time out of range"};
  return {text, ""};
}

}  // namespace baselib::ntp
