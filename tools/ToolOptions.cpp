// The shared reading of command lines: the usage lines read as each
// command's grammar and checked before it runs; numbers as whole texts only,
// checked against the documented range, every message naming the option.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "tools/ToolRegistry.h"

namespace gd::tool {

// Quotes a text for a message and cuts it after 40 characters, so that a huge argument cannot
// flood the terminal. A text of 50 characters shows its first 40, then "... (50 characters)".
std::string Shown(std::string_view text) {
  constexpr std::size_t kMax = 40;
  std::string s = "'";
  if (text.size() <= kMax) {
    s += text;
    s += "'";
  } else {
    s += text.substr(0, kMax);
    s += "'... (" + std::to_string(text.size()) + " characters)";
  }
  return s;
}

// Replaces long arguments inside a finished message by their Shown form. Arguments of up to 40
// characters are left alone whatever longerThan says, because Shown would not shorten them. This
// also keeps out the empty argument, which find would match at every position.
std::string ShortenArguments(std::string message, const std::vector<std::string>& args, std::size_t longerThan) {
  for (const std::string& a : args) {
    if (a.size() <= longerThan || a.size() <= 40) continue;
    const std::string shown = Shown(a);
    // The search goes on behind the inserted text, so a replacement is not itself searched again
    // and the loop ends.
    for (std::size_t at = 0; (at = message.find(a, at)) != std::string::npos; at += shown.size())
      message.replace(at, a.size(), shown);
  }
  return message;
}

namespace {
std::string RangeText(long long low, long long high) { return std::to_string(low) + ".." + std::to_string(high); }

// 17 significant digits tell any two doubles apart, so a bound is shown exactly enough to type
// back.
std::string RangeText(double low, double high) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.17g..%.17g", low, high);
  return buf;
}
}  // namespace

// Reads a decimal integer that must fill the whole text, so "12x", "5 " and "" are refused. A
// number too large for long long still has its digits consumed, so it passes the first check and
// is reported as out of range and not as a malformed number.
long long IntArgument(std::string_view what, std::string_view text, long long low, long long high) {
  long long v = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;  // "+5" as written by hand
  const auto [p, ec] = std::from_chars(begin, end, v);
  if (text.empty() || p != end || ec == std::errc::invalid_argument)
    throw UsageError{std::string(what) + ": " + Shown(text) + " is not an integer"};
  if (ec == std::errc::result_out_of_range || v < low || v > high)
    throw UsageError{std::string(what) + ": " + Shown(text) + " is out of range " + RangeText(low, high)};
  return v;
}

// Works like IntArgument for decimal and exponent notation. from_chars also accepts "nan" and
// "inf": the first is refused as no number, the second falls to the range check when the bounds
// are finite.
double FloatArgument(std::string_view what, std::string_view text, double low, double high) {
  double v = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [p, ec] = std::from_chars(begin, end, v, std::chars_format::general);
  if (text.empty() || p != end || ec == std::errc::invalid_argument || std::isnan(v))
    throw UsageError{std::string(what) + ": " + Shown(text) + " is not a number"};
  if (ec == std::errc::result_out_of_range || !(v >= low && v <= high))
    throw UsageError{std::string(what) + ": " + Shown(text) + " is out of range " + RangeText(low, high)};
  return v;
}

// Takes bare hex digits only. In "0x1f" reading stops at the x, so the text is refused, and so is
// a sign, since the type is unsigned. The range message shows the upper bound in hex as well.
unsigned long long HexArgument(std::string_view what, std::string_view text, unsigned long long high) {
  unsigned long long v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || p != text.data() + text.size() || ec == std::errc::invalid_argument)
    throw UsageError{std::string(what) + ": " + Shown(text) + " is not a hexadecimal number"};
  if (ec == std::errc::result_out_of_range || v > high) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0..%llx", high);
    throw UsageError{std::string(what) + ": " + Shown(text) + " is out of range " + buf};
  }
  return v;
}

bool Arguments::Has(std::string_view option) const {
  return std::any_of(options_.begin(), options_.end(), [&](const auto& o) { return o.first == option; });
}

// The first occurrence wins. An option that takes no value is stored with an empty one, so
// presence is asked with Has and not by comparing the value with absent.
std::string Arguments::Value(std::string_view option, std::string_view absent) const {
  for (const auto& [name, value] : options_)
    if (name == option) return value;
  return std::string(absent);
}

// Keeps the order of the command line, for options whose usage lets them repeat, such as "[--keep
// NAME]...".
std::vector<std::string> Arguments::Values(std::string_view option) const {
  std::vector<std::string> values;
  for (const auto& [name, value] : options_)
    if (name == option) values.push_back(value);
  return values;
}

// The bounds apply only to a value that was given. The absent value is returned unchecked, so a
// caller may pass one outside the range to mark a missing option.
long long Arguments::Int(std::string_view option, long long low, long long high, long long absent) const {
  return Has(option) ? IntArgument(option, Value(option), low, high) : absent;
}

double Arguments::Float(std::string_view option, double low, double high, double absent) const {
  return Has(option) ? FloatArgument(option, Value(option), low, high) : absent;
}

}  // namespace gd::tool

namespace gd::tool {

namespace {

// Tells option words from plain ones in a usage: "-I" and "--out" are options, while "-", "--" and
// "-5" are not.
bool IsOptionWord(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return w[1] == '-' ? w.size() > 2 && letter(w[2]) : letter(w[1]) && !(w[1] >= '0' && w[1] <= '9');
}

// Recursive descent over the usage's tokens: words and the marks [ ] ( ) |.
class UsageReader {
 public:
  // Splits the usage into tokens up to the first two spaces in a row, behind which the free text
  // for the reader starts. The tokens are views into the usage text, which must outlive the
  // reader.
  explicit UsageReader(std::string_view usage) {
    const std::size_t end = usage.find("  ");
    const std::string_view text = usage.substr(0, end);
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == ' ') {
        ++i;
      } else if (c == '[' || c == ']' || c == '(' || c == ')' || c == '|') {
        tokens_.push_back(text.substr(i, 1));
        ++i;
      } else {
        // A bracket inside a word belongs to it: "S[,S...]" is one value.
        const std::size_t start = i;
        // Depth of brackets opened inside the word. Above 0, a space or a | does not end the word
        // either. In "[P.vlq]" the closing bracket comes at depth 0 and so becomes a mark of its
        // own.
        int inner = 0;
        while (i < text.size()) {
          if (text[i] == '[' && i > start) ++inner;
          else if (text[i] == ']' && inner > 0) --inner;
          else if (inner == 0 && std::string_view(" []()|").find(text[i]) != std::string_view::npos) break;
          ++i;
        }
        tokens_.push_back(text.substr(start, i - start));
      }
    }
  }

  Syntax Read() {
    // Node 0 must be the root because ParseArguments starts matching there. Its parts are set by
    // index after the descent, since the vector grows meanwhile and a reference into it could
    // dangle.
    syntax_.nodes.push_back({Syntax::Node::Sequence, {}, {}, {}});  // the root, filled below
    const Form form = Alternatives(true);
    syntax_.nodes[0].parts = {form.node};
    // The descent stops at a closing mark it did not open. Such a leftover is a mistake in the
    // usage text and not in the user's command line, hence logic_error and not UsageError.
    if (at_ < tokens_.size()) throw std::logic_error("usage: unbalanced '" + std::string(tokens_[at_]) + "'");
    syntax_.minArguments = form.arguments;
    syntax_.needsSomething = form.something;
    syntax_.expected = form.text;
    return std::move(syntax_);
  }

 private:
  // What one parsed piece demands at the least. The arguments member counts the plain words that
  // cannot be left out, and something tells whether a word or an option must be given. Parts in [
  // ] add to neither, though their nodes still take part in matching.
  struct Form {
    std::size_t arguments = 0;
    bool something = false;
    std::vector<std::string> words, optionWords;  // what a sequence requires
    std::string text;                             // what the form requires, for a message
    std::size_t node = 0;                         // its plain arguments in Syntax::nodes
  };

  // Adds a node and gathers the options of its parts without duplicates, so a node knows the
  // options named anywhere below it. Parts are added before the node that holds them. Nodes are
  // referred to by index because the vector may move.
  std::size_t AddNode(Syntax::Node::Kind kind, std::vector<std::size_t> parts = {}, std::string word = {},
                      std::vector<std::string> options = {}) {
    for (const std::size_t part : parts)
      for (const std::string& o : syntax_.nodes[part].options)
        if (std::find(options.begin(), options.end(), o) == options.end()) options.push_back(o);
    syntax_.nodes.push_back({kind, std::move(word), std::move(parts), std::move(options)});
    return syntax_.nodes.size() - 1;
  }

  bool AtMark(std::string_view mark) const { return at_ < tokens_.size() && tokens_[at_] == mark; }
  // The redirection signs < and > count as words here, so code that looks for a value has to
  // exclude them itself.
  bool AtWord() const { return at_ < tokens_.size() && !IsMark(tokens_[at_]); }
  static bool IsMark(std::string_view t) { return t == "[" || t == "]" || t == "(" || t == ")" || t == "|"; }

  static std::string Join(const std::vector<std::string>& items, const char* between, const char* last) {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) s += i + 1 == items.size() ? last : between;
      s += items[i];
    }
    return s;
  }

  // "A, B and C" for one form; "A B, C or D" for several.
  Form Alternatives(bool top = false) {
    std::vector<Form> forms;
    for (;;) {
      // The entry is opened before the sequence is read, so that options found in it, even inside
      // nested brackets, are recorded under this form.
      if (top) syntax_.forms.emplace_back();
      forms.push_back(Sequence());
      if (top) syntax_.forms.back().node = forms.back().node;
      if (!AtMark("|")) break;
      ++at_;
    }
    Form form = forms[0];
    if (forms.size() > 1) {
      std::vector<std::size_t> parts;
      for (const Form& f : forms) parts.push_back(f.node);
      form.node = AddNode(Syntax::Node::Choice, std::move(parts));
      // The matcher treats the choice between whole forms differently from a nested one, so its
      // node is remembered.
      if (top) syntax_.formChoice = form.node;
    }
    std::vector<std::string> texts;
    for (const Form& f : forms) {
      // The choice demands only what its least demanding alternative does: "A B | C" needs one
      // word. Something is needed only if no alternative can be left empty.
      form.arguments = std::min(form.arguments, f.arguments);
      form.something = form.something && f.something;
      // Required options are named only where no plain word is required. "create FILE | list"
      // gives the text "create FILE or list".
      const auto& items = f.words.empty() ? f.optionWords : f.words;
      texts.push_back(forms.size() == 1 ? Join(items, ", ", " and ") : Join(items, " ", " "));
    }
    form.text = forms.size() == 1 ? texts[0] : Join(texts, ", ", " or ");
    return form;
  }

  // Reads parts until a | or a closing mark, which it leaves for the caller to judge, or until the
  // tokens end.
  Form Sequence() {
    Form form;
    std::vector<std::size_t> parts;
    std::vector<std::string> named;  // the options this sequence names itself
    while (at_ < tokens_.size() && !AtMark("|") && !AtMark("]") && !AtMark(")")) {
      const std::string_view t = tokens_[at_++];
      if (t == "[" || t == "(") {
        const Form inner = Alternatives();
        if (!AtMark(t == "[" ? "]" : ")")) throw std::logic_error("usage: unclosed '" + std::string(t) + "'");
        ++at_;
        // Only square brackets make a part optional. Round ones merely group, so their inner node
        // is used directly.
        std::size_t part = t == "[" ? AddNode(Syntax::Node::Optional, {inner.node}) : inner.node;
        if (AtWord() && IsRepeat(tokens_[at_])) {  // "[-I DIR]..."
          ++at_;
          part = AddNode(Syntax::Node::Repeat, {part});
          // Options inside the repeated group may then be given more than once, where
          // ParseArguments would otherwise report them as given twice.
          for (Syntax::Option& o : syntax_.options)
            if (std::find(syntax_.nodes[part].options.begin(), syntax_.nodes[part].options.end(), o.name) !=
                syntax_.nodes[part].options.end())
              o.repeats = true;
        }
        parts.push_back(part);
        if (t == "(") {
          form.arguments += inner.arguments;
          form.something = form.something || inner.something;
          // A group in round brackets is required, so its text joins the message: among the words
          // if it needs a plain argument, else among the options.
          if (!inner.text.empty()) (inner.arguments > 0 ? form.words : form.optionWords).push_back(inner.text);
        }
      } else if (t == "<" || t == ">") {
        // The shell handles redirections itself and the command does not receive them as
        // arguments, so "> OUT.rgba" must not count as a required word.
        if (AtWord()) ++at_;  // the file a shell redirection names
      } else if (IsOptionWord(t)) {
        std::string shown(t);
        bool value = false;
        // A plain word right after an option is its value. A flag must therefore be followed by a
        // mark, another option or a redirection, as in "[--bits] MODE"; without the brackets MODE
        // would become the value of --bits.
        if (AtWord() && !IsOptionWord(tokens_[at_]) && tokens_[at_] != "<" && tokens_[at_] != ">") {
          value = true;
          shown += " " + std::string(tokens_[at_++]);
          // The choices of a value: "--codec rgb2|i420|mjpeg".
          while (AtMark("|") && at_ + 1 < tokens_.size() && !IsMark(tokens_[at_ + 1]) &&
                 !IsOptionWord(tokens_[at_ + 1])) {
            // The choices only extend the text shown in messages, and the command itself has to
            // check the value. A | before another option is left alone, because it separates
            // alternatives.
            shown += "|" + std::string(tokens_[at_ + 1]);
            at_ += 2;
          }
        }
        const std::string name(t);
        const auto known = std::find_if(syntax_.options.begin(), syntax_.options.end(),
                                        [&](const Syntax::Option& o) { return o.name == name; });
        if (!syntax_.forms.empty()) syntax_.forms.back().options.push_back(name);
        named.push_back(name);
        // Several forms may name the same option, but they must agree on whether it takes a value:
        // ParseArguments has to decide that before it knows which form the words fit.
        if (known == syntax_.options.end()) syntax_.options.push_back({name, value});
        else if (known->takesValue != value) throw std::logic_error("usage: " + name + " with and without a value");
        form.something = true;
        form.optionWords.push_back(shown);
      } else {
        ++form.arguments;
        form.something = true;
        std::string word(t);
        bool repeated = false;
        for (const std::string_view repeat : {"...", "\u2026"})
          if (word.size() > repeat.size() && word.ends_with(repeat)) {
            word.resize(word.size() - repeat.size());
            repeated = true;
          }
        // A word without capitals must be typed as it stands, like "create". One with a capital,
        // such as FILE or IN.rgba, is a placeholder that accepts whatever is given.
        const bool literal = std::none_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        std::size_t part = literal ? AddNode(Syntax::Node::Literal, {}, word) : AddNode(Syntax::Node::Any);
        // A repeated word still counts as one required argument, since Repeat needs at least one
        // match.
        if (repeated) part = AddNode(Syntax::Node::Repeat, {part});
        parts.push_back(part);
        form.words.push_back(word);
      }
    }
    // The options named directly here join those that AddNode collects from the parts.
    form.node = AddNode(Syntax::Node::Sequence, std::move(parts), {}, std::move(named));
    return form;
  }

  static bool IsRepeat(std::string_view t) { return t == "..." || t == "\u2026"; }

  std::vector<std::string_view> tokens_;
  std::size_t at_ = 0;
  Syntax syntax_;
};

}  // namespace

// Turns a usage line into the tables that ParseArguments works from. A malformed usage throws
// std::logic_error.
Syntax ReadUsage(std::string_view usage) { return UsageReader(usage).Read(); }

namespace {

// A command line's words and options as the matcher sees them. `furthest`
// keeps the furthest position any partial match got to, and `excluded` the
// first option that ruled out an alternative, for the message.
struct Match {
  const std::vector<const std::string*>& words;
  const std::vector<const std::string*>& given;
  std::size_t furthest = 0;
  std::string excluded;

  // The given option that another alternative names and this one does not.
  const std::string* Foreign(const Syntax& syntax, const Syntax::Node& choice, std::size_t alternative) const {
    // The options of a node include those of its nested parts, so an option deep inside this
    // alternative is not foreign to it. An option that no alternative of the choice names rules
    // out none of them.
    const std::vector<std::string>& own = syntax.nodes[alternative].options;
    for (const std::string* g : given) {
      if (std::find(own.begin(), own.end(), *g) != own.end()) continue;
      for (const std::size_t other : choice.parts) {
        const std::vector<std::string>& theirs = syntax.nodes[other].options;
        if (std::find(theirs.begin(), theirs.end(), *g) != theirs.end()) return g;
      }
    }
    return nullptr;
  }
};

// The positions in `match.words` where a match of node `n` can end when it
// starts at one of `from` (one flag per position 0..size).
std::vector<bool> Reach(const Syntax& syntax, std::size_t n, const std::vector<bool>& from, Match& match) {
  // Tracks a whole set of positions at once, so no backtracking is needed. With "[A] B" and two
  // words, the optional part leads from {0} to {0, 1} and B from there to {1, 2}, which includes
  // the end. The vectors hold one flag more than there are words, so p + 1 stays inside.
  const std::vector<const std::string*>& words = match.words;
  const Syntax::Node& node = syntax.nodes[n];
  std::vector<bool> to(from.size(), false);
  switch (node.kind) {
    case Syntax::Node::Any:
    case Syntax::Node::Literal:
      for (std::size_t p = 0; p < words.size(); ++p)
        if (from[p] && (node.kind == Syntax::Node::Any || *words[p] == node.word)) to[p + 1] = true;
      break;
    case Syntax::Node::Sequence:
      to = from;
      for (const std::size_t part : node.parts) to = Reach(syntax, part, to, match);
      break;
    case Syntax::Node::Choice: {
      // An alternative is ruled out by a given option that only others name.
      // The forms' own options are checked once a form fits, and options of
      // two alternatives given together are refused then (ParseArguments).
      std::vector<const std::string*> foreign(node.parts.size(), nullptr);
      if (n != syntax.formChoice)
        for (std::size_t i = 0; i < node.parts.size(); ++i) foreign[i] = match.Foreign(syntax, node, node.parts[i]);
      // When each alternative is ruled out, as with one option from either side, none is. The
      // words can then still match, and ParseArguments reports the two options as a conflict.
      if (std::all_of(foreign.begin(), foreign.end(), [](const std::string* f) { return f != nullptr; }))
        std::fill(foreign.begin(), foreign.end(), nullptr);
      for (std::size_t i = 0; i < node.parts.size(); ++i) {
        const std::size_t part = node.parts[i];
        if (foreign[i]) {
          if (match.excluded.empty()) match.excluded = *foreign[i];
          continue;
        }
        const std::vector<bool> one = Reach(syntax, part, from, match);
        for (std::size_t p = 0; p < to.size(); ++p) to[p] = to[p] || one[p];
      }
      break;
    }
    case Syntax::Node::Optional:
      to = Reach(syntax, node.parts[0], from, match);
      for (std::size_t p = 0; p < to.size(); ++p) to[p] = to[p] || from[p];
      break;
    case Syntax::Node::Repeat: {
      // One word repeated ("FILE..."): one sweep, so that a command line of
      // many thousand files costs no more than it is long.
      const Syntax::Node& part = syntax.nodes[node.parts[0]];
      if (part.kind == Syntax::Node::Any || part.kind == Syntax::Node::Literal) {
        // Going upwards lets a position reached in one step start the next: from {0}, three files
        // set 1, 2 and then 3. Position 0 is not set, so at least one word is needed.
        for (std::size_t p = 0; p < words.size(); ++p)
          to[p + 1] = (from[p] || to[p]) && (part.kind == Syntax::Node::Any || *words[p] == part.word);
        break;
      }
      // Grows until nothing new is reached: at most one round per word.
      std::vector<bool> last = from;
      // Each round starts from the ends of the last one. The loop stops when a round adds no
      // position, which also ends it for a part that can match nothing at all.
      for (;;) {
        const std::vector<bool> next = Reach(syntax, node.parts[0], last, match);
        bool grew = false;
        for (std::size_t p = 0; p < to.size(); ++p)
          if (next[p] && !to[p]) to[p] = grew = true;
        if (!grew) break;
        last = next;
      }
      break;
    }
  }
  // Recorded for partial matches too, so that a failed match can point at the first word that no
  // attempt got past.
  for (std::size_t p = 0; p < to.size(); ++p)
    if (to[p]) match.furthest = std::max(match.furthest, p);
  return to;
}

}  // namespace

std::optional<Arguments> ParseArguments(const Syntax& syntax, const std::vector<std::string>& args) {
  // The first fault is kept while the rest is still searched for --help, so
  // that `COMMAND --bad --help` shows the usage.
  std::string fault;
  Arguments parsed;
  // These are pointers into args and syntax and serve only during this call. The result holds its
  // own copies.
  std::vector<const std::string*> words;
  std::vector<const std::string*> given;  // the options, each once
  std::vector<bool> seen(syntax.options.size(), false);
  bool optionsEnded = false;
  // Starts at 1 because args[0] is not one of the command's arguments.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A single-dash option may carry its value in the same word: "-Iinclude".
    const auto named = [&](const Syntax::Option& o) {
      return o.name == a || (o.takesValue && o.name.size() == 2 && o.name[1] != '-' && a.size() > 2 &&
                             a.starts_with(o.name) && !a.starts_with("--"));
    };
    const auto option = optionsEnded ? syntax.options.end()
                                     : std::find_if(syntax.options.begin(), syntax.options.end(), named);
    if (option != syntax.options.end()) {
      const std::size_t index = std::size_t(option - syntax.options.begin());
      std::string value;
      if (option->takesValue) {
        // Only options with a value are refused when repeated. A flag given twice does no harm.
        if (seen[index] && !option->repeats && fault.empty()) fault = option->name + " given twice";
        if (a != option->name) {
          // The name matched without being the whole word, so the value is attached: "-Iinclude"
          // gives "include".
          value = a.substr(option->name.size());
        } else if (i + 1 < args.size()) {
          // The next word is taken whatever it looks like, so a negative number can be a value.
          // The reference a still names the option for the message below.
          value = args[++i];
          if (value.empty() && fault.empty()) fault = a + ": the value is empty";
        } else if (fault.empty()) {
          fault = a + ": a value is needed";
        }
      }
      // The list of given options holds each once for the checks below, while options_ keeps each
      // occurrence with its value for Values.
      if (!seen[index]) given.push_back(&option->name);
      seen[index] = true;
      parsed.options_.emplace_back(option->name, std::move(value));
    } else if (!optionsEnded && (a == "--help" || a == "-h")) {
      return std::nullopt;
    } else if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.starts_with("--") && a.size() > 2) {
      if (fault.empty()) fault = "unknown option: " + a;
    } else {
      // Single-dash words that match no option also land here, so "-5" and "-" can be plain
      // arguments. The matcher refuses them if the grammar has no place for them.
      words.push_back(&a);
      parsed.words_.push_back(a);
    }
  }
  if (!fault.empty()) throw UsageError{fault};
  // Catches command lines that are plainly too short before matching. The first test also covers
  // usages that require an option but no plain word.
  if ((args.size() <= 1 && syntax.needsSomething) || words.size() < syntax.minArguments)
    throw UsageError{"expected " + syntax.expected};
  // A Syntax without nodes has no grammar to match, so its words are accepted as they are. Read
  // itself makes at least the root.
  if (syntax.nodes.empty()) return parsed;
  std::vector<bool> start(words.size() + 1, false);
  start[0] = true;
  Match match{words, given, 0, {}};
  // The words fit only if a match that starts at position 0 can end behind the last word.
  if (!Reach(syntax, 0, start, match)[words.size()]) {
    // An option that ruled out the alternative the words fit, or every word
    // fitted a form that wants more, or the first that fits none.
    if (!match.excluded.empty()) {
      // Matching again without options shows whether the option alone was to blame. The empty list
      // needs a name because Match keeps a reference to it.
      const std::vector<const std::string*> none;
      Match without{words, none, 0, {}};
      if (Reach(syntax, 0, start, without)[words.size()])
        throw UsageError{match.excluded + ": not an option of this form"};
    }
    if (match.furthest == words.size()) throw UsageError{"expected " + syntax.expected};
    // The index is valid here: furthest differs from the number of words and cannot exceed it.
    throw UsageError{"unexpected argument " + Shown(*words[match.furthest])};
  }
  // An option belongs to the forms that name it ("zip create" takes
  // --level, "zip list" does not).
  std::vector<bool> fits(syntax.nodes.size(), true);  // the forms the words fit
  if (syntax.forms.size() > 1) {
    for (const Syntax::Form& form : syntax.forms) {
      Match alone{words, given, 0, {}};
      // Forms are tested one at a time because the match above only showed that some form fits.
      // More than one may, and an option is accepted if one of the fitting forms names it.
      fits[form.node] = Reach(syntax, form.node, start, alone)[words.size()];
    }
    for (const std::string* a : given) {
      const bool named = std::any_of(syntax.forms.begin(), syntax.forms.end(), [&](const Syntax::Form& f) {
        return fits[f.node] && std::find(f.options.begin(), f.options.end(), *a) != f.options.end();
      });
      if (!named) throw UsageError{*a + ": not an option of this form"};
    }
  }
  // Options of two alternatives of one choice, or of two forms, ask for two
  // things at once: the command could only take one and drop the other.
  for (const Syntax::Node& node : syntax.nodes) {
    if (node.kind != Syntax::Node::Choice) continue;
    // Gives one flag per alternative, telling whether it names the option. Forms that the words do
    // not fit count as not naming it.
    const auto alternatives = [&](const std::string& option) {
      std::vector<bool> naming;
      for (const std::size_t part : node.parts) {
        const std::vector<std::string>& own = syntax.nodes[part].options;
        naming.push_back(fits[part] && std::find(own.begin(), own.end(), option) != own.end());
      }
      return naming;
    };
    for (std::size_t g = 0; g < given.size(); ++g) {
      const std::vector<bool> first = alternatives(*given[g]);
      // An option that no alternative of this choice names cannot conflict within it.
      if (std::none_of(first.begin(), first.end(), [](bool b) { return b; })) continue;
      for (std::size_t h = g + 1; h < given.size(); ++h) {
        const std::vector<bool> second = alternatives(*given[h]);
        bool apart = std::any_of(second.begin(), second.end(), [](bool b) { return b; });
        // Two options conflict when both belong to the choice but share no alternative. In "(--a
        // --c | --b)", --a and --b have the flags {1,0} and {0,1} and are refused, while --a and
        // --c share the first alternative and pass.
        for (std::size_t k = 0; k < first.size(); ++k) apart = apart && !(first[k] && second[k]);
        if (apart) throw UsageError{"give either " + *given[g] + " or " + *given[h] + ", not both"};
      }
    }
  }
  return parsed;
}

}  // namespace gd::tool
