/*
 * Builds up a mail message in memory: headers that are encoded as they are set, body alternatives,
 * attachments and embedded files. Bodies and files are stored as functions that write their
 * content to a Writer on demand, so a file's bytes are not held here. Settings are small functions
 * applied after the defaults, in the order given, so a later one overrides an earlier one. Charset
 * and encoding should be settled in the constructor, because headers and parts take them over when
 * they are added.
 */
#include "baselib/mailer/message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "baselib/common/random.h"

namespace baselib::mailer {
namespace {

// The last element of a path whose elements are separated by "/" or "\".
std::string BaseName(const std::string& path) {
  // Trailing separators are skipped first: "a/b/" gives "b". A path of separators alone gives "/",
  // an empty one ".".
  size_t end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return path.empty() ? "." : "/";
  size_t start = path.find_last_of("/\\", end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
}

bool HasSpecials(const std::string& text) {
  for (char c : text) {
    // strchr also finds the terminating NUL of its list, so a NUL in the text has to be excluded
    // by hand.
    if (c != 0 && std::strchr("()<>[]:;@\\,.\"", c) != nullptr) return true;
  }
  return false;
}

// Copies a file's bytes, opening it anew for every writing.
std::string CopyFile(const std::string& path, Writer& w) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  std::string err;
  char buf[32 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal has not failed and is simply repeated.
      if (errno == EINTR) continue;
      err = "read " + path + ": " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    // A failure of the writer ends the copy as well; all ways out of the loop lead to the close
    // below.
    if (err = w.Write(std::string_view(buf, size_t(n))); !err.empty()) break;
  }
  ::close(fd);
  return err;
}

// Does not touch the file: a missing one is reported when CopyFunc runs, not when it is attached.
// The function keeps its own copy of the path, so Rename changes the name shown but not the file
// that is read.
File FileFromPath(const std::string& filename, const std::vector<FileSetting>& settings) {
  File f;
  f.Name = BaseName(filename);
  f.CopyFunc = [filename](Writer& w) { return CopyFile(filename, w); };
  for (const auto& s : settings) s(f);
  return f;
}

}  // namespace

MessageSetting SetCharset(std::string charset) {
  return [charset](Message& m) { m.charset_ = charset; };
}

MessageSetting SetEncoding(std::string encoding) {
  return [encoding](Message& m) { m.encoding_ = encoding; };
}

PartSetting SetPartEncoding(std::string encoding) {
  return [encoding](Part& p) { p.encoding = encoding; };
}

FileSetting Rename(std::string name) {
  return [name](File& f) { f.Name = name; };
}

// 30 random bytes become 60 hex digits, within the 70 characters MIME allows for a boundary and
// free of characters that would need quoting.
std::string RandomBoundary() {
  unsigned char bytes[30];
  baselib::common::RandomBytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

Message::Message(const std::vector<MessageSetting>& settings) {
  for (const auto& s : settings) s(*this);
  // Has to follow the settings, since SetEncoding may have changed encoding_. Only Base64 selects
  // the B form for headers; other encodings use Q.
  headerWords_ = encoding_ == Base64 ? WordEncoding::B : WordEncoding::Q;
}

// Empties the content but keeps charset, encoding and header word form, so the object can be
// filled again under the same settings.
void Message::Reset() {
  header_.clear();
  parts_.clear();
  attachments_.clear();
  embedded_.clear();
}

std::string Message::EncodeHeaderValue(const std::string& value, size_t firstWordMax) const {
  return EncodeWord(headerWords_, charset_, value, firstWordMax);
}

// What is left of a 76-character line behind "field: ".
static size_t RoomBehind(const std::string& field) { return field.size() + 2 < 76 ? 76 - field.size() - 2 : 0; }

void Message::SetHeader(const std::string& field, const std::vector<std::string>& values) {
  std::vector<std::string> encoded;
  encoded.reserve(values.size());
  // Only the first value shares its line with the field name; the later ones get the full 75.
  for (const auto& v : values) encoded.push_back(EncodeHeaderValue(v, encoded.empty() ? RoomBehind(field) : 75));
  header_[field] = std::move(encoded);
}

void Message::SetHeaders(const HeaderMap& headers) {
  for (const auto& [field, values] : headers) SetHeader(field, values);
}

void Message::SetAddressHeader(const std::string& field, const std::string& address, const std::string& name) {
  header_[field] = {FormatAddress(address, name, RoomBehind(field))};
}

std::string Message::FormatAddress(const std::string& address, const std::string& name, size_t firstWordMax) const {
  if (name.empty()) return address;
  std::string out;
  std::string encoded = EncodeHeaderValue(name, firstWordMax);
  // Unchanged means plain ASCII, which goes into a quoted string with quotes and backslashes
  // escaped: the name A "B" becomes "A \"B\"". Encoded words must stand outside quotes, or they
  // would not be decoded.
  if (encoded == name) {
    out += '"';
    for (char c : name) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  } else if (HasSpecials(name)) {
    // An encoded word in the Q form could leave the specials readable.
    out += EncodeWord(WordEncoding::B, charset_, name, firstWordMax);
  } else {
    out += encoded;
  }
  return out + " <" + address + ">";
}

void Message::SetDateHeader(const std::string& field, std::chrono::system_clock::time_point t) {
  header_[field] = {FormatDate(t)};
}

// Uses the local time zone of the process. The names come from fixed tables because strftime would
// follow the locale, while mail dates need English.
std::string Message::FormatDate(std::chrono::system_clock::time_point t) const {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Seconds to minutes, with the sign split off so that hours and minutes both print as positive:
  // -12600 s is -210 min and becomes "-0330".
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                offset % 60);
  return buf;
}

// Returns copies of the values as stored, that is, already encoded; an unset field gives an empty
// list.
std::vector<std::string> Message::GetHeader(const std::string& field) const {
  auto it = header_.find(field);
  return it == header_.end() ? std::vector<std::string>{} : it->second;
}

Part Message::NewPart(const std::string& contentType, Copier copier, const std::vector<PartSetting>& settings) const {
  // The message's encoding is the default, which a SetPartEncoding in settings then replaces for
  // this part alone.
  Part p{contentType, std::move(copier), encoding_};
  for (const auto& s : settings) s(p);
  return p;
}

void Message::SetBody(const std::string& contentType, const std::string& body, const std::vector<PartSetting>& settings) {
  // Drops every part added so far, alternatives included, so SetBody has to come before
  // AddAlternative.
  parts_.clear();
  AddAlternative(contentType, body, settings);
}

void Message::AddAlternative(const std::string& contentType, const std::string& body,
                             const std::vector<PartSetting>& settings) {
  // The lambda owns a copy of body, so the caller's string need not outlive the call.
  parts_.push_back(NewPart(contentType, [body](Writer& w) { return w.Write(body); }, settings));
}

void Message::AddAlternativeWriter(const std::string& contentType, Copier writer,
                                   const std::vector<PartSetting>& settings) {
  parts_.push_back(NewPart(contentType, std::move(writer), settings));
}

void Message::Attach(const std::string& filename, const std::vector<FileSetting>& settings) {
  attachments_.push_back(FileFromPath(filename, settings));
}

void Message::Embed(const std::string& filename, const std::vector<FileSetting>& settings) {
  embedded_.push_back(FileFromPath(filename, settings));
}

}  // namespace baselib::mailer
