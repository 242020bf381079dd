#pragma once
// A fake Payssion gateway on 127.0.0.1: its payment page
// (/payment/create.html) opens only for an address whose api_sig checks
// with the merchant's secret key, remembers the orders opened, and makes the
// notification the gateway would post once the payer has paid, signed with
// notify_sig as the real gateway signs it.
#include <initializer_list>
#include <map>
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/http/url_encoding.h"
#include "baselib/network/http_client.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/http_client.h"

namespace payssiontest {

using Fields = std::map<std::string, std::string>;

inline std::string Md5Joined(std::initializer_list<std::string> parts) {
  std::string text;
  size_t n = 0;
  for (const auto& p : parts) text += (n++ > 0 ? "|" : "") + p;
  return baselib::encryption::Md5_default(text);
}

inline Fields QueryOf(const std::string& target) {
  const size_t q = target.find('?');
  baselib::http::Values values;
  baselib::http::DecodeUrlEncoded(q == std::string::npos ? "" : target.substr(q + 1), values);
  Fields out;
  for (auto& [k, v] : values) out[k] = v.empty() ? "" : v.front();
  return out;
}

class FakePayssion {
 public:
  FakePayssion(std::string apiKey, std::string secretKey) : apiKey_(std::move(apiKey)), secretKey_(std::move(secretKey)) {
    server_.Answer("/payment/create.html", [this](const zdtest::ReceivedRequest& req) {
      Fields q = QueryOf(req.target);
      zdtest::CannedReply reply;
      if (q["api_key"] != apiKey_ ||
          q["api_sig"] != Md5Joined({q["api_key"], q["pm_id"], q["amount"], q["currency"], q["order_id"], secretKey_})) {
        reply.status = 400;
        reply.body = "invalid api_sig";
        return reply;
      }
      reply.body = "<html><body>Payssion " + q["pm_id"] + " " + q["amount"] + " " + q["currency"] + "</body></html>";
      return reply;
    });
  }

  // The base address the module's settings name as gateway.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // The payer's browser opening a payment address: true when the gateway
  // took it. A browser sends the description's blank as %20.
  bool Open(const std::string& address, Fields* order = nullptr) const {
    const std::string prefix = Base();
    if (address.rfind(prefix, 0) != 0) return false;
    std::string target = address.substr(prefix.size());
    for (size_t at = target.find(' '); at != std::string::npos; at = target.find(' ')) target.replace(at, 1, "%20");
    auto reply = zdtest::SendHttp(server_.port(), zdtest::Call("GET", target));
    if (order) *order = QueryOf(target);
    return reply.status == 200;
  }

  // The notification of a paid order as the gateway posts it; change
  // replaces or adds fields before it is signed.
  Fields Notification(const Fields& order, const Fields& change = {}) const {
    Fields n = {{"pm_id", Get(order, "pm_id")},
                {"transaction_id", "T2026121700000042"},
                {"order_id", Get(order, "order_id")},
                {"amount", Get(order, "amount")},
                {"paid", Get(order, "amount")},
                {"net", Get(order, "amount")},
                {"currency", Get(order, "currency")},
                {"description", "Online payment"},
                {"state", "completed"}};
    for (const auto& [k, v] : change) n[k] = v;
    n["notify_sig"] = NotifySig(n, secretKey_);
    return n;
  }
  std::string NotifySig(const Fields& n, const std::string& secret) const {
    return Md5Joined({apiKey_, Get(n, "pm_id"), Get(n, "amount"), Get(n, "currency"), Get(n, "order_id"),
                      Get(n, "state"), secret});
  }

  static std::string Body(const Fields& fields) { return baselib::network::EncodeForm(fields); }
  static std::string Get(const Fields& f, const std::string& k) {
    auto it = f.find(k);
    return it == f.end() ? std::string() : it->second;
  }
  size_t Opened() const { return server_.Received().size(); }

 private:
  std::string apiKey_, secretKey_;
  zdtest::FakeHttpServer server_;
};

}  // namespace payssiontest
