#pragma once
// A MIME e-mail message: headers, one or more alternative bodies, attached and
// embedded files. Written byte for byte by WriteTo (writeto.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "baselib/mailer/encoding.h"
#include "baselib/mailer/writer.h"

namespace baselib::mailer {

// Content transfer encodings of a body.
inline const std::string QuotedPrintable = "quoted-printable";
inline const std::string Base64 = "base64";
inline const std::string Unencoded = "8bit";

// Header name -> values; names are kept exactly as set.
using HeaderMap = std::map<std::string, std::vector<std::string>>;
// Writes a body or a file's content to the given writer; returns the error.
using Copier = std::function<std::string(Writer&)>;

struct Part {
  std::string contentType;
  Copier copier;
  std::string encoding;
};

struct File {
  std::string Name;  // the name the recipient sees
  HeaderMap Header;
  Copier CopyFunc;
};

class Message;
using MessageSetting = std::function<void(Message&)>;
using PartSetting = std::function<void(Part&)>;
using FileSetting = std::function<void(File&)>;

// Message settings: the charset of bodies and header words (default "UTF-8"),
// and the body encoding of new parts (default quoted-printable; "base64" also
// makes header words use the B form).
MessageSetting SetCharset(std::string charset);
MessageSetting SetEncoding(std::string encoding);
// Part setting: this part's encoding.
PartSetting SetPartEncoding(std::string encoding);
// File setting: the name the recipient sees.
FileSetting Rename(std::string name);

// Gives a fresh multipart boundary each call; tests inject a fixed sequence.
using BoundarySource = std::function<std::string()>;
// 60 random hexadecimal digits.
std::string RandomBoundary();

struct WriteResult {
  int64_t n = 0;      // bytes written
  std::string err;    // empty on success
};

class Message {
 public:
  explicit Message(const std::vector<MessageSetting>& settings = {});

  // Empties headers, parts and files; charset and encodings stay.
  void Reset();

  // Replaces the field's values; each value is RFC 2047-encoded when it holds
  // bytes outside printable ASCII (a tab excepted).
  void SetHeader(const std::string& field, const std::vector<std::string>& values);
  void SetHeaders(const HeaderMap& headers);
  // Sets the field to FormatAddress(address, name), not encoded further.
  void SetAddressHeader(const std::string& field, const std::string& address, const std::string& name);
  // "Name" <address>, an encoded name, or the bare address when name is empty;
  // firstWordMax as EncodeWord takes it.
  std::string FormatAddress(const std::string& address, const std::string& name, size_t firstWordMax = 75) const;
  void SetDateHeader(const std::string& field, std::chrono::system_clock::time_point t);
  // RFC 5322 date in the server's local zone: "Mon, 02 Jan 2006 15:04:05 -0700".
  std::string FormatDate(std::chrono::system_clock::time_point t) const;
  std::vector<std::string> GetHeader(const std::string& field) const;

  void SetBody(const std::string& contentType, const std::string& body, const std::vector<PartSetting>& settings = {});
  void AddAlternative(const std::string& contentType, const std::string& body, const std::vector<PartSetting>& settings = {});
  void AddAlternativeWriter(const std::string& contentType, Copier writer, const std::vector<PartSetting>& settings = {});

  // Files are read from disk each time the message is written.
  void Attach(const std::string& filename, const std::vector<FileSetting>& settings = {});
  void Embed(const std::string& filename, const std::vector<FileSetting>& settings = {});

  // Writes the whole message; multipart boundaries come from `boundaries`.
  WriteResult WriteTo(Writer& w) const { return WriteTo(w, RandomBoundary); }
  WriteResult WriteTo(Writer& w, const BoundarySource& boundaries) const;

 private:
  friend class MessageWriter;
  friend MessageSetting SetCharset(std::string);
  friend MessageSetting SetEncoding(std::string);

  std::string EncodeHeaderValue(const std::string& value, size_t firstWordMax = 75) const;
  Part NewPart(const std::string& contentType, Copier copier, const std::vector<PartSetting>& settings) const;

  HeaderMap header_;
  std::vector<Part> parts_;
  std::vector<File> attachments_;
  std::vector<File> embedded_;
  std::string charset_ = "UTF-8";
  std::string encoding_ = QuotedPrintable;
  WordEncoding headerWords_ = WordEncoding::Q;
};

inline Message NewMessage(const std::vector<MessageSetting>& settings = {}) { return Message(settings); }

}  // namespace baselib::mailer
