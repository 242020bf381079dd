#pragma once
// The TCP/TLS line under the SMTP client, on Asio and OpenSSL. Every step
// (connect, handshake, each read and write) has a time limit; a step that
// overruns closes the connection.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace baselib::mailer {

// TLS client settings. Certificates are always verified, against CAFile when
// set, else the system's trust store (which honours SSL_CERT_FILE).
struct TLSConfig {
  std::string ServerName;  // the name the certificate must carry; empty: the dialer's host
  std::string CAFile;      // PEM file of trusted CAs
};

class Connection {
 public:
  explicit Connection(std::chrono::milliseconds stepLimit);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves host and connects within connectLimit.
  std::string Dial(const std::string& host, int port, std::chrono::milliseconds connectLimit);
  // Runs the TLS handshake on the open connection; serverName is checked
  // against the certificate (a DNS name or an IP address).
  std::string StartTls(const TLSConfig& config, const std::string& serverName);
  bool IsTls() const;

  std::string Write(std::string_view data);
  // One line without its CR LF (or LF).
  std::string ReadLine(std::string& line);
  // True once a read has met the end of the stream (the peer closed).
  bool PeerClosed() const;
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace baselib::mailer
