/*
 * Turns text and bytes into the 7-bit forms a mail message needs. EncodeWord works on a whole
 * header value at once and cuts it into words at character borders. The two body writers are
 * streams: they take data in pieces of whatever size, keep an unfinished remainder between calls
 * and pass finished output to the writer beneath. Each therefore needs a Close after the last
 * Write, or the remainder is lost.
 */
#include "baselib/mailer/encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "baselib/common/text_case.h"
#include "baselib/common/utf8.h"
#include "baselib/encryption/encryption.h"

namespace baselib::mailer {
namespace {

using baselib::encryption::Base64Encode;

constexpr char kUpperHex[] = "0123456789ABCDEF";
// An encoded word is at most 75 characters; "=?UTF-8?q?" and "?=" take 12.
constexpr size_t kMaxWordContent = 75 - 12;
constexpr size_t kMaxLineLen = 76;

// CR, LF and other control characters count too, so a line break inside a value makes the whole
// value go through the encoder and never reaches the header raw.
bool NeedsEncoding(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < ' ' || c > '~') && c != '\t') return true;
  }
  return false;
}

bool IsUtf8(std::string_view charset) {
  if (charset.size() != 5) return false;
  return baselib::common::AsciiLower(charset) == "utf-8";
}

// Length of the character at s[i]; a stray byte counts as one.
size_t RuneLength(std::string_view s, size_t i) {
  char32_t ignored;
  return baselib::common::DecodeUtf8At(s, i, ignored);
}

// Must accept just the characters AppendQ writes as a single one, the space included (as "_").
// EncodeWord counts lengths by this test, so a difference would make words too long.
bool IsQPlain(unsigned char c) { return c >= ' ' && c <= '~' && c != '=' && c != '?' && c != '_'; }

void AppendQ(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (c == ' ') {
      out += '_';
    } else if (c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_') {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0x0F];
    }
  }
}

}  // namespace

std::string EncodeWord(WordEncoding form, std::string_view charset, std::string_view value, size_t firstWordMax) {
  if (!NeedsEncoding(value)) return std::string(value);
  const std::string open = "=?" + std::string(charset) + (form == WordEncoding::B ? "?b?" : "?q?");
  std::string out = open;
  // The first word's content: shorter when the line it starts on is taken
  // in part, but room for one character at least.
  const size_t overhead = open.size() + 2;
  // For UTF-8 the overhead is 12, so a first word limited to 67 gets 55 characters of content. A
  // limit of 24 or less is ignored and the full 63 is used. The 12 spare characters are what a
  // four-byte character takes in the Q form.
  size_t contentMax = firstWordMax > overhead + 12 ? std::min(kMaxWordContent, firstWordMax - overhead) : kMaxWordContent;
  auto splitWord = [&] {
    out += "?= " + open;
    contentMax = kMaxWordContent;
  };

  // Only UTF-8 is split, because RuneLength can find character borders in no other charset. The
  // size test computes the Base64 length: 45 bytes give 60 characters and fit into 63, 46 bytes
  // give 64 and are split.
  if (form == WordEncoding::B) {
    // Short values and other charsets go into one word.
    if (!IsUtf8(charset) || (value.size() + 2) / 3 * 4 <= contentMax) {
      out += Base64Encode(value);
    } else {
      size_t start = 0, current = 0;
      for (size_t i = 0; i < value.size();) {
        size_t n = RuneLength(value, i);
        // Counts raw bytes in whole groups of three: 63 / 4 * 3 allows 45 per full word. Each word
        // is encoded on its own, with its own padding, so it can be decoded alone.
        if (current + n > contentMax / 4 * 3) {
          out += Base64Encode(value.substr(start, i - start));
          splitWord();
          start = i;
          current = 0;
        }
        current += n;
        i += n;
      }
      out += Base64Encode(value.substr(start));
    }
  } else if (!IsUtf8(charset)) {
    AppendQ(out, value);
  } else {
    size_t current = 0;
    for (size_t i = 0; i < value.size();) {
      // A character is moved to the next word as a whole: a two-byte one costs 6 characters, such
      // as "=C3=A9".
      size_t n = IsQPlain(value[i]) ? 1 : RuneLength(value, i);
      size_t encodedLen = IsQPlain(value[i]) ? 1 : 3 * n;
      if (current + encodedLen > contentMax) {
        splitWord();
        current = 0;
      }
      AppendQ(out, value.substr(i, n));
      current += encodedLen;
      i += n;
    }
  }
  out += "?=";
  return out;
}

// ---- quoted-printable ----

std::string QuotedPrintableWriter::Write(std::string_view data) {
  for (unsigned char c : data) {
    if (auto err = Put(c); !err.empty()) return err;
  }
  return {};
}

// Collects one output line in line_ and passes it on at each break. An input break first encodes a
// blank at the end of the line, as transport may strip it.
std::string QuotedPrintableWriter::Put(unsigned char c) {
  if (c == '\n' || c == '\r') {
    // The LF of a CR LF pair was already written with the CR.
    if (afterCR_ && c == '\n') {
      afterCR_ = false;
      return {};
    }
    // Remembers a CR across Write calls, so a CR LF pair split between two pieces still gives one
    // break, while "\n\n" gives two.
    afterCR_ = c == '\r';
    if (auto err = EncodeTrailingBlank(); !err.empty()) return err;
    return LineBreak(false);
  }
  afterCR_ = false;
  if ((c >= '!' && c <= '~' && c != '=') || c == ' ' || c == '\t') {
    // The 76th column is kept free for the "=" of a soft break.
    if (line_.size() == kMaxLineLen - 1) {
      if (auto err = LineBreak(true); !err.empty()) return err;
    }
    line_ += static_cast<char>(c);
    return {};
  }
  return Encode(c);
}

std::string QuotedPrintableWriter::Encode(unsigned char c) {
  // The three characters of an escape must stay on one line: with 72 in the line they still fit,
  // with 73 a soft break comes first.
  if (kMaxLineLen - 1 - line_.size() < 3) {
    if (auto err = LineBreak(true); !err.empty()) return err;
  }
  line_ += '=';
  line_ += kUpperHex[c >> 4];
  line_ += kUpperHex[c & 0x0F];
  return {};
}

// Replaces the last blank by its escape. If the line holds 75 characters, removing the blank
// leaves 74, too many for an escape, so a soft break follows and "=20" starts the next line.
std::string QuotedPrintableWriter::EncodeTrailingBlank() {
  if (line_.empty()) return {};
  unsigned char last = line_.back();
  if (last != ' ' && last != '\t') return {};
  line_.pop_back();
  return Encode(last);
}

std::string QuotedPrintableWriter::LineBreak(bool soft) {
  if (soft) line_ += '=';
  line_ += "\r\n";
  return Flush();
}

// The line is cleared even when the writer beneath fails, so a failed line is not sent again.
std::string QuotedPrintableWriter::Flush() {
  if (line_.empty()) return {};
  auto err = out_.Write(line_);
  line_.clear();
  return err;
}

// Adds no line break of its own; a blank at the very end is still encoded.
std::string QuotedPrintableWriter::Close() {
  if (auto err = EncodeTrailingBlank(); !err.empty()) return err;
  return Flush();
}

// ---- Base64 body ----

std::string Base64Writer::Write(std::string_view data) {
  // Only whole groups of three bytes are encoded, since padding may appear only at the end. After
  // a write of 4 bytes one stays pending, and 2 more complete the next group.
  pending_.append(data);
  size_t whole = pending_.size() / 3 * 3;
  if (whole == 0) return {};
  auto err = Emit(Base64Encode(std::string_view(pending_).substr(0, whole)));
  pending_.erase(0, whole);
  return err;
}

std::string Base64Writer::Close() {
  auto err = Emit(Base64Encode(pending_));
  pending_.clear();
  return err;
}

std::string Base64Writer::Emit(std::string_view encoded) {
  std::string out;
  // The comparison is strict, so a line of exactly 76 gets its break only when more follows. With
  // 72 in the line and 8 to add, 4 fill it up, then come the break and the other 4.
  while (encoded.size() + lineLen_ > kMaxLineLen) {
    size_t take = kMaxLineLen - lineLen_;
    out.append(encoded.substr(0, take));
    out += "\r\n";
    encoded.remove_prefix(take);
    lineLen_ = 0;
  }
  out.append(encoded);
  lineLen_ += encoded.size();
  if (out.empty()) return {};
  return out_.Write(out);
}

// ---- media types ----

std::string MediaTypeByExtension(std::string_view extension) {
  // Keys are in lower case and include the dot, so "png" without it is not found.
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".7z", "application/x-7z-compressed"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".rar", "application/vnd.rar"},
      {".sql", "application/sql"},
      {".svg", "image/svg+xml"},
      {".tar", "application/x-tar"},
      {".txt", "text/plain"},
      {".webp", "image/webp"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xml", "text/xml"},
      {".zip", "application/zip"},
  };
  auto it = kTypes.find(baselib::common::AsciiLower(extension));
  return it == kTypes.end() ? std::string() : it->second;
}

}  // namespace baselib::mailer
