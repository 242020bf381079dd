// Writes a Message: headers folded to 76 characters, the multipart levels
// (mixed > related > alternative) that its parts and files need, and every
// body in its transfer encoding. All line breaks written here are CR LF.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "baselib/mailer/message.h"

namespace baselib::mailer {

class MessageWriter final : public Writer {
 public:
  MessageWriter(Writer& out, const BoundarySource& boundaries) : out_(out), boundaries_(boundaries) {}

  void WriteMessage(const Message& m);
  WriteResult Result() const { return {n_, err_}; }

  // Every byte goes through here; after the first failure nothing more is
  // written and the first failure is what the message reports.
  std::string Write(std::string_view data) override {
    if (!err_.empty()) return "mailer: cannot write as writer is in error";
    if (data.empty()) return {};
    std::string err = out_.Write(data);
    if (!err.empty()) {
      err_ = err;
      return err;
    }
    n_ += int64_t(data.size());
    return {};
  }

 private:
  struct Level {
    std::string boundary;
    bool hasPart = false;
  };

  void OpenMultipart(const std::string& kind);
  void CloseMultipart();
  void CreatePart(const HeaderMap& header);
  void WriteHeaders(const HeaderMap& header);
  void WriteHeader(const std::string& name, const std::vector<std::string>& values);
  std::string_view FoldLine(std::string_view s, long charsLeft);
  void WriteBody(const Copier& copier, const std::string& encoding);
  void AddFiles(const std::vector<File>& files, bool isAttachment);

  Writer& out_;
  const BoundarySource& boundaries_;
  int64_t n_ = 0;
  std::string err_;
  Level levels_[3];
  uint8_t depth_ = 0;
};

namespace {

bool HasMixedPart(size_t parts, size_t attachments) { return (parts > 0 && attachments > 0) || attachments > 1; }
bool HasRelatedPart(size_t parts, size_t embedded) { return (parts > 0 && embedded > 0) || embedded > 1; }
bool HasAlternativePart(size_t parts) { return parts > 1; }

// The extension of a file name: from its last "." after the last separator.
std::string Extension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
  return name.substr(dot);
}

}  // namespace

void MessageWriter::WriteMessage(const Message& m) {
  if (!m.header_.count("Mime-Version")) Write("Mime-Version: 1.0\r\n");
  if (!m.header_.count("Date")) WriteHeader("Date", {m.FormatDate(std::chrono::system_clock::now())});
  WriteHeaders(m.header_);

  const bool mixed = HasMixedPart(m.parts_.size(), m.attachments_.size());
  const bool related = HasRelatedPart(m.parts_.size(), m.embedded_.size());
  const bool alternative = HasAlternativePart(m.parts_.size());
  if (mixed) OpenMultipart("mixed");
  if (related) OpenMultipart("related");
  if (alternative) OpenMultipart("alternative");
  for (const Part& p : m.parts_) {
    WriteHeaders({{"Content-Type", {p.contentType + "; charset=" + m.charset_}},
                  {"Content-Transfer-Encoding", {p.encoding}}});
    WriteBody(p.copier, p.encoding);
  }
  if (alternative) CloseMultipart();
  AddFiles(m.embedded_, false);
  if (related) CloseMultipart();
  AddFiles(m.attachments_, true);
  if (mixed) CloseMultipart();
}

void MessageWriter::OpenMultipart(const std::string& kind) {
  std::string boundary = boundaries_();
  std::string contentType = "multipart/" + kind + ";\r\n boundary=" + boundary;
  if (depth_ == 0) {
    WriteHeader("Content-Type", {contentType});
    Write("\r\n");
  } else {
    CreatePart({{"Content-Type", {contentType}}});
  }
  levels_[depth_] = Level{boundary, false};
  ++depth_;
}

void MessageWriter::CloseMultipart() {
  if (depth_ == 0) return;
  Write("\r\n--" + levels_[depth_ - 1].boundary + "--\r\n");
  --depth_;
}

// A part of the innermost open level: its boundary line, then the headers in
// ascending order of their names, unfolded, then the empty line.
void MessageWriter::CreatePart(const HeaderMap& header) {
  Level& level = levels_[depth_ - 1];
  std::string block = (level.hasPart ? "\r\n--" : "--") + level.boundary + "\r\n";
  level.hasPart = true;
  for (const auto& [name, values] : header) {
    for (const auto& v : values) block += name + ": " + v + "\r\n";
  }
  block += "\r\n";
  Write(block);
}

void MessageWriter::WriteHeaders(const HeaderMap& header) {
  if (depth_ > 0) {
    CreatePart(header);
    return;
  }
  for (const auto& [name, values] : header) {
    if (name != "Bcc") WriteHeader(name, values);
  }
}

// A message header folded to lines of at most 76 characters where the values
// allow it (RFC 5322 allows 78, RFC 2047 words 76).
void MessageWriter::WriteHeader(const std::string& name, const std::vector<std::string>& values) {
  Write(name);
  if (values.empty()) {
    Write(":\r\n");
    return;
  }
  long charsLeft = 76 - long(name.size()) - 2;
  // An encoded word is never broken, and may be 75 characters long: one that
  // does not fit behind the name starts on a folded line of its own, so no
  // line passes 76 characters (RFC 2047 section 2).
  const std::string_view first = values.front();
  const size_t firstWord = std::min(first.find(' '), first.find('\n'));
  const size_t wordLength = firstWord == std::string_view::npos ? first.size() : firstWord;
  if (first.starts_with("=?") && long(wordLength) > charsLeft && wordLength <= 75) {
    Write(":\r\n ");
    charsLeft = 75;
  } else {
    Write(": ");
  }
  for (size_t i = 0; i < values.size(); ++i) {
    std::string_view s = values[i];
    if (charsLeft < 1) {
      Write(i == 0 ? "\r\n " : ",\r\n ");
      charsLeft = 75;
    } else if (i != 0) {
      Write(", ");
      charsLeft -= 2;
    }
    while (long(s.size()) > charsLeft) {
      s = FoldLine(s, charsLeft);
      charsLeft = 75;
    }
    Write(s);
    size_t lf = s.rfind('\n');
    if (lf != std::string_view::npos) {
      charsLeft = 75 - long(s.size() - lf - 1);
    } else {
      charsLeft -= long(s.size());
    }
  }
  Write("\r\n");
}

// Writes one folded line of s and returns what is left.
// charsLeft may be zero or negative after a ", " separator.
std::string_view MessageWriter::FoldLine(std::string_view s, long charsLeft) {
  size_t lf = s.find('\n');
  if (lf != std::string_view::npos && long(lf) < charsLeft) {
    Write(s.substr(0, lf + 1));
    return s.substr(lf + 1);
  }
  for (long i = charsLeft - 1; i >= 0; --i) {
    if (s[size_t(i)] == ' ') {
      Write(s.substr(0, size_t(i)));
      Write("\r\n ");
      return s.substr(size_t(i) + 1);
    }
  }
  // No blank before the limit: break at the first blank or line feed after it.
  for (size_t i = 75; i < s.size(); ++i) {
    if (s[i] == ' ') {
      Write(s.substr(0, i));
      Write("\r\n ");
      return s.substr(i + 1);
    }
    if (s[i] == '\n') {
      Write(s.substr(0, i + 1));
      return s.substr(i + 1);
    }
  }
  Write(s);
  return {};
}

void MessageWriter::WriteBody(const Copier& copier, const std::string& encoding) {
  if (depth_ == 0) Write("\r\n");
  if (!err_.empty()) return;
  std::string err;
  if (encoding == Base64) {
    Base64Writer enc(*this);
    err = copier(enc);
    if (err.empty()) err = enc.Close();
  } else if (encoding == Unencoded) {
    err = copier(*this);
  } else {
    QuotedPrintableWriter enc(*this);
    err = copier(enc);
    if (err.empty()) err = enc.Close();
  }
  if (err_.empty()) err_ = err;
}

void MessageWriter::AddFiles(const std::vector<File>& files, bool isAttachment) {
  for (const File& f : files) {
    HeaderMap header = f.Header;
    if (!header.count("Content-Type")) {
      std::string mediaType = MediaTypeByExtension(Extension(f.Name));
      if (mediaType.empty()) mediaType = "application/octet-stream";
      header["Content-Type"] = {mediaType + "; name=\"" + f.Name + "\""};
    }
    if (!header.count("Content-Transfer-Encoding")) header["Content-Transfer-Encoding"] = {Base64};
    if (!header.count("Content-Disposition")) {
      header["Content-Disposition"] = {std::string(isAttachment ? "attachment" : "inline") + "; filename=\"" +
                                       f.Name + "\""};
    }
    if (!isAttachment && !header.count("Content-ID")) header["Content-ID"] = {"<" + f.Name + ">"};
    WriteHeaders(header);
    WriteBody(f.CopyFunc, Base64);
  }
}

WriteResult Message::WriteTo(Writer& w, const BoundarySource& boundaries) const {
  MessageWriter mw(w, boundaries);
  mw.WriteMessage(*this);
  return mw.Result();
}

}  // namespace baselib::mailer
