/*
 * Checks that a text holds exactly one mail address and extracts it as local part, "@" and domain,
 * leaving out display name and comments. ParseAddress runs a Parser over the text; its methods
 * share the view s_, which always starts at the next unread byte, so the order of calls is the
 * grammar. Steps that return a string give an empty one for success and a message otherwise.
 * Messages that show input pass it through QuoteText, which escapes control characters and broken
 * UTF-8.
 */
#include "baselib/mailer/address.h"

#include <cstdio>
#include <cstring>

#include "baselib/common/utf8.h"

namespace baselib::mailer {
namespace {

// Length of the valid UTF-8 character at s[i], or 0 when there is none.
size_t Utf8Length(std::string_view s, size_t i) {
  // Turns the decoder's marker into length 0, so callers have one value to test.
  char32_t cp;
  size_t n = baselib::common::DecodeUtf8At(s, i, cp);
  return cp == baselib::common::kInvalidUtf8 ? 0 : n;
}

// strchr also finds the terminating zero, so without the first test a NUL byte would count as
// special.
bool IsSpecial(unsigned char c) { return c != 0 && std::strchr("()<>[]:;@\\,\"", c) != nullptr; }

// atext of RFC 5322 (optionally with "."), plus any non-ASCII character.
bool IsAtext(unsigned char c, bool dot) {
  if (c == '.') return dot;
  if (IsSpecial(c)) return false;
  return (c >= '!' && c <= '~') || c >= 0x80;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::string Single(std::string& address) {
    SkipSpace();
    if (s_.empty()) return "mail: no address";
    std::string err;
    // The bare form is tried first. "Ann <a@b>" fails here because no "@" follows "Ann"; AddrSpec
    // then puts the input back and the name is read again as a phrase.
    if (AddrSpec(address).empty()) {
      SkipSpace();
      if (!s_.empty() && s_.front() == '(') {
        if (!SkipComment()) return "mail: misformatted parenthetical comment";
      }
    } else {
      std::string phrase;
      if (s_.empty() || s_.front() != '<') {
        if (err = Phrase(phrase); !err.empty()) return err;
      }
      SkipSpace();
      if (s_.empty() || s_.front() != '<') {
        // Only chooses the message: "ann.lee" looks like a local part that lacks its "@", while
        // "Ann Lee" holds a blank and so looks like a name without an address.
        bool allAtext = !phrase.empty();
        for (unsigned char c : phrase) allAtext = allAtext && IsAtext(c, true);
        return allAtext ? "mail: missing @ in addr-spec" : "mail: no angle-addr";
      }
      s_.remove_prefix(1);
      if (err = AddrSpec(address); !err.empty()) return err;
      // No blanks are skipped before this test, so "<a@b >" is refused.
      if (s_.empty() || s_.front() != '>') return "mail: unclosed angle-addr";
      s_.remove_prefix(1);
    }
    if (!SkipCFWS()) return "mail: misformatted parenthetical comment";
    // Whatever is left makes the text more than one address: "a@b, c@d" stops at the comma.
    if (!s_.empty()) return "mail: expected single address, got " + QuoteText(s_);
    return {};
  }

 private:
  void SkipSpace() {
    while (!s_.empty() && (s_.front() == ' ' || s_.front() == '\t')) s_.remove_prefix(1);
  }

  // Skips blanks and comments; false on an unclosed comment.
  bool SkipCFWS() {
    SkipSpace();
    while (!s_.empty() && s_.front() == '(') {
      if (!SkipComment()) return false;
      SkipSpace();
    }
    return true;
  }

  // Expects s_ to start with "(", so depth is 1 after the first byte. Comments nest: "(a(b)c)"
  // goes 1, 2, 1, 0 and ends at the last parenthesis. An unclosed comment leaves s_ unmoved.
  bool SkipComment() {
    int depth = 0;
    size_t i = 0;
    for (; i < s_.size(); ++i) {
      char c = s_[i];
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        s_.remove_prefix(i + 1);
        return true;
      }
    }
    return false;
  }

  // An addr-spec; on failure the input is left where it was.
  std::string AddrSpec(std::string& out) {
    // AddrSpecInner may consume the local part and "@" before it fails; Single needs the full text
    // back to try the next form.
    std::string_view saved = s_;
    std::string err = AddrSpecInner(out);
    if (!err.empty()) s_ = saved;
    return err;
  }

  std::string AddrSpecInner(std::string& out) {
    SkipSpace();
    if (s_.empty()) return "mail: no addr-spec";
    std::string local, err;
    if (s_.front() == '"') {
      err = QuotedString(local);
      if (err.empty() && local.empty()) err = "mail: empty quoted-string in addr-spec";
    } else {
      err = Atom(true, false, local);
    }
    if (!err.empty()) return err;
    if (s_.empty() || s_.front() != '@') return "mail: missing @ in addr-spec";
    s_.remove_prefix(1);
    // Blanks may follow the "@" but not precede it, since the local part must touch it.
    SkipSpace();
    if (s_.empty()) return "mail: no domain in addr-spec";
    std::string domain;
    if (s_.front() == '[') {
      err = DomainLiteral(domain);
    } else {
      err = Atom(true, false, domain);
    }
    if (!err.empty()) return err;
    // Written only once both halves are read, so a failed attempt leaves out untouched.
    out = local + "@" + domain;
    return {};
  }

  // Reads the longest run of atom characters; s_ moves only on success. permissive lifts the rules
  // on where dots may stand, so that a display name such as "J. Lee" passes while an address part
  // "J." does not.
  std::string Atom(bool dot, bool permissive, std::string& out) {
    size_t i = 0;
    while (i < s_.size()) {
      unsigned char c = s_[i];
      if (c >= 0x80) {
        size_t n = Utf8Length(s_, i);
        if (n == 0) return "mail: invalid utf-8 in address: " + QuoteText(s_);
        // Steps over the whole character, so an atom never ends inside one.
        i += n;
        continue;
      }
      if (!IsAtext(c, dot)) break;
      ++i;
    }
    // Phrase relies on this error to stop in front of "<".
    if (i == 0) return "mail: invalid string";
    std::string_view atom = s_.substr(0, i);
    if (!permissive) {
      if (atom.front() == '.') return "mail: leading dot in atom";
      if (atom.find("..") != std::string_view::npos) return "mail: double dot in atom";
      if (atom.back() == '.') return "mail: trailing dot in atom";
    }
    out = std::string(atom);
    s_.remove_prefix(i);
    return {};
  }

  std::string QuotedString(std::string& out) {
    size_t i = 1;  // after the opening quote
    bool escaped = false;
    out.clear();
    while (true) {
      if (i >= s_.size()) return "mail: unclosed quoted-string";
      unsigned char c = s_[i];
      if (!escaped && c == '"') break;
      if (!escaped && c == '\\') {
        // The backslash itself is dropped and the next character loses its special meaning, so \"
        // adds a quote instead of ending the string.
        escaped = true;
        ++i;
        continue;
      }
      if (c >= 0x80) {
        size_t n = Utf8Length(s_, i);
        if (n == 0) return "mail: invalid utf-8 in quoted-string: " + QuoteText(s_);
        out.append(s_.substr(i, n));
        i += n;
        escaped = false;
        continue;
      }
      bool visible = c >= '!' && c <= '~';
      bool blank = c == ' ' || c == '\t';
      // This holds for escaped characters too: a backslash does not let a line break or other
      // control character in.
      if (!visible && !blank) return "mail: bad character in quoted-string: " + QuoteText(std::string(1, char(c)));
      out += static_cast<char>(c);
      escaped = false;
      ++i;
    }
    s_.remove_prefix(i + 1);
    return {};
  }

  std::string DomainLiteral(std::string& out) {
    size_t close = s_.find(']');
    if (close == std::string_view::npos) return "mail: unclosed domain-literal";
    for (size_t i = 1; i < close; ++i) {
      unsigned char c = s_[i];
      if (c < '!' || c > '~' || c == '[' || c == '\\') return "mail: bad character in domain-literal";
    }
    // The brackets stay part of the domain. Only the characters between them are checked, not
    // their meaning.
    out = std::string(s_.substr(0, close + 1));
    s_.remove_prefix(close + 1);
    return {};
  }

  // One or more words (atoms, quoted strings, encoded words); only whether
  // the name is well formed matters, the address is what the caller uses.
  std::string Phrase(std::string& out) {
    std::string firstErr;
    int words = 0;
    while (true) {
      // Comments are skipped only behind a word; one in front of the first word makes the phrase
      // fail.
      if (words > 0 && !SkipCFWS()) return "mail: misformatted parenthetical comment";
      SkipSpace();
      if (s_.empty()) break;
      std::string word, err;
      if (s_.front() == '"') {
        err = QuotedString(word);
      } else {
        err = Atom(true, true, word);
      }
      if (!err.empty()) {
        // After at least one word this merely ends the phrase and the message is dropped; Single
        // then checks that "<" follows.
        firstErr = err;
        break;
      }
      if (!out.empty()) out += ' ';
      out += word;
      ++words;
    }
    if (words == 0) return "mail: missing word in phrase: " + firstErr;
    return {};
  }

  // The unread rest, a view into the caller's text, which must outlive the parser.
  std::string_view s_;
};

}  // namespace

std::string ParseAddress(std::string_view value, std::string& out) {
  out.clear();
  // Success shows in the empty return value, not in out: when trailing text is refused, out has
  // already been filled.
  return Parser(value).Single(out);
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    if (c >= 0x80) {
      // Valid characters are copied as they are; a byte that starts none falls through to the \x
      // form, so 0xFF is written as \xff.
      size_t n = Utf8Length(text, i);
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    char buf[8];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < ' ' || c >= 0x7F) {
          // c is unsigned, so this is exactly four characters and a terminator, which fit into
          // buf.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace baselib::mailer
