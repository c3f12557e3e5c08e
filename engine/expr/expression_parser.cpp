// The expression tokenizer and parser: filter texts and the expressions of SQL
// statements become TExpToken trees. Recursive descent, one function per
// precedence level, lowest first: OR, AND, NOT, predicate, additive,
// multiplicative, unary, primary.
//
// Relies on: the support library's character classes, integer and float text
// readers and SQL type sizes, the engine error routine, and the statement
// layer's hooks for sub-queries, parameters and registered functions.
// Must never: leave nodes behind when an error passes (nodes are owned from
// the moment they are made), read past the loaded text, or recurse or build
// trees beyond kMaxExpressionDepth (a filter text is user input).
#include "engine/expr/expression_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "engine/expr/builtin_functions.h"
#include "engine/expr/custom_function_host.h"
#include "engine/expr/expression_tree.h"
#include "engine/support/canonical_text.h"
#include "engine/support/engine_error.h"
#include "engine/support/number_helpers.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"

namespace kt7 {

namespace {

// Limits in bytes. Raise cuts a longer message and ParseColumn cuts longer names; neither is
// treated as an error.
constexpr size_t kMaxMessage = 255;
constexpr size_t kMaxName = 255;
// Nesting of parentheses, function calls and CASE the parser follows; each
// level costs a handful of stack frames.
constexpr int kMaxParseNesting = 200;

// The sizes first: a word is tested against dozens of names, most of
// another length.
inline bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameCp1252NoCase(a, b);
}

// Control characters count as blanks too. The cast matters where char is signed: without it,
// letters above 127 would be negative and would be trimmed away.
std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The size includes the terminating zero that CheckNode expects: AB gives DataSize 3 and an empty
// text gives 1. The copy is skipped for an empty text, whose data pointer may be null.
void SetStringValue(TExpToken& node, std::string_view text) {
  node.DataType = kExpTypeString;
  node.SetDataSize(static_cast<int32_t>(text.size()) + 1);
  if (!text.empty()) std::memcpy(node.ValueData(), text.data(), text.size());
  node.ValueData()[text.size()] = 0;
}

void SetFixedType(TExpToken& node, uint8_t type, int32_t size) {
  node.DataType = type;
  node.SetDataSize(size);
}

// The words a primary beginning with a plain identifier reads as something
// other than a column (aggregates, functions, TRUE, FALSE, NULL), by length:
// any other word skips the dozens of name tests at once. Every one of them
// is ASCII, and upper-casing maps no other character onto ASCII, so
// comparing an upper-cased word byte for byte is the tests' comparison.
class ReservedPrimaryWords {
 public:
  // Add drops a longer name, which would then be read as a column or a custom function, so this
  // must grow along with the longest name in the function table.
  static constexpr size_t kLongest = 17;

  // The buckets hold views of the names, not copies, so the function table must outlive this
  // object. Internal entries are left out, which keeps their names free for columns.
  ReservedPrimaryWords() {
    for (const TBuiltinFunction& f : BuiltinFunctions()) {
      if (f.Syntax == TFnSyntax::kInternal) continue;
      for (std::string_view name : f.Names) {
        if (!name.empty()) Add(name);
      }
    }
    for (std::string_view name : {"TRUE", "FALSE", "NULL"}) Add(name);
  }

  bool Contains(std::string_view word) const {
    if (word.empty() || word.size() > kLongest) return false;
    // The letter test keeps the index first - 'A' within the 26 buckets. The names in a bucket all
    // have the length of word, so the loop below can use one index for both.
    const char first = Cp1252Upper(word[0]);
    if (first < 'A' || first > 'Z') return false;
    for (std::string_view name : by_start_[word.size()][first - 'A']) {
      size_t i = 1;
      while (i < word.size() && name[i] == Cp1252Upper(word[i])) ++i;
      if (i == word.size()) return true;
    }
    return false;
  }

 private:
  // Every word starts with a letter A to Z and is at most kLongest long (the
  // table test parses every name, so a longer one cannot go unnoticed).
  void Add(std::string_view name) {
    if (name.size() > kLongest || name[0] < 'A' || name[0] > 'Z') return;
    by_start_[name.size()][name[0] - 'A'].push_back(name);
  }

  // By length, then by first letter: a column name meets one or two words.
  std::vector<std::string_view> by_start_[kLongest + 1][26];
};

// Built on the first call and only read afterwards; the language makes the construction of a local
// static safe when several threads arrive together.
const ReservedPrimaryWords& ReservedWords() {
  static const ReservedPrimaryWords words;
  return words;
}

// The first type the parser gives a function node; the verifier confirms or
// replaces it.
void SetInitialFunctionType(TExpToken& node, const TBuiltinFunction& f) {
  // Without an initial type the node is left as it was made, and an InitialSize of 0 sets the type
  // but leaves the size alone.
  if (f.InitialType == kExpTypeNone) return;
  node.DataType = f.InitialType;
  if (f.InitialSize != 0) node.SetDataSize(f.InitialSize);
}

// The words of a keyword choice for the expected-words message: "A, B, or C".
std::string KeywordChoice(TFnSyntax syntax) {
  std::vector<std::string_view> words;
  for (const TBuiltinFunction& f : BuiltinFunctions()) {
    if (f.Syntax == syntax && !f.Keyword.empty()) words.push_back(f.Keyword);
  }
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // The last word gets ", or " and the ones between get ", ". Two words therefore read "A, or
    // B", and a single word has no separator.
    if (i > 0) text += i + 1 == words.size() ? ", or " : ", ";
    text += words[i];
  }
  return text;
}

// Height of a tree, without recursion.
int TreeHeight(const TExpToken* root, int limit) {
  struct Item {
    const TExpToken* node;
    int depth;
  };
  // Kept from one check to the next: nearly every tree is checked once,
  // right after it is parsed.
  thread_local std::vector<Item> stack;
  // An early return leaves entries on the stack, so it is emptied before use and not after.
  stack.clear();
  // A very wide tree's stack is not kept.
  struct Trim {
    // Runs on both ways out of the function, so one unusually wide tree does not hold its memory
    // for the rest of the thread's life.
    ~Trim() {
      if (stack.capacity() > 4096) std::vector<Item>().swap(stack);
    }
  } trim;
  stack.push_back({root, 1});
  int height = 0;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    height = std::max(height, item.depth);
    // Stops as soon as the limit is passed, so the result is exact only up to limit; beyond it, it
    // just says "too high". The root counts as 1.
    if (height > limit) return height;
    const TExpToken* n = item.node;
    if (n->Left) stack.push_back({n->Left.get(), item.depth + 1});
    if (n->Right) stack.push_back({n->Right.get(), item.depth + 1});
    for (const TExpTokenPtr& arg : n->Arguments) {
      if (arg) stack.push_back({arg.get(), item.depth + 1});
    }
  }
  return height;
}

}  // namespace

// 0 stands for "not an aggregate", for unknown names as well as for other functions, so no
// aggregate may have the code 0.
uint8_t AggregateCodeFromName(std::string_view name) {
  const TBuiltinFunction* f = FindBuiltinFunctionByName(name);
  return f != nullptr && f->Syntax == TFnSyntax::kAggregate ? f->Code : 0;
}

// --- Depth guard ----------------------------------------------------------------

class TExpressionParser::DepthGuard {
 public:
  // The test comes before the increment because a constructor that throws gets no destructor call;
  // in the other order a refused level would stay counted.
  explicit DepthGuard(TExpressionParser& parser) : parser_(parser) {
    if (parser_.depth_ >= kMaxParseNesting) {
      parser_.ErrorAt(parser_.line_, parser_.GetTokenColumn(), "Expression nested too deeply");
    }
    ++parser_.depth_;
  }
  ~DepthGuard() { --parser_.depth_; }
  // True for the first guard above base_depth_. With a base of 5 the first guard raises the depth
  // to 6 and is outermost, while one inside it, at 7, is not.
  bool Outermost() const { return parser_.depth_ == parser_.base_depth_ + 1; }

 private:
  TExpressionParser& parser_;
};

// Opens a parse inside a running one. Moving base_depth_ up makes the inner parse's first entry
// outermost, so that its tree gets its own height check, while depth_ keeps counting and the
// shared nesting limit still applies.
TExpressionParser::NestingScope::NestingScope(TExpressionParser& parser)
    : parser_(parser), outer_base_(parser.base_depth_) {
  parser_.CheckNesting(1);
  ++parser_.depth_;
  parser_.base_depth_ = parser_.depth_;
}

TExpressionParser::NestingScope::~NestingScope() {
  --parser_.depth_;
  parser_.base_depth_ = outer_base_;
}

// Tests whether extra more levels would fit without entering them; depth_ stays as it is.
void TExpressionParser::CheckNesting(int extra) const {
  if (depth_ + extra > kMaxParseNesting) ErrorInvalid(false);
}

// --- Construction and text --------------------------------------------------------

TExpressionParser::TExpressionParser(void* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() = default;

// Copies the text, so the caller's buffer may go away afterwards. The text ends at its first NUL,
// which ScanQuoted relies on; without one, find returns npos and substr takes everything.
void TExpressionParser::SetText(std::string_view text, int32_t line, int32_t column) {
  const size_t nul = text.find('\0');
  text_.assign(text.substr(0, nul));
  src_ = text_;
  Restart(line, column);
}

// Keeps only a view: the caller's characters must stay in place and unchanged until another text
// is loaded or the last token and its text have been taken.
void TExpressionParser::SetTextInPlace(std::string_view text, int32_t line, int32_t column) {
  text_.clear();
  src_ = text.substr(0, text.find('\0'));
  Restart(line, column);
}

// Loads no token: token_type_ stays at end of text until NextToken is called, so that call must
// come before any parsing. Both depth counters start again from zero as well.
void TExpressionParser::Restart(int32_t line, int32_t column) {
  scan_pos_ = token_start_ = token_end_ = 0;
  mark_start_ = mark_line_start_ = save_start_ = save_start2_ = prev_token_end_ = 0;
  line_start_ = 0;
  token_type_ = kTokenEnd;
  line_ = mark_line_ = line;
  first_column_ = column;
  depth_ = 0;
  base_depth_ = 0;
}

void TExpressionParser::ClearText() {
  SetText({}, 1, 1);
  // The swap releases the string's memory, which assigning an empty text would keep. src_ must
  // then be set again, as it still views the old buffer.
  std::string().swap(text_);
  src_ = text_;
}

// first_column_ applies only to the first line, the only one that starts at position 0. With a
// first column of 10, position 4 on that line is column 14, while position 24 on a line starting
// at 20 is column 5.
int32_t TExpressionParser::ColumnAt(size_t line_start, size_t pos) const {
  const int32_t base = line_start == 0 ? first_column_ : 1;
  return static_cast<int32_t>(pos - line_start) + base;
}

int32_t TExpressionParser::GetTokenColumn() const {
  return ColumnAt(line_start_, token_start_);
}

int32_t TExpressionParser::GetMarkColumn() const {
  return ColumnAt(mark_line_start_, mark_start_);
}

// This is the text as written, including quotes or brackets; TokenString gives the content without
// them.
std::string TExpressionParser::GetTokenText() const {
  return std::string(src_.substr(token_start_, scan_pos_ - token_start_));
}

// Runs from the mark to the end of the current token, so after further NextToken calls it covers
// several tokens, as in NOT LIKE. The test covers a mark that lies ahead of the scan position.
std::string TExpressionParser::GetMarkedText() const {
  if (scan_pos_ < mark_start_) return {};
  return std::string(src_.substr(mark_start_, scan_pos_ - mark_start_));
}

std::string TExpressionParser::GetTokenString() const {
  std::string collapsed;
  const std::string_view value = TokenString(collapsed);
  // Comparing the data pointers tells whether the view lies in collapsed; if so, that string is
  // returned directly and not copied again.
  if (value.data() == collapsed.data()) return collapsed;
  return std::string(value);
}

// Returns a view of the loaded text, or of the caller's collapsed buffer when quotes had to be
// reduced. The view is valid only while both stay unchanged.
std::string_view TExpressionParser::TokenString(std::string& collapsed) const {
  std::string_view raw(src_);
  switch (token_type_) {
    case kTokenBracketName:
    case kTokenString:
    case kTokenQuotedName: {
      const size_t begin = token_start_ + 1;
      // token_end_ lies just past the closing character. For 'ab' starting at 5 it is 9, so the
      // content runs from 6 up to 8.
      const size_t end = token_end_ > begin ? token_end_ - 1 : begin;
      raw = raw.substr(begin, end - begin);
      break;
    }
    default:
      raw = raw.substr(token_start_, scan_pos_ - token_start_);
      break;
  }
  // Most texts hold no quote at all: nothing to collapse.
  const auto holds = [&](char c) {
    return !raw.empty() && std::memchr(raw.data(), c, raw.size()) != nullptr;
  };
  // In a string only the single quote can be doubled, so a double quote inside one needs no work.
  // Names are searched for both. The string 'it''s' takes the slower path, 'its' does not.
  const bool quotes = holds('\'') || (token_type_ != kTokenString && holds('"'));
  if (!quotes) return raw;
  collapsed = CollapseDoubledQuotes(raw, token_type_ == kTokenString ? '\'' : 0);
  return collapsed;
}

// Only a plain identifier can be a keyword, so [OR] and "OR" remain usable as names.
bool TExpressionParser::IsKeyword(std::string_view word) const {
  if (token_type_ != kTokenIdentifier) return false;
  return SameWord(src_.substr(token_start_, scan_pos_ - token_start_), word);
}

// Meant for single-character tokens, whose type is the character itself; that is why the type can
// be printed in the message.
void TExpressionParser::ExpectToken(uint8_t type) {
  if (token_type_ != type) ErrorExpectedChar(static_cast<char>(type));
}

void TExpressionParser::ExpectAndSkip(uint8_t type) {
  ExpectToken(type);
  NextToken();
}

bool TExpressionParser::SkipToken(uint8_t type) {
  if (token_type_ != type) return false;
  NextToken();
  return true;
}

void TExpressionParser::ExpectKeyword(std::string_view word) {
  if (!IsKeyword(word)) ErrorExpected(word);
}

// The line and its start are kept with the position, so the column can still be worked out after
// scanning has moved on to another line.
void TExpressionParser::MarkToken() {
  mark_start_ = token_start_;
  mark_line_ = line_;
  mark_line_start_ = line_start_;
}

// Ends at the previous token, since the parser has by then read one token ahead; that token and
// the blanks before it are left out.
std::string TExpressionParser::GetTextFromStart() const {
  if (prev_token_end_ < save_start_) return {};
  return std::string(src_.substr(save_start_, prev_token_end_ - save_start_));
}

std::string TExpressionParser::GetTextFromStart2() const {
  if (prev_token_end_ < save_start2_) return {};
  return RemoveLineBreaks(src_.substr(save_start2_, prev_token_end_ - save_start2_));
}

// Takes text and position from the mark, so MarkToken must have been called first. The text
// reaches to the end of the current token: call this before NextToken to get only the marked one.
TExpTokenPtr TExpressionParser::NewToken() const {
  auto node = std::make_unique<TExpToken>();
  node->Text = GetMarkedText();
  node->Line = mark_line_;
  node->Column = GetMarkColumn();
  node->Query = Query;
  return node;
}

// --- Scanning ---------------------------------------------------------------------

void TExpressionParser::SkipBlanksAndComments() {
  const size_t n = src_.size();
  for (;;) {
    // Blanks and comments may alternate, so passes are repeated until one moves nothing.
    const size_t before = scan_pos_;
    while (scan_pos_ < n && static_cast<uint8_t>(src_[scan_pos_]) <= ' ') {
      const char c = src_[scan_pos_++];
      if (c == '\r' || c == '\n') {
        // A CR LF pair is one line break; counting both would put later errors a line too low.
        if (c == '\r' && scan_pos_ < n && src_[scan_pos_] == '\n') ++scan_pos_;
        ++line_;
        line_start_ = scan_pos_;
      }
    }
    // The line break after such a comment is not skipped here but left to the blank loop, which
    // counts the line.
    if (scan_pos_ + 1 < n && src_[scan_pos_] == '-' && src_[scan_pos_ + 1] == '-') {
      while (scan_pos_ < n && src_[scan_pos_] != '\r' && src_[scan_pos_] != '\n') ++scan_pos_;
    } else if (scan_pos_ + 1 < n && src_[scan_pos_] == '/' && src_[scan_pos_ + 1] == '*') {
      scan_pos_ += 2;
      for (;;) {
        if (scan_pos_ >= n) {
          // Placing an end token at the end of the text makes the error read "Missing /" and not
          // quote a stale token.
          token_start_ = scan_pos_;
          token_type_ = kTokenEnd;
          ErrorExpectedChar('/');
        }
        const char c = src_[scan_pos_];
        if (c == '*' && scan_pos_ + 1 < n && src_[scan_pos_ + 1] == '/') {
          scan_pos_ += 2;
          break;
        }
        ++scan_pos_;
        if (c == '\r' || c == '\n') {
          if (c == '\r' && scan_pos_ < n && src_[scan_pos_] == '\n') ++scan_pos_;
          ++line_;
          line_start_ = scan_pos_;
        }
      }
    }
    if (scan_pos_ == before) return;
  }
}

void TExpressionParser::ScanQuoted(char close, uint8_t type) {
  // The loaded text holds no NUL, so only a line break or the end stops a
  // token before its closing character. The searches run over whole spans.
  const size_t n = src_.size();
  const char* const text = src_.data();
  // Returns the end of the searched span when nothing is found, so a closing position equal to n
  // means that the closing character is absent.
  const auto find = [&](char c, size_t from, size_t to) {
    const void* hit = from < to ? std::memchr(text + from, c, to - from) : nullptr;
    return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - text) : to;
  };
  size_t p = token_start_ + 1;
  for (;;) {
    const size_t closing = find(close, p, n);
    // Line breaks are searched for only up to the closing character, so a quoted token does not
    // cause a scan of the whole remaining text.
    const size_t stop = std::min(find('\n', p, closing), find('\r', p, closing));
    if (stop == n || stop < closing) {
      // The found text runs from the opening character up to, but not
      // including, the last character before the line break or the end.
      scan_pos_ = std::max(token_start_, stop - 1);
      token_type_ = type;
      ErrorExpectedChar(close);
    }
    p = closing;
    // A doubled quote is part of the token: in 'a''b' the search goes on after the pair and stops
    // at the last quote. Brackets have no such form, so the first ] ends the name.
    if (close != ']' && p + 1 < n && text[p + 1] == close) {
      p += 2;
      continue;
    }
    break;
  }
  scan_pos_ = token_end_ = p + 1;
  token_type_ = type;
}

uint8_t TExpressionParser::NextToken() {
  // Must be taken before blanks are skipped: GetTextFromStart ends its text here, without the
  // blanks and comments that follow the token.
  prev_token_end_ = scan_pos_;
  SkipBlanksAndComments();
  token_start_ = scan_pos_;
  token_end_ = scan_pos_;
  const size_t n = src_.size();
  if (scan_pos_ >= n) {
    token_type_ = kTokenEnd;
    return token_type_;
  }
  const char c = src_[scan_pos_];
  if (IsIdentifierStartChar(c)) {
    ++scan_pos_;
    while (scan_pos_ < n &&
           (IsIdentifierChar(src_[scan_pos_]) || IsExtraIdentifierChar(src_[scan_pos_]))) {
      ++scan_pos_;
    }
    token_type_ = kTokenIdentifier;
  } else if (c == '#') {
    ++scan_pos_;
    while (scan_pos_ < n && IsDigitChar(src_[scan_pos_])) ++scan_pos_;
    token_type_ = kTokenCharCode;
  } else if (c == '\'') {
    ScanQuoted('\'', kTokenString);
  } else if (c == '"') {
    ScanQuoted('"', kTokenQuotedName);
  } else if (c == '[') {
    ScanQuoted(']', kTokenBracketName);
  } else if (IsDigitChar(c)) {
    while (scan_pos_ < n && IsDigitChar(src_[scan_pos_])) ++scan_pos_;
    token_type_ = kTokenInteger;
    // Takes in digits, points and exponents without checking their order, so 1.2.3 is one float
    // token whose validity is left to the conversion in ParsePrimaryLevel. A sign belongs to the
    // number only right after E: 1E+5 is one token, 1+5 is three.
    while (scan_pos_ < n) {
      const char d = src_[scan_pos_];
      const char prev = src_[scan_pos_ - 1];
      const bool sign_after_e = (d == '+' || d == '-') && (prev == 'E' || prev == 'e');
      if (!IsDigitChar(d) && d != '.' && d != 'E' && d != 'e' && !sign_after_e) break;
      ++scan_pos_;
      token_type_ = kTokenFloat;
    }
  } else if (c == '.' && scan_pos_ + 1 < n && IsDigitChar(src_[scan_pos_ + 1])) {
    // A point without a digit behind it falls through to the last branch and separates a table
    // from a column. A second point is not taken in here, so .5.6 scans as .5 and .6.
    ++scan_pos_;
    token_type_ = kTokenFloat;
    while (scan_pos_ < n) {
      const char d = src_[scan_pos_];
      const char prev = src_[scan_pos_ - 1];
      const bool sign_after_e = (d == '+' || d == '-') && (prev == 'E' || prev == 'e');
      if (!IsDigitChar(d) && d != 'E' && d != 'e' && !sign_after_e) break;
      ++scan_pos_;
    }
  } else {
    // Each remaining character is a token of its own with its code as the type. ParsePredicate
    // joins <> and <=, and ParseAdditiveLevel joins the two bars of ||.
    ++scan_pos_;
    token_type_ = static_cast<uint8_t>(c);
  }
  return token_type_;
}

// --- Errors ------------------------------------------------------------------------

void TExpressionParser::Raise(std::string message, int32_t line, int32_t column) const {
  // Messages quote the user's text, which can be of any length, so they are cut here, at the one
  // place where parser errors leave.
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  ErrorContext context;
  // With a callback set, it supplies both names, and the parser's own DatabaseName and TableName
  // are not used.
  if (OnErrorNames != nullptr) {
    OnErrorNames(ErrorNamesObject, context.database_name, context.table_name);
  } else {
    context.database_name = DatabaseName;
    context.table_name = TableName;
  }
  context.message = std::move(message);
  context.line = line;
  context.column = column;
  RaiseError(ErrorCode, context);
}

void TExpressionParser::ErrorAt(int32_t line, int32_t column, std::string_view message) const {
  std::string text(message);
  text += " in ";
  text += Context();
  Raise(std::move(text), line, column);
}

std::string_view TExpressionParser::Context() const {
  return ContextName.empty() ? std::string_view("filter expression") : ContextName;
}

bool TExpressionParser::AtLineBreakOrEnd(size_t pos) const {
  return pos >= src_.size() || src_[pos] == '\r' || src_[pos] == '\n';
}

std::string TExpressionParser::FoundText(bool at_mark) const {
  return at_mark ? GetMarkedText() : GetTokenText();
}

void TExpressionParser::ErrorExpectedChar(char c) const {
  std::string message;
  // A token that starts at the end of a line or of the text is nothing worth quoting, so the
  // message becomes, for example, "Missing ) in filter expression".
  if (AtLineBreakOrEnd(token_start_)) {
    message = "Missing ";
    message += c;
  } else {
    message = "Expected ";
    message += c;
    message += " but instead found ";
    message += GetTokenText();
  }
  message += " in ";
  message += Context();
  Raise(std::move(message), line_, GetTokenColumn());
}

void TExpressionParser::ErrorExpected(std::string_view what, bool at_mark) const {
  const size_t start = at_mark ? mark_start_ : token_start_;
  std::string message;
  if (start >= src_.size()) {
    message = "Missing ";
    message += what;
  } else {
    message = "Expected ";
    message += what;
    message += " but instead found ";
    message += FoundText(at_mark);
  }
  message += " in ";
  message += Context();
  // Raise does not return, so the second call is reached only without at_mark and the message is
  // moved once.
  if (at_mark) {
    Raise(std::move(message), mark_line_, GetMarkColumn());
  }
  Raise(std::move(message), line_, GetTokenColumn());
}

void TExpressionParser::ErrorInvalid(bool at_mark) const {
  std::string message = "Invalid expression ";
  message += FoundText(at_mark);
  message += " found ";
  message += " in ";
  message += Context();
  if (at_mark) {
    Raise(std::move(message), mark_line_, GetMarkColumn());
  }
  Raise(std::move(message), line_, GetTokenColumn());
}

// A star is held as a column named *. It may stand alone, as in COUNT(*), but is refused as soon
// as it would become an operand.
void TExpressionParser::CheckNotStar(const TExpToken& node) const {
  if (node.Kind == kExpColumn && node.Name == "*") ErrorInvalid(true);
}

void TExpressionParser::CheckTreeDepth(const TExpToken* tree, uint64_t made_before) const {
  // Every node of the tree was made during the entry, so a tree of few nodes
  // cannot be too high: most are checked without a walk.
  if (ExpTokensMadeOnThread() - made_before <= static_cast<uint64_t>(kMaxExpressionDepth)) return;
  // Limiting the nesting does not limit the height: a AND b AND c and so on is parsed in a loop at
  // one nesting level, yet each operator puts the tree so far one level deeper on the left.
  if (tree != nullptr && TreeHeight(tree, kMaxExpressionDepth) > kMaxExpressionDepth) {
    ErrorAt(tree->Line, tree->Column, "Expression nested too deeply");
  }
}

// --- Grammar: entry points -------------------------------------------------------------

TExpTokenPtr TExpressionParser::ParseExpression(uint8_t flags) {
  // Read before anything is parsed, so that the difference covers every node this entry makes.
  // Inner entries leave the height check to the outermost one, which sees their nodes as part of
  // its own tree.
  const uint64_t made_before = ExpTokensMadeOnThread();
  DepthGuard guard(*this);
  TExpTokenPtr tree = ParseOr(flags);
  if (guard.Outermost()) CheckTreeDepth(tree.get(), made_before);
  return tree;
}

// The guarded way into the additive level. The functions ending in Level count no nesting and
// check no height, so they are for use below an entry that does.
TExpTokenPtr TExpressionParser::ParseAdditive(uint8_t flags) {
  const uint64_t made_before = ExpTokensMadeOnThread();
  DepthGuard guard(*this);
  TExpTokenPtr tree = ParseAdditiveLevel(flags);
  if (guard.Outermost()) CheckTreeDepth(tree.get(), made_before);
  return tree;
}

TExpTokenPtr TExpressionParser::ParsePrimary(uint8_t flags) {
  const uint64_t made_before = ExpTokensMadeOnThread();
  DepthGuard guard(*this);
  TExpTokenPtr tree = ParsePrimaryLevel(flags);
  if (guard.Outermost()) CheckTreeDepth(tree.get(), made_before);
  return tree;
}

// --- Grammar: levels ----------------------------------------------------------------------

TExpTokenPtr TExpressionParser::MakeBinary(uint8_t code, TExpTokenPtr left) const {
  // The left operand's type is only a first value; callers that make comparisons or logical
  // operators replace it with boolean. The mark must be on the operator, as it gives the node its
  // text and position.
  CheckNotStar(*left);
  TExpTokenPtr node = NewToken();
  node->Kind = kExpBinary;
  node->Code = code;
  node->DataType = left->DataType;
  node->Left = std::move(left);
  return node;
}

TExpTokenPtr TExpressionParser::MakePredicate(uint8_t code, TExpTokenPtr left) const {
  CheckNotStar(*left);
  TExpTokenPtr node = NewToken();
  node->Kind = kExpPredicate;
  node->Code = code;
  node->DataType = kExpTypeBoolean;
  // The tested operand becomes argument 0, the place PredicateArgRange counts it in.
  node->AddArgument(std::move(left));
  return node;
}

TExpTokenPtr TExpressionParser::ParseOr(uint8_t flags) {
  TExpTokenPtr left = ParseAnd(flags);
  // The loop makes the operator group to the left: a OR b OR c becomes (a OR b) OR c. The tree so
  // far moves into the new node before the right side is parsed, so an error there frees both.
  while (IsKeyword("OR")) {
    MarkToken();
    TExpTokenPtr node = MakeBinary(kOpOr, std::move(left));
    node->DataType = kExpTypeBoolean;
    NextToken();
    // A star is allowed only as a whole expression, so the flag is dropped for everything to the
    // right of an operator.
    node->Right = ParseAnd(flags & ~poStar);
    left = std::move(node);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseAnd(uint8_t flags) {
  TExpTokenPtr left = ParseNot(flags);
  while (IsKeyword("AND")) {
    MarkToken();
    TExpTokenPtr node = MakeBinary(kOpAnd, std::move(left));
    node->DataType = kExpTypeBoolean;
    NextToken();
    node->Right = ParseNot(flags & ~poStar);
    left = std::move(node);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseNot(uint8_t flags) {
  if (!IsKeyword("NOT")) return ParsePredicate(flags);
  MarkToken();
  TExpTokenPtr node = NewToken();
  node->Kind = kExpUnary;
  node->Code = kOpNot;
  node->DataType = kExpTypeBoolean;
  NextToken();
  // The operand is one predicate, so NOT binds looser than a comparison but tighter than AND: NOT
  // a = b AND c is (NOT (a = b)) AND c.
  node->Left = ParsePredicate(flags & ~poStar);
  return node;
}

// Reads one additive expression and at most one comparison or predicate after it. In a = b = c the
// second = is left as the current token for the caller to deal with.
TExpTokenPtr TExpressionParser::ParsePredicate(uint8_t flags) {
  TExpTokenPtr left = ParseAdditiveLevel(flags);
  const uint8_t rflags = flags & ~poStar;
  switch (token_type_) {
    case '=': {
      MarkToken();
      TExpTokenPtr node = MakeBinary(kOpEqual, std::move(left));
      node->DataType = kExpTypeBoolean;
      NextToken();
      node->Right = ParseAdditiveLevel(rflags);
      return node;
    }
    case '<':
    case '>': {
      const bool less = token_type_ == '<';
      MarkToken();
      TExpTokenPtr node = MakeBinary(less ? kOpLess : kOpGreater, std::move(left));
      node->DataType = kExpTypeBoolean;
      NextToken();
      // The two characters are separate tokens, so blanks may stand between them. Either order of
      // < and > means not equal.
      if (token_type_ == (less ? '>' : '<')) {
        node->Code = kOpNotEqual;
      } else if (token_type_ == '=') {
        node->Code = less ? kOpLessEqual : kOpGreaterEqual;
      }
      if (node->Code != kOpLess && node->Code != kOpGreater) {
        // The node took its text when only the first character had been scanned. The mark is still
        // there, so taking it again yields both characters.
        node->Text = GetMarkedText();
        NextToken();
      }
      node->Right = ParseAdditiveLevel(rflags);
      return node;
    }
    default:
      break;
  }
  if (token_type_ != kTokenIdentifier) return left;

  if (IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN")) {
    MarkToken();
    // The test follows the mark so that the error names the keyword and its position.
    if ((flags & poPredicates) == 0) ErrorInvalid(true);
    if (IsKeyword("LIKE")) {
      TExpTokenPtr node = MakePredicate(kOpLike, std::move(left));
      NextToken();
      node->AddArgument(ParseAdditiveLevel(rflags));
      // ESCAPE adds a third argument; without it the predicate keeps two, which is how the two
      // forms are told apart.
      if (IsKeyword("ESCAPE")) {
        NextToken();
        node->AddArgument(ParsePrimary(rflags));
      }
      return node;
    }
    if (IsKeyword("BETWEEN")) {
      TExpTokenPtr node = MakePredicate(kOpBetween, std::move(left));
      NextToken();
      node->AddArgument(ParseAdditiveLevel(rflags));
      // The bounds are read at the additive level, which stops at AND. Read with ParseAnd, the
      // lower bound would swallow this AND as a logical operator.
      ExpectKeyword("AND");
      NextToken();
      node->AddArgument(ParseAdditiveLevel(rflags));
      return node;
    }
    TExpTokenPtr node = MakePredicate(kOpIn, std::move(left));
    NextToken();
    return ParseInList(std::move(node), flags);
  }
  if (IsKeyword("NOT")) {
    // The mark stays on NOT while the scan moves on, so the node made below carries both words,
    // such as NOT LIKE, as its text.
    MarkToken();
    NextToken();
    uint8_t code = 0;
    if (IsKeyword("BETWEEN")) {
      code = kOpNotBetween;
    } else if (IsKeyword("LIKE")) {
      code = kOpNotLike;
    } else if (IsKeyword("IN")) {
      code = kOpNotIn;
    } else {
      ErrorExpected("expression");
    }
    if ((flags & poPredicates) == 0) ErrorInvalid(true);
    TExpTokenPtr node = MakePredicate(code, std::move(left));
    NextToken();
    if (code == kOpNotIn) return ParseInList(std::move(node), flags);
    node->AddArgument(ParseAdditiveLevel(rflags));
    if (code == kOpNotLike) {
      if (IsKeyword("ESCAPE")) {
        NextToken();
        node->AddArgument(ParsePrimary(rflags));
      }
    } else {
      ExpectKeyword("AND");
      NextToken();
      node->AddArgument(ParseAdditiveLevel(rflags));
    }
    return node;
  }
  if (IsKeyword("IS")) {
    MarkToken();
    NextToken();
    // IS NULL has no code of its own: it becomes an equality with a null constant on the right,
    // and IS NOT NULL becomes an inequality with one.
    uint8_t code = kOpEqual;
    if (IsKeyword("NOT")) {
      code = kOpNotEqual;
      NextToken();
      if (!IsKeyword("NULL")) ErrorExpected("NULL");
    } else if (!IsKeyword("NULL")) {
      ErrorExpected("NULL or NOT");
    }
    if ((flags & poPredicates) == 0) ErrorInvalid(true);
    TExpTokenPtr node = MakeBinary(code, std::move(left));
    node->DataType = kExpTypeBoolean;
    TExpTokenPtr null_constant = NewConstant();
    // The constant took the marked text, here IS NULL or IS NOT NULL, which already belongs to the
    // comparison node.
    null_constant->Text.clear();
    null_constant->IsNull = 1;
    node->Right = std::move(null_constant);
    NextToken();
    return node;
  }
  return left;
}

// Expects the predicate with its operand in place and the current token just after IN. The code
// tells whether it was IN or NOT IN and is changed to the matching sub-query code when a SELECT
// follows.
TExpTokenPtr TExpressionParser::ParseInList(TExpTokenPtr predicate, uint8_t flags) {
  const uint8_t rflags = flags & ~poStar;
  ExpectAndSkip('(');
  if (IsKeyword("SELECT")) {
    if ((flags & poSubQueries) == 0 || !OnSubQuery) ErrorInvalid(false);
    predicate->Code = predicate->Code == kOpIn ? kOpInSubQuery : kOpNotInSubQuery;
    // The position is saved first, because the hook reads the sub-query through this same parser
    // and moves the scanner.
    const int32_t line = line_;
    const int32_t column = GetTokenColumn();
    TDataQuery* const outer = Query;
    std::string statement_text;
    TDataQuery* sub = OnSubQuery(*this, statement_text);
    // Nodes take their Query from the parser, so the outer one must be back in place before the
    // rest of the outer expression is read.
    Query = outer;
    // The sub-query becomes argument 1 in the form of a column node whose Query points to it. The
    // hook must leave the closing parenthesis as the current token.
    auto holder = std::make_unique<TExpToken>();
    holder->Kind = kExpColumn;
    holder->Query = sub;
    holder->Text = std::move(statement_text);
    holder->Line = line;
    holder->Column = column;
    predicate->AddArgument(std::move(holder));
    ExpectAndSkip(')');
    return predicate;
  }
  // The first value is not optional: IN () fails here, as a closing parenthesis starts no
  // expression. This keeps the minimum of two arguments that CheckNode asks for.
  predicate->AddArgument(ParseAdditiveLevel(rflags));
  while (SkipToken(',')) predicate->AddArgument(ParseAdditiveLevel(rflags));
  ExpectAndSkip(')');
  return predicate;
}

TExpTokenPtr TExpressionParser::ParseAdditiveLevel(uint8_t flags) {
  TExpTokenPtr left = ParseMultiplicative(flags);
  // Groups to the left, so 10 - 3 - 2 is (10 - 3) - 2 and gives 5, not 9.
  for (;;) {
    uint8_t code = 0;
    if (token_type_ == '+') {
      code = kOpAdd;
    } else if (token_type_ == '-') {
      code = kOpSubtract;
    } else if (token_type_ == '|') {
      code = kOpAdd;
    } else {
      return left;
    }
    MarkToken();
    TExpTokenPtr node = MakeBinary(code, std::move(left));
    // MakeBinary does not advance, so the current token is still the first bar. A second one is
    // required, and the text is taken again to hold both. The node has the same code as +.
    if (token_type_ == '|') {
      NextToken();
      ExpectToken('|');
      node->Text = GetMarkedText();
    }
    NextToken();
    node->Right = ParseMultiplicative(flags & ~poStar);
    left = std::move(node);
  }
}

TExpTokenPtr TExpressionParser::ParseMultiplicative(uint8_t flags) {
  TExpTokenPtr left = ParseUnary(flags);
  for (;;) {
    uint8_t code = 0;
    // After an operand a star means multiplication; only where an operand is expected does
    // ParsePrimaryLevel read it as the column star.
    if (token_type_ == '*') {
      code = kOpMultiply;
    } else if (token_type_ == '/') {
      code = kOpDivide;
    } else if (IsKeyword("MOD")) {
      code = kOpMod;
    } else {
      return left;
    }
    MarkToken();
    TExpTokenPtr node = MakeBinary(code, std::move(left));
    NextToken();
    node->Right = ParseUnary(flags & ~poStar);
    left = std::move(node);
  }
}

TExpTokenPtr TExpressionParser::ParseUnary(uint8_t flags) {
  if (token_type_ != '+' && token_type_ != '-') return ParsePrimaryLevel(flags);
  MarkToken();
  TExpTokenPtr node = NewToken();
  node->Kind = kExpUnary;
  node->Code = token_type_ == '-' ? kOpNegate : kOpUnaryPlus;
  NextToken();
  // The sign applies to a single primary, so -a * b is (-a) * b, and a second sign directly after
  // the first is refused as a missing expression.
  node->Left = ParsePrimary(flags & ~poStar);
  CheckNotStar(*node->Left);
  node->DataType = node->Left->DataType;
  // The operand's text is added to the sign, so -5 shows as -5 although it stays a unary node over
  // the constant 5.
  node->Text += node->Left->Text;
  return node;
}

// --- Grammar: primaries ------------------------------------------------------------------

TExpTokenPtr TExpressionParser::NewConstant() const {
  TExpTokenPtr node = NewToken();
  node->Kind = kExpConstant;
  return node;
}

TExpTokenPtr TExpressionParser::ParsePrimaryLevel(uint8_t flags) {
  switch (token_type_) {
    case kTokenIdentifier:
      return ParseIdentifierPrimary(flags);
    case kTokenBracketName:
    case kTokenQuotedName:
      // Quoted and bracketed names go straight to ParseColumn without any word tests, so a column
      // may be called [NULL] or "COUNT".
      MarkToken();
      return ParseColumn(flags);
    case kTokenString: {
      MarkToken();
      TExpTokenPtr node = NewConstant();
      std::string collapsed;
      const std::string_view value = TokenString(collapsed);
      SetStringValue(*node, value);
      // An empty string literal is marked null but keeps its string type and its one-byte value.
      if (value.empty()) node->IsNull = 1;
      NextToken();
      return node;
    }
    case kTokenCharCode: {
      MarkToken();
      // A lone # has no digits and starts at -1, an error. Checking after every digit keeps the
      // number small, so it cannot overflow: #65 goes 6, 65 and gives A, while #256 fails at its
      // third digit.
      int code = scan_pos_ > token_start_ + 1 ? 0 : -1;
      for (size_t p = token_start_ + 1; p < scan_pos_ && code >= 0; ++p) {
        code = code * 10 + (src_[p] - '0');
        if (code > 255) code = -1;
      }
      if (code < 0) ErrorExpected("character constant");
      TExpTokenPtr node = NewConstant();
      SetStringValue(*node, std::string(1, static_cast<char>(code)));
      NextToken();
      return node;
    }
    case kTokenInteger:
    case kTokenFloat: {
      MarkToken();
      const std::string text = GetTokenText();
      TExpTokenPtr node = NewConstant();
      // An integer token is digits only, so once the text tests pass the
      // digits convert exactly.
      double real = 0;
      // Tries the narrowest type first: 32-bit integer, then 64-bit, then float. 3000000000 is too
      // large for the first and becomes a large integer; integers too long even for that become
      // floats.
      if (token_type_ == kTokenInteger && IsIntegerText(text)) {
        int32_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        SetFixedType(*node, kExpTypeInteger, 4);
        node->SetValueAs<int32_t>(value);
      } else if (token_type_ == kTokenInteger && IsLargeIntText(text)) {
        int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        SetFixedType(*node, kExpTypeLargeInt, 8);
        node->SetValueAs<int64_t>(value);
      } else {
        // A conversion failure, as for 1.2.3, is turned into a parser error so that it carries the
        // position and the context.
        try {
          real = CanonicalTextToFloat(text);
        } catch (const EConvertError&) {
          ErrorExpected("numeric expression");
        }
        SetFixedType(*node, kExpTypeFloat, 8);
        node->SetValueAs<double>(real);
      }
      NextToken();
      return node;
    }
    case '(': {
      NextToken();
      // Parentheses leave no node behind; they only decide the grouping. Going through
      // ParseExpression counts the nesting level.
      TExpTokenPtr node = ParseExpression(flags & ~poStar);
      ExpectAndSkip(')');
      return node;
    }
    case '*': {
      MarkToken();
      if ((flags & poStar) == 0) ErrorInvalid(true);
      TExpTokenPtr node = NewToken();
      node->Kind = kExpColumn;
      node->Name = "*";
      NextToken();
      return node;
    }
    case '?': {
      MarkToken();
      if ((flags & poParameters) == 0) ErrorInvalid(true);
      TExpTokenPtr node = NewConstant();
      // A parameter starts as a null constant without a type. The hook gets the bare node pointer,
      // while the node stays owned by the tree and is freed with it.
      node->IsNull = 1;
      if (OnParameter) OnParameter(node.get());
      NextToken();
      return node;
    }
    default:
      ErrorExpected("expression");
  }
}

TExpTokenPtr TExpressionParser::ParseIdentifierPrimary(uint8_t flags) {
  // Built-in names are tried before custom functions, so a registered function cannot take over
  // the name of a built-in one.
  MarkToken();
  const std::string_view word = src_.substr(token_start_, scan_pos_ - token_start_);
  // Most identifiers name columns.
  if (!ReservedWords().Contains(word)) {
    if (OnFindCustomFunction) {
      TExpFunctionDecl decl;
      if (OnFindCustomFunction(word, decl)) return ParseCustomFunction(decl, flags);
    }
    return ParseColumn(flags);
  }
  if (const uint8_t aggregate = AggregateCodeFromName(word); aggregate != 0) {
    if ((flags & poAggregates) == 0) ErrorInvalid(true);
    TExpTokenPtr node = NewToken();
    node->Kind = kExpFunction;
    node->Code = aggregate;
    NextToken();
    ExpectAndSkip('(');
    DepthGuard guard(*this);
    // COUNT alone accepts a star, even where the caller's flags do not; for the other aggregates
    // it is switched off even if the caller allowed it.
    const uint8_t arg_flags = aggregate == kFnCount ? (flags | poStar) : (flags & ~poStar);
    node->AddArgument(ParseAdditiveLevel(arg_flags));
    ExpectAndSkip(')');
    return node;
  }
  bool found = false;
  TExpTokenPtr function = ParseNamedFunction(flags, found);
  if (found) return function;
  if (SameWord(word, "TRUE") || SameWord(word, "FALSE")) {
    TExpTokenPtr node = NewConstant();
    SetFixedType(*node, kExpTypeBoolean, 2);
    node->SetValueAs<uint16_t>(SameWord(word, "TRUE") ? 1 : 0);
    NextToken();
    return node;
  }
  if (SameWord(word, "NULL")) {
    TExpTokenPtr node = NewConstant();
    node->IsNull = 1;
    NextToken();
    return node;
  }
  if (OnFindCustomFunction) {
    TExpFunctionDecl decl;
    if (OnFindCustomFunction(word, decl)) return ParseCustomFunction(decl, flags);
  }
  return ParseColumn(flags);
}

TExpTokenPtr TExpressionParser::ParseColumn(uint8_t flags) {
  TExpTokenPtr node = NewToken();
  node->Kind = kExpColumn;
  std::string collapsed;
  // The view may point into collapsed, so it is copied into the node while that buffer still
  // exists.
  node->Name = TrimBlanks(TokenString(collapsed)).substr(0, kMaxName);
  NextToken();
  // The current token is now the one after the name. Without a point the column is complete and
  // keeps only its own text.
  if (token_type_ != '.') return node;
  if ((flags & poQualifiedNames) == 0) ErrorInvalid(true);
  NextToken();
  std::string name;
  if (IsIdentifierToken()) {
    std::string qualified;
    name = TrimBlanks(TokenString(qualified));
  } else if (token_type_ == '*') {
    if ((flags & poStar) == 0) ErrorInvalid(true);
    name = "*";
  } else {
    ErrorExpected("identifier");
  }
  if (name.size() > kMaxName) name.resize(kMaxName);
  // The first name turns out to be the table once a point follows: T.Id ends with TableName T and
  // Name Id. The table name must be taken before Name is overwritten below.
  node->TableName = ExtractFileNameWithoutExtension(node->Name, DataFileExtension);
  if (node->TableName.size() > kMaxName) node->TableName.resize(kMaxName);
  node->Name = std::move(name);
  // Taken again while the second name is still the current token, so the text covers table, point
  // and column.
  node->Text = GetMarkedText();
  NextToken();
  return node;
}

TExpTokenPtr TExpressionParser::ParseCustomFunction(const TExpFunctionDecl& decl, uint8_t flags) {
  TExpTokenPtr node = NewToken();
  node->Kind = kExpFunction;
  node->Code = kFnCustom;
  node->DataType = decl.ResultType;
  node->SubType = decl.ResultSubType;
  // The declaration gives no length, so the result gets the largest size of its type.
  node->SetDataSize(ExpMaxTypeSize(decl.ResultType, decl.ResultSubType));
  NextToken();
  ExpectAndSkip('(');
  DepthGuard guard(*this);
  // The call must have exactly as many arguments as declared: too few fail at the comma, too many
  // at the closing parenthesis. A function without parameters still needs its empty parentheses.
  for (size_t i = 0; i < decl.Params.size(); ++i) {
    if (i > 0) ExpectAndSkip(',');
    node->AddArgument(ParseOr(flags & ~poStar));
  }
  ExpectAndSkip(')');
  return node;
}

void TExpressionParser::ExpectSeparator(std::string_view word, std::string_view message) {
  if (!SkipSeparator(word)) ErrorExpected(message);
}

// A comma may replace any separator word, so the forms SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s,
// 2, 3) build the same tree.
bool TExpressionParser::SkipSeparator(std::string_view word) {
  if (IsKeyword(word) || token_type_ == ',') {
    NextToken();
    return true;
  }
  return false;
}

// Picks the entry of a keyword choice (TRIM's side, EXTRACT's part) by the
// current token; nullptr when none matches.
static const TBuiltinFunction* KeywordEntry(const TExpressionParser& parser, TFnSyntax syntax) {
  for (const TBuiltinFunction& f : BuiltinFunctions()) {
    if (f.Syntax == syntax && !f.Keyword.empty() && parser.IsKeyword(f.Keyword)) return &f;
  }
  return nullptr;
}

TExpTokenPtr TExpressionParser::ParseNamedFunction(uint8_t flags, bool& found) {
  const TBuiltinFunction* f = FindBuiltinFunctionByName(GetTokenText());
  // Aggregates count as not found here, since ParseIdentifierPrimary handles them before this
  // call. With found false nothing has been consumed, and the caller can try other readings.
  found = f != nullptr && f->Syntax != TFnSyntax::kAggregate;
  if (!found) return nullptr;
  const TFnSyntax syntax = f->Syntax;
  // CASE has neither parentheses nor a fixed argument list, so it leaves before the common path
  // below.
  if (syntax == TFnSyntax::kCase) return ParseCase(flags);

  TExpTokenPtr node = NewToken();
  node->Kind = kExpFunction;
  node->Code = f->Code;
  SetInitialFunctionType(*node, *FindBuiltinFunction(f->Code));
  NextToken();
  const uint8_t af = flags & ~poStar;

  if (syntax == TFnSyntax::kNoArgs || syntax == TFnSyntax::kRand) {
    // The parentheses are optional for these. Only the kRand form takes an argument, itself
    // optional and with or without the word RANGE before it.
    if (SkipToken('(')) {
      if (syntax == TFnSyntax::kRand && token_type_ != ')') {
        DepthGuard guard(*this);
        if (IsKeyword("RANGE")) NextToken();
        node->AddArgument(ParseAdditiveLevel(af));
      }
      ExpectAndSkip(')');
    }
    return node;
  }

  ExpectAndSkip('(');
  // Counts one level for the whole argument list, as the calls below to ParseOr and the Level
  // functions count none themselves.
  DepthGuard guard(*this);
  switch (syntax) {
    case TFnSyntax::kOneArg:
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kForTwo:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("FOR", "FOR or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kWithTwo:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("WITH", "WITH or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kSubstring:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("FROM", "FROM or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      if (SkipSeparator("FOR")) node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kReplace:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("WITH", "WITH or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("IN", "IN or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kInTwo:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("IN", "IN or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kCast:
      // The value is argument 0. ParseTypeName then puts the target type on the node itself and
      // any length, or precision and scale, into arguments 1 and 2.
      node->AddArgument(ParseOr(af));
      ExpectSeparator("AS", "AS or ,");
      ParseTypeName(*node, af, false);
      break;
    case TFnSyntax::kTrim: {
      // The side word is not kept as an argument but selects the code, replacing the one set from
      // the function's name.
      const TBuiltinFunction* side = KeywordEntry(*this, TFnSyntax::kPadTrim);
      if (side == nullptr) ErrorExpected(KeywordChoice(TFnSyntax::kPadTrim));
      node->Code = side->Code;
      NextToken();
      node->AddArgument(ParsePrimaryLevel(af));
      ExpectSeparator("FROM", "FROM or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    }
    case TFnSyntax::kPadTrim: {
      // Called by its own name, such a function has no pad character, so a blank is put in as
      // argument 0. This gives the same two arguments as the form with a side word.
      TExpTokenPtr blank = NewConstant();
      // The new constant took the marked text, which is the function's name, so it is replaced.
      blank->Text = " ";
      SetStringValue(*blank, " ");
      node->AddArgument(std::move(blank));
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    }
    case TFnSyntax::kExtract: {
      const TBuiltinFunction* part = KeywordEntry(*this, TFnSyntax::kExtract);
      if (part == nullptr) ErrorExpected(KeywordChoice(TFnSyntax::kExtract));
      // As with the side word above, the part selects the code, and only the value it is taken
      // from becomes an argument.
      node->Code = part->Code;
      NextToken();
      ExpectSeparator("FROM", "FROM or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    }
    case TFnSyntax::kRound:
      node->AddArgument(ParseAdditiveLevel(af));
      if (SkipSeparator("TO")) node->AddArgument(ParsePrimaryLevel(af));
      break;
    case TFnSyntax::kCommaTwo:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectAndSkip(',');
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kToTwo:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("TO", "TO or ,");
      node->AddArgument(ParseAdditiveLevel(af));
      break;
    case TFnSyntax::kIf:
    case TFnSyntax::kIfNull: {
      // The kIf form allows LIKE, IN, BETWEEN and IS NULL in all three of its parts even where the
      // caller's flags do not; kIfNull keeps the caller's setting.
      const uint8_t ef = syntax == TFnSyntax::kIf ? (af | poPredicates) : af;
      node->AddArgument(ParseOr(ef));
      ExpectSeparator("THEN", "THEN or ,");
      node->AddArgument(ParseOr(ef));
      ExpectSeparator("ELSE", "ELSE or ,");
      node->AddArgument(ParseOr(ef));
      break;
    }
    case TFnSyntax::kNullIf:
      node->AddArgument(ParseOr(af));
      if (!SkipToken(',')) ErrorExpected(",");
      node->AddArgument(ParseOr(af));
      break;
    case TFnSyntax::kCoalesce:
      node->AddArgument(ParseOr(af));
      while (SkipToken(',')) node->AddArgument(ParseOr(af));
      break;
    case TFnSyntax::kTextSearch:
      node->AddArgument(ParseAdditiveLevel(af));
      ExpectSeparator("IN", "IN or ,");
      node->AddArgument(ParsePrimaryLevel(af));
      break;
    case TFnSyntax::kTableName:
      node->AddArgument(ParsePrimaryLevel(af));
      break;
    // The last three have already returned above and aggregates are sorted out by found; internal
    // names are not among the reserved words that lead ParseIdentifierPrimary here.
    case TFnSyntax::kInternal:
    case TFnSyntax::kAggregate:
    case TFnSyntax::kNoArgs:
    case TFnSyntax::kRand:
    case TFnSyntax::kCase:
      break;
  }
  ExpectAndSkip(')');
  return node;
}

// Builds a node with two lists: conditions and results, matched by index, with the ELSE value as
// the extra last result. CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END gives (a, b) and (1, 2, 3).
TExpTokenPtr TExpressionParser::ParseCase(uint8_t flags) {
  const uint8_t af = flags & ~poStar;
  TExpTokenPtr node = NewToken();
  node->Kind = kExpFunction;
  node->Code = kFnCase;
  TExpTokenPtr conditions = NewToken();
  conditions->Kind = kExpFunction;
  conditions->Code = kFnCaseConditions;
  TExpTokenPtr results = NewToken();
  results->Kind = kExpFunction;
  results->Code = kFnCaseResults;
  NextToken();
  DepthGuard guard(*this);
  TExpTokenPtr value;  // freed at the end, also on error
  // With a value after CASE, each WHEN holds something to compare with it: CASE x WHEN 1 is turned
  // into the condition x = 1.
  if (!IsKeyword("WHEN")) value = ParseOr(af);
  ExpectKeyword("WHEN");
  while (IsKeyword("WHEN")) {
    NextToken();
    TExpTokenPtr condition = ParseOr(af);
    if (value) {
      // Filled in by hand and not through NewToken, because the mark lies somewhere inside the
      // parsed condition. The position comes from the condition, so errors point at what the user
      // wrote.
      auto equal = std::make_unique<TExpToken>();
      equal->Kind = kExpBinary;
      equal->Code = kOpEqual;
      equal->Text = "=";
      equal->DataType = kExpTypeBoolean;
      equal->Line = condition->Line;
      equal->Column = condition->Column;
      equal->Query = Query;
      // Every node owns its operands, so each comparison needs its own copy of the value.
      equal->Left = CopyExpressionTree(value.get());
      equal->Right = std::move(condition);
      condition = std::move(equal);
    }
    conditions->AddArgument(std::move(condition));
    ExpectKeyword("THEN");
    NextToken();
    results->AddArgument(ParseOr(af));
  }
  if (IsKeyword("ELSE")) {
    NextToken();
    results->AddArgument(ParseOr(af));
  } else {
    // Without ELSE a null result is added, so there is still one result more than conditions, as
    // CheckNode demands.
    auto null_constant = std::make_unique<TExpToken>();
    null_constant->Kind = kExpConstant;
    null_constant->Text = "NULL";
    null_constant->IsNull = 1;
    null_constant->Line = line_;
    null_constant->Column = GetTokenColumn();
    null_constant->Query = Query;
    results->AddArgument(std::move(null_constant));
  }
  ExpectKeyword("END");
  NextToken();
  // The order counts: CheckNode expects conditions at 0 and results at 1.
  node->AddArgument(std::move(conditions));
  node->AddArgument(std::move(results));
  return node;
}

// --- Type names ------------------------------------------------------------------------

void TExpressionParser::ParseTypeArgument(TExpToken& node, size_t index, uint8_t flags) {
  // Set by index and not appended, so the length or precision is always at 1 and the scale at 2,
  // whether or not the caller has put a value at 0.
  node.SetArgument(index, ParsePrimaryLevel(flags & ~poStar));
}

bool TExpressionParser::ParseTypeName(TExpToken& node, uint8_t flags, bool optional) {
  enum class Args { kNone, kLength, kPrecisionScale };
  struct TypeWord {
    const char* word;
    uint8_t type;
    int subtype;  // -1: unchanged
    Args args;
  };
  static constexpr TypeWord kTypeWords[] = {
      {"SMALLINT", kExpTypeSmallInt, -1, Args::kNone},
      {"WORD", kExpTypeWord, -1, Args::kNone},
      {"INTEGER", kExpTypeInteger, -1, Args::kNone},
      {"INT", kExpTypeInteger, -1, Args::kNone},
      {"LARGEINT", kExpTypeLargeInt, -1, Args::kNone},
      {"AUTOINC", kExpTypeInteger, kExpSubAutoInc, Args::kNone},
      {"DECIMAL", kExpTypeBcd, -1, Args::kPrecisionScale},
      {"NUMERIC", kExpTypeBcd, -1, Args::kPrecisionScale},
      {"FLOAT", kExpTypeFloat, -1, Args::kPrecisionScale},
      {"MONEY", kExpTypeFloat, kExpSubCurrency, Args::kNone},
      {"CHARACTER", kExpTypeString, kExpSubFixedChar, Args::kLength},
      {"CHAR", kExpTypeString, kExpSubFixedChar, Args::kLength},
      {"VARCHAR", kExpTypeString, kExpSubNone, Args::kLength},
      {"WIDECHAR", kExpTypeString, kExpSubWideChar, Args::kLength},
      {"GUID", kExpTypeString, kExpSubGuid, Args::kNone},
      {"BYTES", kExpTypeBytes, -1, Args::kLength},
      {"BINARY", kExpTypeBytes, -1, Args::kLength},
      {"VARBYTES", kExpTypeVarBytes, -1, Args::kLength},
      {"VARBINARY", kExpTypeVarBytes, -1, Args::kLength},
      {"DATE", kExpTypeDate, -1, Args::kNone},
      {"TIME", kExpTypeTime, -1, Args::kNone},
      {"TIMESTAMP", kExpTypeTimestamp, -1, Args::kNone},
      {"BOOLEAN", kExpTypeBoolean, -1, Args::kNone},
      {"BOOL", kExpTypeBoolean, -1, Args::kNone},
      {"BIT", kExpTypeBoolean, -1, Args::kNone},
      {"BLOB", kExpTypeBlob, kExpSubNone, Args::kNone},
      {"LONGVARBINARY", kExpTypeBlob, kExpSubNone, Args::kNone},
      {"LONGVARCHAR", kExpTypeBlob, kExpSubMemo, Args::kNone},
      {"MEMO", kExpTypeBlob, kExpSubMemo, Args::kNone},
      {"GRAPHIC", kExpTypeBlob, kExpSubGraphic, Args::kNone},
  };
  const TypeWord* match = nullptr;
  for (const TypeWord& t : kTypeWords) {
    if (IsKeyword(t.word)) {
      match = &t;
      break;
    }
  }
  if (match == nullptr) {
    // Nothing has been consumed or changed at this point, so a caller with an optional type can go
    // on with the same token.
    if (optional) return false;
    ErrorExpected("SQL data type");
  }
  node.DataType = match->type;
  if (match->subtype >= 0) node.SubType = static_cast<uint8_t>(match->subtype);
  // Only INTEGER and INT may be followed by IDENTITY. AUTOINC has the same type but already sets
  // its subtype, so it is excluded.
  const bool integer = match->type == kExpTypeInteger && match->subtype < 0;
  NextToken();
  if (integer && IsKeyword("IDENTITY")) {
    node.SubType = kExpSubAutoInc;
    NextToken();
  }
  switch (match->args) {
    case Args::kNone:
      break;
    case Args::kLength:
      // A length is required: VARCHAR without parentheses is refused.
      ExpectAndSkip('(');
      ParseTypeArgument(node, 1, flags);
      ExpectAndSkip(')');
      break;
    case Args::kPrecisionScale:
      // Here the parentheses may be left out, but once opened they need both numbers: DECIMAL and
      // DECIMAL(10, 2) pass, DECIMAL(10) fails at the missing comma.
      if (SkipToken('(')) {
        ParseTypeArgument(node, 1, flags);
        ExpectAndSkip(',');
        ParseTypeArgument(node, 2, flags);
        ExpectAndSkip(')');
      }
      break;
  }
  return true;
}

// Looks a name up in the installed host and copies the result into decl. Without a host or a match
// it returns false and leaves decl as it was.
bool FindEngineCustomFunction(std::string_view name, TExpFunctionDecl& decl) {
  const TCustomFunctionHost* host = CustomFunctionHost();
  if (host == nullptr) return false;
  const TCustomFunctionDescriptor* found = host->FindCustomFunction(name);
  if (found == nullptr) return false;
  decl.ResultType = found->result_type;
  decl.ResultSubType = found->result_subtype;
  // The count comes from the host's descriptor, so it is held to the size of the params array to
  // keep the loop inside it.
  const size_t count = std::min<size_t>(found->param_count, std::size(found->params));
  // The caller may pass in a declaration that was used before; old parameters would otherwise stay
  // in front of the new ones.
  decl.Params.clear();
  decl.Params.reserve(count);
  for (size_t i = 0; i < count; ++i)
    decl.Params.emplace_back(found->params[i][0], found->params[i][1]);
  return true;
}

}  // namespace kt7
