#include "baselib/mailer/smtp.h"

#include "baselib/mailer/smtp_client.h"

namespace baselib::mailer {
namespace {

// One open SMTP connection; keeps the dialer to reconnect once when the
// server has dropped an idle line.
class SmtpSender final : public SendCloser {
 public:
  SmtpSender(std::unique_ptr<SmtpClient> client, Dialer& dialer) : client_(std::move(client)), dialer_(dialer) {}
  ~SmtpSender() override {
    if (client_) client_->Close();
  }

  std::string Send(const std::string& from, const std::vector<std::string>& to, const Message& msg) override;
  std::string Close() override {
    std::string err = client_->Quit();
    client_->Close();
    return err;
  }

  std::unique_ptr<SmtpClient> TakeClient() { return std::move(client_); }

 private:
  std::unique_ptr<SmtpClient> client_;
  Dialer& dialer_;
};

std::string DialSender(Dialer& d, std::unique_ptr<SmtpSender>& out) {
  auto conn = std::make_unique<Connection>(d.Timeout);
  if (auto err = conn->Dial(d.Host, d.Port, d.ConnectTimeout); !err.empty()) return err;
  if (d.SSL) {
    const std::string name = d.TLSConfig.ServerName.empty() ? d.Host : d.TLSConfig.ServerName;
    if (auto err = conn->StartTls(d.TLSConfig, name); !err.empty()) return err;
  }
  std::unique_ptr<SmtpClient> c;
  if (auto err = SmtpClient::New(std::move(conn), d.Host, c); !err.empty()) return err;
  if (!d.LocalName.empty()) {
    if (auto err = c->Hello(d.LocalName); !err.empty()) {
      c->Close();
      return err;
    }
  }
  if (!d.SSL && c->Extension("STARTTLS")) {
    if (auto err = c->StartTLS(d.TLSConfig); !err.empty()) {
      c->Close();
      return err;
    }
  }
  if (d.RequireTLS && !c->IsTls()) {
    c->Quit();
    c->Close();
    return "mailer: " + d.Host + " offers no STARTTLS; this message goes only over TLS";
  }
  std::string mechanisms;
  if (!d.Auth && !d.Username.empty() && c->Extension("AUTH", &mechanisms)) {
    if (mechanisms.find("CRAM-MD5") != std::string::npos) {
      d.Auth = CramMD5Auth(d.Username, d.Password);
    } else if (mechanisms.find("LOGIN") != std::string::npos && mechanisms.find("PLAIN") == std::string::npos) {
      d.Auth = LoginAuth(d.Username, d.Password, d.Host);
    } else {
      d.Auth = PlainAuth("", d.Username, d.Password, d.Host);
    }
  }
  if (d.Auth) {
    // Credentials (or a digest open to offline guessing) never cross the
    // network in the clear; only this host itself is exempt.
    if (!c->IsTls() && !IsLocalhostName(d.Host)) {
      c->Quit();
      c->Close();
      return "mailer: " + d.Host + " offers no STARTTLS; credentials are sent only over TLS";
    }
    if (auto err = c->Authenticate(*d.Auth); !err.empty()) {
      c->Close();
      return err;
    }
  }
  out = std::make_unique<SmtpSender>(std::move(c), d);
  return {};
}

std::string SmtpSender::Send(const std::string& from, const std::vector<std::string>& to, const Message& msg) {
  // The whole message is composed before the transaction starts, so that a
  // file that cannot be read never leaves a truncated mail at the server.
  std::string text;
  StringWriter sink(text);
  if (auto written = msg.WriteTo(sink); !written.err.empty()) return written.err;

  std::string err = client_->Mail(from);
  if (!err.empty() && client_->PeerClosed()) {
    // Most likely the server timed out the idle line: reconnect once.
    std::unique_ptr<SmtpSender> fresh;
    if (DialSender(dialer_, fresh).empty()) {
      client_->Close();
      client_ = fresh->TakeClient();
      err = client_->Mail(from);
    }
  }
  if (!err.empty()) return err;
  for (const auto& rcpt : to) {
    if (err = client_->Rcpt(rcpt); !err.empty()) return err;
  }
  return client_->Data(text);
}

}  // namespace

Dialer NewDialer(const std::string& host, int port, const std::string& username, const std::string& password) {
  Dialer d;
  d.Host = host;
  d.Port = port;
  d.Username = username;
  d.Password = password;
  d.SSL = port == 465;
  return d;
}

std::string Dialer::Dial(std::unique_ptr<SendCloser>& out) {
  std::unique_ptr<SmtpSender> s;
  if (auto err = DialSender(*this, s); !err.empty()) return err;
  out = std::move(s);
  return {};
}

std::string Dialer::DialAndSend(const std::vector<const Message*>& messages) {
  std::unique_ptr<SendCloser> s;
  if (auto err = Dial(s); !err.empty()) return err;
  std::string err = Send(*s, messages);
  s->Close();
  return err;
}

}  // namespace baselib::mailer
