#pragma once
// A fake XunHuPay gateway on 127.0.0.1: it takes payment orders at
// /payment/do.html (answering with a QR-code address, or what a test sets),
// keeps them, and makes the notification it would post once the payer has
// paid, signed with the app secret as the real gateway signs it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/http/url_encoding.h"
#include "baselib/network/http_client.h"
#include "tests/support/fake_http_server.h"

namespace zdtest {

class FakeXunHuPay {
 public:
  using Fields = std::map<std::string, std::string>;
  static constexpr const char* kQrCode = "https://pay.example.com/qr/8Fz2";

  FakeXunHuPay() { Answer(std::string(R"({"errcode":0,"errmsg":"ok","url_qrcode":")") + kQrCode + "\"}"); }

  // The base address the module's settings name as gateway.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // What /payment/do.html answers from now on.
  void Answer(const std::string& body, int status = 200) {
    CannedReply reply;
    reply.status = status;
    reply.body = body;
    server_.Route("/payment/do.html", reply);
  }
  void Silent() {
    CannedReply silent;
    silent.silent = true;
    server_.Route("/payment/do.html", silent);
  }

  size_t Orders() const { return server_.Received().size(); }
  // The fields of the last payment order, decoded.
  Fields LastOrder() const {
    auto got = server_.Received();
    if (got.empty()) return {};
    return Decode(got.back().body);
  }

  // The fields of the payment order for the panel's order number (the
  // fourth piece of the order reference), or none.
  Fields OrderNumbered(const std::string& number) const {
    for (const auto& got : server_.Received()) {
      Fields order = Decode(got.body);
      const std::string reference = Get(order, "trade_order_id");
      size_t at = 0;
      for (int piece = 0; piece < 3 && at != std::string::npos; ++piece) {
        at = reference.find('_', at);
        if (at != std::string::npos) ++at;
      }
      if (at == std::string::npos) continue;
      if (reference.substr(at, reference.find('_', at) - at) == number) return order;
    }
    return {};
  }

  // name=value of every field with a value in name order, "&"-joined,
  // the secret appended, MD5: the gateway's hash.
  static std::string Hash(const Fields& fields, const std::string& secret, bool withEmpty = false) {
    std::string text;
    for (const auto& [k, v] : fields) {
      if (k == "hash" || (v.empty() && !withEmpty)) continue;
      text += (text.empty() ? "" : "&") + k + "=" + v;
    }
    return baselib::encryption::Md5_default(text + secret);
  }

  // The paid notification of an order as the gateway posts it; fields in
  // change replace or add to it before it is signed.
  static Fields Notification(const Fields& order, const std::string& secret, const Fields& change = {}) {
    Fields n = {{"trade_order_id", Get(order, "trade_order_id")},
                {"total_fee", Get(order, "total_fee")},
                {"transaction_id", "4200001234202612170001"},
                {"open_order_id", "20261217ABC"},
                {"order_title", Get(order, "title")},
                {"status", "OD"},
                {"plugins", ""},
                {"attach", ""},
                {"appid", Get(order, "appid")},
                {"time", "1797500000"},
                {"nonce_str", Get(order, "nonce_str")}};
    for (const auto& [k, v] : change) n[k] = v;
    n["hash"] = Hash(n, secret);
    return n;
  }

  static std::string Body(const Fields& fields) { return baselib::network::EncodeForm(fields); }

  static std::string Get(const Fields& f, const std::string& k) {
    auto it = f.find(k);
    return it == f.end() ? "" : it->second;
  }

  static Fields Decode(const std::string& body) {
    baselib::http::Values values;
    baselib::http::DecodeUrlEncoded(body, values);
    Fields out;
    for (auto& [k, v] : values) out[k] = v.empty() ? "" : v.front();
    return out;
  }

 private:
  FakeHttpServer server_;
};

}  // namespace zdtest
