#pragma once
// The text encoders of a MIME message: RFC 2047 header words, quoted-printable
// and Base64 bodies, and the media type of a file name's extension.
#include <string>
#include <string_view>

#include "baselib/mailer/writer.h"

namespace baselib::mailer {

// RFC 2047 word forms: B (Base64) or Q (quoted-printable-like).
enum class WordEncoding { B, Q };

// The value unchanged when every byte is printable ASCII or a tab; otherwise
// encoded words in charset of at most 75 characters each, separated by single
// spaces, never splitting a UTF-8 character (the form letter in lower case).
// firstWordMax: the most characters the first word may take, so that it fits
// on the header line behind the field's name (later words start lines of
// their own); each word is at most 75 characters.
std::string EncodeWord(WordEncoding form, std::string_view charset, std::string_view value, size_t firstWordMax = 75);

// Quoted-printable (RFC 2045) onto another writer: lines of at most 76
// characters with "=" soft breaks, every line break of the input (CR, LF or
// CR LF) written as CR LF, trailing blanks of a line encoded. Close() flushes.
class QuotedPrintableWriter final : public Writer {
 public:
  explicit QuotedPrintableWriter(Writer& out) : out_(out) {}
  std::string Write(std::string_view data) override;
  std::string Close();

 private:
  std::string Put(unsigned char c);
  std::string Encode(unsigned char c);
  std::string EncodeTrailingBlank();
  std::string LineBreak(bool soft);
  std::string Flush();

  Writer& out_;
  std::string line_;
  bool afterCR_ = false;
};

// Base64 in lines of 76 characters separated by CR LF, with no line break
// after the last line. Close() writes the final group with its padding.
class Base64Writer final : public Writer {
 public:
  explicit Base64Writer(Writer& out) : out_(out) {}
  std::string Write(std::string_view data) override;
  std::string Close();

 private:
  std::string Emit(std::string_view encoded);

  Writer& out_;
  std::string pending_;  // fewer than 3 bytes not yet encoded
  size_t lineLen_ = 0;
};

// The media type for a file extension such as ".png" (case-insensitive), or
// an empty text when it is not known.
std::string MediaTypeByExtension(std::string_view extension);

}  // namespace baselib::mailer
