// Reading index.toml without holding its whole document.
//
// The general reader parses the whole text into a document tree first, which costs many times the text (a tree
// node for every key, value and table). An index lists hundreds of thousands of files at its limit, so the
// form the pack tool writes is read here line by line instead, straight into the entries: `hash-format` and
// other keys with texts and booleans at the top, then `[[files]]` tables whose keys hold texts and booleans,
// with comments, blank lines and either line break. Nothing is taken on trust: every line is checked as the
// general reader checks it, and the first line this reading does not know for certain (another form, or a
// mistake) ends it there. From that line on (from the `[[files]]` table it stands in, which later lines may
// still extend) the text goes to the general reader, with the keys read at the top placed before it so that
// it sees them as the whole document would; so the results and failures stay those of the general reader on
// the whole text, and only what is not in the plain form is held as a tree, at most kMaxGeneralIndexBytes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unicode.h"
#include "packwiz/documents.h"

namespace quillon::packwiz {

namespace {

// Keys the plain reading keeps to find one given twice: of the top of the document, and of one entry.
constexpr std::size_t kMaxPlainKeys = 64;
// The shortest entry: "[[files]]\nfile=''\nhash=''\n".
constexpr std::size_t kShortestEntryBytes = 25;

bool is_bare_key_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A control character that TOML allows nowhere unescaped (tab is allowed).
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The value of one plain key: a text or a boolean.
struct PlainValue {
  bool is_text = false;
  bool flag = false;
  std::string text;
  std::size_t at = 0;  // offset of its first character
};

// One reading of index.toml: line by line while the text is in the plain form, then the rest by the general
// reader (read_rest).
class PlainIndexReader {
 public:
  explicit PlainIndexReader(std::string_view text) : text_(text) {
    index_.files.reserve(text.size() / kShortestEntryBytes + 1, text.size());
    // A byte order mark before the first line is read past; a first line handed on to the general reader keeps
    // it, so that reader sees what it would see in the whole text (and a second mark is no mark to it either).
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) pos_ = kByteOrderMark.size();
  }

  TomlRead<IndexToml> read();

 private:
  // Each returns false when the text there is not in the plain form (pos_ then stands where it found that).
  bool line();
  bool line_end();
  // Past the characters a comment or a literal string may hold, up to `stop` or the end of the line.
  bool plain_characters(char stop);
  bool comment();
  bool header();
  bool key_value();
  bool key(std::string& out);
  bool basic_string(std::string& out);
  bool literal_string(std::string& out);
  bool value(PlainValue& out);

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool at(std::string_view what) const { return text_.substr(pos_, what.size()) == what; }
  unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }

  void root_key(const std::string& name, const PlainValue& value);
  void entry_key(const std::string& name, const PlainValue& value);
  void begin_entry(std::size_t bracket);
  void end_entry();
  void fail_at(TomlErrorKind kind, std::string message, std::string key_path, std::size_t offset);
  std::string entry_path(std::string_view key) const {
    return "files[" + std::to_string(entries_begun_ - 1) + "]." + std::string(key);
  }
  TomlRead<IndexToml> read_rest();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t this_line_start_ = 0;  // offset and number of the line being read
  std::size_t this_line_ = 1;

  IndexToml index_;
  bool has_hash_format_ = false;
  std::optional<TomlError> error_;
  std::size_t error_entry_ = 0;  // 0: at the top; n: the entry begun n-th

  // The keys at the top: each line as written with its line number (the general reader sees them again).
  struct TopLine {
    std::size_t start;
    std::size_t end;
    std::size_t line;
  };
  std::vector<TopLine> top_lines_;
  std::vector<std::string> top_keys_;

  // The entry being read.
  std::size_t entries_begun_ = 0;
  std::size_t entry_bracket_ = 0;     // offset of its header's "["
  std::size_t entry_line_start_ = 0;  // offset and number of its header's line
  std::size_t entry_line_ = 0;
  std::vector<std::string> entry_keys_;
  std::optional<std::string> file_;
  std::optional<std::string> hash_;
  std::optional<std::string> format_;
  std::optional<bool> metafile_;
  std::optional<bool> preserve_;
};

bool PlainIndexReader::line_end() {
  if (pos_ == text_.size()) return true;
  if (text_[pos_] == '\n') {
    ++pos_;
  } else if (at("\r\n")) {
    pos_ += 2;
  } else {
    return false;
  }
  ++line_;
  line_start_ = pos_;
  return true;
}

bool PlainIndexReader::plain_characters(char stop) {
  while (pos_ < text_.size() && text_[pos_] != stop && text_[pos_] != '\n' && !at("\r\n")) {
    if (byte() >= 0x80) {
      const Utf8Scalar c = decode_utf8_at(text_, pos_);
      if (!c.valid) return false;
      pos_ += c.size;
    } else if (is_forbidden_control(byte())) {
      return false;
    } else {
      ++pos_;
    }
  }
  return true;
}

bool PlainIndexReader::comment() {
  ++pos_;  // '#'
  return plain_characters('\n');
}

bool PlainIndexReader::line() {
  this_line_start_ = line_start_;
  this_line_ = line_;
  skip_blanks();
  if (pos_ == text_.size()) return true;
  switch (text_[pos_]) {
    case '#':
      return comment() && line_end();
    case '[':
      return header();
    case '\n':
    case '\r':
      return line_end();
    default:
      return key_value();
  }
}

// "[[files]]" with blanks inside the brackets, then an optional comment.
bool PlainIndexReader::header() {
  const std::size_t bracket = pos_;
  if (!at("[[")) return false;
  pos_ += 2;
  skip_blanks();
  if (!at("files")) return false;
  pos_ += 5;
  skip_blanks();
  if (!at("]]")) return false;
  pos_ += 2;
  skip_blanks();
  if (pos_ < text_.size() && text_[pos_] == '#' && !comment()) return false;
  const std::size_t header_line_start = line_start_;
  const std::size_t header_line = line_;
  if (!line_end()) return false;
  end_entry();
  begin_entry(bracket);
  entry_line_start_ = header_line_start;
  entry_line_ = header_line;
  return true;
}

bool PlainIndexReader::key(std::string& out) {
  out.clear();
  if (pos_ == text_.size()) return false;
  if (text_[pos_] == '"') return !at("\"\"\"") && basic_string(out);
  if (text_[pos_] == '\'') return !at("'''") && literal_string(out);
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_bare_key_byte(byte())) ++pos_;
  out.assign(text_.substr(start, pos_ - start));
  return !out.empty();
}

bool PlainIndexReader::basic_string(std::string& out) {
  ++pos_;  // '"'
  while (pos_ < text_.size()) {
    const unsigned char c = byte();
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      const Utf8Scalar scalar = decode_utf8_at(text_, pos_);
      if (!scalar.valid) return false;
      out.append(text_.substr(pos_, scalar.size));
      pos_ += scalar.size;
      continue;
    }
    if (is_forbidden_control(c)) return false;  // a line break included: the text is not closed on its line
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    if (++pos_ == text_.size()) return false;
    const char escape = text_[pos_++];
    switch (escape) {
      case 'b': out += '\b'; continue;
      case 't': out += '\t'; continue;
      case 'n': out += '\n'; continue;
      case 'f': out += '\f'; continue;
      case 'r': out += '\r'; continue;
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case 'u':
      case 'U': {
        const std::size_t digits = escape == 'u' ? 4 : 8;
        std::uint32_t code = 0;
        for (std::size_t k = 0; k < digits; ++k, ++pos_) {
          if (pos_ == text_.size()) return false;
          const char d = text_[pos_];
          std::uint32_t v = 0;
          if (d >= '0' && d <= '9') v = static_cast<std::uint32_t>(d - '0');
          else if (d >= 'a' && d <= 'f') v = static_cast<std::uint32_t>(d - 'a' + 10);
          else if (d >= 'A' && d <= 'F') v = static_cast<std::uint32_t>(d - 'A' + 10);
          else return false;
          code = code * 16 + v;
        }
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        append_utf8(out, static_cast<char32_t>(code));
        continue;
      }
      default:
        return false;
    }
  }
  return false;
}

bool PlainIndexReader::literal_string(std::string& out) {
  const std::size_t start = ++pos_;  // after '\''
  if (!plain_characters('\'') || pos_ == text_.size() || text_[pos_] != '\'') return false;
  out.assign(text_.substr(start, pos_ - start));
  ++pos_;
  return true;
}

bool PlainIndexReader::value(PlainValue& out) {
  out.at = pos_;
  out.text.clear();
  if (pos_ == text_.size()) return false;
  if (text_[pos_] == '"') {
    out.is_text = true;
    return !at("\"\"\"") && basic_string(out.text);
  }
  if (text_[pos_] == '\'') {
    out.is_text = true;
    return !at("'''") && literal_string(out.text);
  }
  out.is_text = false;
  for (const auto& [word, flag] : {std::pair{std::string_view("true"), true}, std::pair{std::string_view("false"), false}}) {
    if (at(word)) {
      pos_ += word.size();
      out.flag = flag;
      return true;  // what may follow is checked with the rest of the line
    }
  }
  return false;
}

bool PlainIndexReader::key_value() {
  const std::size_t statement_line_start = line_start_;
  const std::size_t statement_line = line_;
  std::string name;
  if (!key(name)) return false;
  skip_blanks();
  if (pos_ == text_.size() || text_[pos_] != '=') return false;  // a dotted key among others
  ++pos_;
  skip_blanks();
  PlainValue read;
  if (!value(read)) return false;
  skip_blanks();
  if (pos_ < text_.size() && text_[pos_] == '#' && !comment()) return false;
  const std::size_t end = pos_;
  if (!line_end()) return false;

  std::vector<std::string>& keys = entries_begun_ == 0 ? top_keys_ : entry_keys_;
  if (keys.size() == kMaxPlainKeys || std::find(keys.begin(), keys.end(), name) != keys.end()) return false;
  if (entries_begun_ == 0) {
    if (name == "files") return false;
    keys.push_back(name);
    top_lines_.push_back(TopLine{statement_line_start, end, statement_line});
    root_key(name, read);
  } else {
    keys.push_back(name);
    entry_key(name, read);
  }
  return true;
}

void PlainIndexReader::fail_at(TomlErrorKind kind, std::string message, std::string key_path, std::size_t offset) {
  if (error_) return;
  error_ = toml_error_at(kind, std::move(message), std::move(key_path), text_, offset, text_, {});
  error_entry_ = entries_begun_;
}

std::string wrong_kind(const PlainValue& value, std::string_view expected) {
  const std::string found = value.is_text ? "string \"" + value.text + "\""
                                          : (value.flag ? "boolean `true`" : "boolean `false`");
  return "invalid type: " + found + ", expected " + std::string(expected);
}

void PlainIndexReader::root_key(const std::string& name, const PlainValue& value) {
  if (name != "hash-format") return;
  if (!value.is_text) return fail_at(TomlErrorKind::WrongType, wrong_kind(value, "a string"), name, value.at);
  index_.hash_format = value.text;
  has_hash_format_ = true;
}

void PlainIndexReader::entry_key(const std::string& name, const PlainValue& value) {
  if (error_) return;  // nothing more is kept; the rest of the text is only checked
  std::optional<std::string>* text = name == "file"          ? &file_
                                     : name == "hash"        ? &hash_
                                     : name == "hash-format" ? &format_
                                                             : nullptr;
  std::optional<bool>* flag = name == "metafile" ? &metafile_ : name == "preserve" ? &preserve_ : nullptr;
  if (text != nullptr) {
    if (!value.is_text) return fail_at(TomlErrorKind::WrongType, wrong_kind(value, "a string"), entry_path(name), value.at);
    *text = value.text;
  } else if (flag != nullptr) {
    if (value.is_text) return fail_at(TomlErrorKind::WrongType, wrong_kind(value, "a boolean"), entry_path(name), value.at);
    *flag = value.flag;
  }
}

void PlainIndexReader::begin_entry(std::size_t bracket) {
  ++entries_begun_;
  entry_bracket_ = bracket;
  entry_keys_.clear();
  file_.reset();
  hash_.reset();
  format_.reset();
  metafile_.reset();
  preserve_.reset();
}

void PlainIndexReader::end_entry() {
  if (entries_begun_ == 0 || error_) return;
  for (const auto& [key, present] : {std::pair{"file", file_.has_value()}, std::pair{"hash", hash_.has_value()}}) {
    if (!present) return fail_at(TomlErrorKind::MissingField, "missing field `" + std::string(key) + "`", entry_path(key), entry_bracket_);
  }
  index_.files.add(IndexFileRef{*file_, *hash_, metafile_, preserve_,
                                format_ ? std::optional<std::string_view>(*format_) : std::nullopt});
}

TomlRead<IndexToml> PlainIndexReader::read() {
  while (pos_ < text_.size()) {
    if (!line()) return read_rest();
  }
  end_entry();
  if (error_) return std::move(*error_);
  if (!has_hash_format_) return TomlError{TomlErrorKind::MissingField, "missing field `hash-format`", "hash-format", 0, 0, {}};
  return std::move(index_);
}

// From the line that stopped the plain reading: the general reader on the keys of the top and the rest of the
// text from the entry that line belongs to (or from that line, at the top).
TomlRead<IndexToml> PlainIndexReader::read_rest() {
  // Where the reading stopped, on its line (a line read whole before a key was found given twice: its start).
  std::size_t stop = pos_;
  if (stop > text_.find('\n', this_line_start_)) {
    stop = text_.find_first_not_of(" \t", this_line_start_);
  }
  std::size_t rest = this_line_start_;
  std::size_t rest_line = this_line_;
  if (entries_begun_ > 0) {
    rest = entry_line_start_;
    rest_line = entry_line_;
    // The entry read again is no longer the plain reading's; neither is a failure found in it.
    if (error_ && error_entry_ == entries_begun_) error_.reset();
  } else {
    error_.reset();
  }

  std::string text;
  LineMap lines;
  std::size_t size = text_.size() - rest;
  for (const TopLine& top : top_lines_) size += top.end - top.start + 1;
  if (size > kMaxGeneralIndexBytes) {
    error_.reset();
    fail_at(TomlErrorKind::TooLarge,
            "the document from here on is over " + std::to_string(kMaxGeneralIndexBytes / (1024 * 1024)) +
                " MiB, the most that is read in any form but `[[files]]` tables of strings and booleans",
            "", std::min(stop, text_.size()));
    return std::move(*error_);
  }
  text.reserve(size + kByteOrderMark.size());
  // A mark at the start of a later line is a character of that line, as in the whole text: when the line comes
  // first in the text handed on, a mark put before it keeps the general reader from taking it for one.
  const std::size_t first = top_lines_.empty() ? rest : top_lines_.front().start;
  if (first != 0 && text_.substr(first).starts_with(kByteOrderMark)) text.append(kByteOrderMark);
  for (const TopLine& top : top_lines_) {
    lines.emplace_back(lines.size() + 1, top.line);
    text.append(text_.substr(top.start, top.end - top.start)).append("\n");
  }
  lines.emplace_back(lines.size() + 1, rest_line);
  text.append(text_.substr(rest));

  // The entries read before the rest come first; a failure in them comes before any in the rest, once the whole
  // text is known to be TOML.
  const bool failed_before = error_.has_value();
  std::optional<TomlError> failure = read_document_with(text, text_, lines, [&](TomlMapper& mapper, const toml::table& root) {
    if (!failed_before) mapper.read_record(root, toml_record(Tag<IndexToml>{}), index_);
  });
  if (failure) return std::move(*failure);
  if (failed_before) return std::move(*error_);
  return std::move(index_);
}

}  // namespace

TomlRead<IndexToml> read_index_toml(std::string_view text) { return PlainIndexReader(text).read(); }

}  // namespace quillon::packwiz
