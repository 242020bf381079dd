#pragma once
// An INI file read whole: sections and their keys in file order.
//
// Reading is done by libinih's C parser with a handler of ours. The dialect
// is fixed here, not by how the shared library was built:
// - sections "[name]" and "key = value" lines; blanks around names and
//   values are dropped, keys keep their case;
// - ";" or "#" at the start of a line, and ";" after a blank, begin a comment;
// - no continuation lines: leading blanks are dropped, so an indented line
//   is a line of its own (the library would glue it to the previous value);
// - a line may hold kMaxLine - 1 characters at most (the library's buffer);
//   a longer line is skipped whole and reported, never read cut short;
// - a key given twice: the later line wins.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace baselib::zd {

class IniFile {
 public:
  using Section = std::vector<std::pair<std::string, std::string>>;

  // Reads the file; returns an empty text on success, else the error text.
  // Lines that cannot be read (a parse error, a line too long) are reported
  // in the error but do not keep the other lines from being read.
  std::string Load(const std::string& path);
  // The same over text already in memory; name is used in error texts.
  std::string Parse(std::string_view text, const std::string& name = "text");
  // True when the last Load found and read the file (whatever its lines).
  bool Opened() const { return opened_; }

  bool HasSection(const std::string& name) const;
  // The keys of a section in file order; nullptr when the section is absent.
  const Section* GetSection(const std::string& name) const;
  // The value of section.key, or fallback when either is absent.
  std::string Get(const std::string& section, const std::string& key,
                  const std::string& fallback = "") const;
  bool Has(const std::string& section, const std::string& key) const;

  // Used by the parser's handler.
  void Put(const std::string& section, const std::string& key, const std::string& value);

 private:
  std::vector<std::pair<std::string, Section>> sections_;
  bool opened_ = false;
};

// The path of the configuration file: the working directory (with every "\"
// turned into "/") followed by "/conf/app.conf"; empty when the working
// directory cannot be determined.
std::string AppConfPath();

// conf/app.conf as it is on disk now. The file is read once per change and
// shared by every thread: each call only looks at the file's inode, size and
// times, and reads it again when any of them moved (an edit in place, a
// truncation, a file renamed over it). An empty file when it is missing or
// unreadable.
std::shared_ptr<const IniFile> AppConf();

// How many times AppConf has read the file in this process.
unsigned long AppConfReads();

// The value of key in [section] of conf/app.conf as AppConf has it; empty
// when the file, the section or the key is absent.
std::string LoadAppConf(const std::string& section, const std::string& key);

}  // namespace baselib::zd
