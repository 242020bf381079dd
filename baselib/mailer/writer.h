#pragma once
// The byte sink the composer writes into. Errors are texts: empty means none.
#include <string>
#include <string_view>

namespace baselib::mailer {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, or returns why it could not.
  virtual std::string Write(std::string_view data) = 0;
};

// Appends to a caller's string; never fails.
class StringWriter final : public Writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  std::string Write(std::string_view data) override {
    out_.append(data);
    return {};
  }

 private:
  std::string& out_;
};

}  // namespace baselib::mailer
