/*
 * Turns a Message into length-prefixed bytes and back. EncodeFrame builds the payload first,
 * because its length must stand in front of it. DecodeFrame waits until the whole payload is in
 * the buffer, then reads the fields in the order they were written. Its Cursor remembers a
 * failure, so reads can follow one another unchecked and ok is tested once at the end.
 */
#include "tevra/frame.h"

#include <limits>

namespace tevra {
namespace {

enum Tag : uint8_t { kNone = 0, kText = 1, kMap = 2, kInt = 3 };

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void PutU64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// A size beyond 32 bits would be cut in the prefix, but the text itself then takes the payload
// over kMaxFrameSize and EncodeFrame refuses it.
void PutText(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

// Reads from a payload that is already known to be complete; every read is
// bounds-checked so a short or lying payload only sets ok to false.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}
  bool ok = true;
  std::string why;

  uint64_t Uint(int bytes) {
    if (!Need(static_cast<size_t>(bytes))) return 0;
    uint64_t v = 0;
    // The cast keeps a byte such as 0xff from being sign-extended over the bytes before it. 00 00
    // 01 02 gives 258.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data_[pos_++]);
    return v;
  }
  std::string Text(const char* what) {
    size_t n = static_cast<size_t>(Uint(4));
    if (!ok) return {};
    // pos_ stays within data_, so this subtraction cannot wrap, whereas pos_ + n might on a narrow
    // size_t.
    if (n > data_.size() - pos_) return Fail(std::string(what) + " length runs past the frame"), std::string();
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  size_t Left() const { return data_.size() - pos_; }
  void Fail(std::string reason) {
    // The first reason is kept, since later failures merely follow from it.
    if (ok) why = std::move(reason);
    ok = false;
  }

 private:
  bool Need(size_t n) {
    if (!ok) return false;
    if (n > data_.size() - pos_) {
      Fail("frame ends early");
      return false;
    }
    return true;
  }
  std::string_view data_;
  size_t pos_ = 0;
};

Value ReadValue(Cursor& c) {
  // A failed read returns 0 and so lands on kNone; ok is already false, and DecodeFrame rejects
  // the frame.
  switch (c.Uint(1)) {
    case kNone:
      return std::monostate{};
    case kText:
      return c.Text("text");
    case kMap: {
      uint64_t count = c.Uint(4);
      // Each pair takes at least 8 bytes, so a count beyond that is a lie.
      if (count > c.Left() / 8) {
        c.Fail("map count runs past the frame");
        return std::monostate{};
      }
      StringMap m;
      for (uint64_t i = 0; i < count && c.ok; ++i) {
        std::string k = c.Text("map key");
        std::string v = c.Text("map value");
        if (c.ok && !m.emplace(std::move(k), std::move(v)).second) c.Fail("duplicate map key");
      }
      return m;
    }
    case kInt:
      // The cast restores the sign: eight 0xff bytes give -1.
      return static_cast<int64_t>(c.Uint(8));
    default:
      if (c.ok) c.Fail("unknown value tag");
      return std::monostate{};
  }
}

}  // namespace

std::string EncodeFrame(const Message& msg, std::string* error) {
  std::string payload;
  PutText(payload, msg.method);
  PutU64(payload, msg.seq);
  PutText(payload, msg.error);
  if (const auto* s = std::get_if<std::string>(&msg.value)) {
    payload.push_back(static_cast<char>(kText));
    PutText(payload, *s);
  } else if (const auto* m = std::get_if<StringMap>(&msg.value)) {
    payload.push_back(static_cast<char>(kMap));
    PutU32(payload, static_cast<uint32_t>(m->size()));
    for (const auto& [k, v] : *m) {
      // Stops copying a map that is already too big. The count written above no longer fits the
      // pairs, but the size check below discards the payload.
      if (payload.size() > kMaxFrameSize) break;
      PutText(payload, k);
      PutText(payload, v);
    }
  } else if (const auto* i = std::get_if<int64_t>(&msg.value)) {
    payload.push_back(static_cast<char>(kInt));
    PutU64(payload, static_cast<uint64_t>(*i));
  } else {
    payload.push_back(static_cast<char>(kNone));
  }
  if (payload.size() > kMaxFrameSize) {
    if (error) *error = "message too large (" + std::to_string(payload.size()) + " bytes)";
    return {};
  }
  std::string frame;
  frame.reserve(4 + payload.size());
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

DecodeStatus DecodeFrame(std::string_view buf, Message& msg, size_t& used, std::string& error) {
  used = 0;
  if (buf.size() < 4) return DecodeStatus::kNeedMore;
  Cursor head(buf.substr(0, 4));
  size_t len = static_cast<size_t>(head.Uint(4));
  // Checked before the wait for more data, so an oversized length is refused after four bytes.
  if (len > kMaxFrameSize) {
    error = "frame too large (" + std::to_string(len) + " bytes)";
    return DecodeStatus::kBad;
  }
  // With a length of 10 and 9 bytes in buf, 5 is less than 10 and the caller must read on.
  if (buf.size() - 4 < len) return DecodeStatus::kNeedMore;
  Cursor c(buf.substr(4, len));
  Message out;
  out.method = c.Text("method");
  out.seq = c.Uint(8);
  out.error = c.Text("error");
  out.value = ReadValue(c);
  if (c.ok && c.Left() != 0) c.Fail("bytes left after the value");
  if (!c.ok) {
    error = "malformed frame: " + c.why;
    return DecodeStatus::kBad;
  }
  msg = std::move(out);
  // Bytes behind used belong to the next frame. A message with empty texts and no value has a
  // payload of 4 + 8 + 4 + 1 = 17 bytes, so used is 21.
  used = 4 + len;
  return DecodeStatus::kOk;
}

}  // namespace tevra
