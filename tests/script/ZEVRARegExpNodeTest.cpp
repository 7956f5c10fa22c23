// Differential test of the regular-expression engine against node's RegExp:
// grammar-generated ECMAScript 5 patterns (classes, \d\w\s\b, groups,
// lookaheads, greedy/lazy/brace quantifiers, back-references to earlier
// groups, i on ASCII, m) matched at every start index (node: flags + "dy",
// lastIndex = start) of random inputs, captures compared.
//
// Outside the comparison (documented differences of the engine's Unicode 2.0
// data and ES5 core grammar): astral characters, U+180E, U+FFFE, the long s,
// the Kelvin sign, dotted and dotless i, and Annex B pattern forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRAStrings.h"
#include "tests/support/TestSupport.h"

using namespace gd::script;

namespace {

class PatternGenerator {
 public:
  explicit PatternGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string Pattern() {
    groups_ = 0;
    closed_.clear();
    open_.clear();
    return Disjunction(0);
  }
  std::string Flags() {
    std::string f;
    if (rng_() % 3 == 0) f += 'i';
    if (rng_() % 3 == 0) f += 'm';
    return f;
  }
  std::string Input() {
    static const char* kUnits[] = {"a", "b", "c", "A", "B", "x", "-", " ", "\\n", "\\r", "0", "9", "_", "\\u00e9", "\\u00c9", "."};
    std::string s;
    for (int n = int(rng_() % 8); n; --n) s += kUnits[rng_() % (sizeof kUnits / sizeof *kUnits)];
    return s;
  }

 private:
  int Pick(int n) { return int(rng_() % std::uint32_t(n)); }

  std::string Disjunction(int depth) {
    std::string s = Alternative(depth);
    while (Pick(5) == 0) s += "|" + Alternative(depth);
    return s;
  }
  std::string Alternative(int depth) {
    std::string s;
    for (int n = Pick(4); n; --n) s += Term(depth);
    return s;
  }
  std::string Term(int depth) {
    switch (Pick(14)) {
      case 0: return "^";
      case 1: return "$";
      case 2: return Pick(2) ? "\\b" : "\\B";
      case 3: if (depth < 3 && Pick(3) == 0) return QuantifiedLookahead(depth); break;
      default: break;
    }
    std::string atom = Atom(depth);
    return atom + Quantifier();
  }
  std::string Quantifier() {
    static const char* kQ[] = {"*", "+", "?", "{2}", "{0,1}", "{1,}", "{1,3}", "{0,2}", "{0}", "{3,}"};
    if (Pick(3) != 0) return "";
    std::string q = kQ[Pick(10)];
    if (Pick(3) == 0) q += "?";
    return q;
  }
  std::string Literal() {
    static const char* kL[] = {"a", "b", "c", "A", "x", "-", " ", "0", "\\n", "\\.", "\\-", "\\x41", "\\u0062", "\\t", "\\u00e9", "_"};
    return kL[Pick(16)];
  }
  std::string ClassItem() {
    switch (Pick(8)) {
      case 0: return "a-c";
      case 1: return "A-Z";
      case 2: { static const char* e[] = {"\\d", "\\w", "\\s", "\\D", "\\W", "\\S"}; return e[Pick(6)]; }
      case 3: return "0-9";
      case 4: return "\\b";
      default: {
        // A bare "-" after a class escape would make an Annex B range.
        const std::string l = Literal();
        return l == "-" ? "\\-" : l;
      }
    }
  }
  std::string Atom(int depth) {
    const int kind = Pick(depth < 3 ? 12 : 7);
    switch (kind) {
      case 0: case 1: case 2: return Literal();
      case 3: return ".";
      case 4: {
        std::string s = Pick(3) == 0 ? "[^" : "[";
        for (int n = Pick(4); n; --n) s += ClassItem();
        if (Pick(6) == 0) s += "-";
        return s + "]";
      }
      case 5: { static const char* e[] = {"\\d", "\\w", "\\s", "\\D", "\\W", "\\S"}; return e[Pick(6)]; }
      case 6:
        // Wrapped, so that a following digit does not extend the number.
        // Mostly groups closed before; now and then the enclosing group
        // itself (undefined there: matches empty).
        if (!open_.empty() && Pick(5) == 0) return "(?:\\" + std::to_string(open_.back()) + ")";
        if (!closed_.empty()) return "(?:\\" + std::to_string(closed_[std::size_t(Pick(int(closed_.size())))]) + ")";
        return Literal();
      case 7: case 8: {
        const int g = ++groups_;
        open_.push_back(g);
        std::string s = "(" + Disjunction(depth + 1) + ")";
        open_.pop_back();
        closed_.push_back(g);
        return s;
      }
      case 9: return "(?:" + Disjunction(depth + 1) + ")";
      case 10: return "(?=" + Disjunction(depth + 1) + ")";
      default: return "(?!" + Disjunction(depth + 1) + ")";
    }
  }
  // Lookaheads are atoms here and may take a quantifier.
  std::string QuantifiedLookahead(int depth) {
    return std::string(Pick(2) ? "(?=" : "(?!") + Disjunction(depth + 1) + ")" + Quantifier();
  }

  std::mt19937 rng_;
  int groups_ = 0;
  std::vector<int> closed_, open_;
};

const char* kNodeScript = R"JS(
const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\n').filter(l => l.length);
const out = [];
for (const line of lines) {
  const c = JSON.parse(line);
  let re;
  try { re = new RegExp(c.p, c.f + 'dy'); } catch (e) { out.push('"syntax error"'); continue; }
  const res = c.s.map(s => {
    const r = [];
    for (let i = 0; i <= s.length; i++) {
      re.lastIndex = i;
      const m = re.exec(s);
      r.push(m ? m.indices.map(x => x ? [x[0], x[1]] : null) : null);
    }
    return r;
  });
  out.push(JSON.stringify(res));
}
process.stdout.write(out.join('\n') + '\n');
)JS";

// The JSON text of one input line's results, as node writes it.
// memoAfter: the step from which the matcher remembers failed choice points
// (1 exercises that on every pattern).
std::string OurResult(const std::u16string& pattern, const std::string& flags, const std::vector<std::u16string>& inputs,
                      std::int64_t memoAfter = TZEVRARegExpSettings{}.RegExpMemoAfterSteps) {
  TZEVRARegExpSettings settings;
  settings.RegExpMemoAfterSteps = memoAfter;
  std::uint8_t f = 0;
  for (char c : flags) f |= c == 'i' ? kRegExpIgnoreCase : c == 'm' ? kRegExpMultiline : kRegExpGlobal;
  TZEVRARegExp re(settings);
  try {
    re.Compile(pattern, f);
  } catch (const EZEVRASyntaxError&) {
    return "\"syntax error\"";
  }
  std::string out = "[";
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (k) out += ',';
    out += '[';
    for (std::size_t start = 0; start <= inputs[k].size(); ++start) {
      if (start) out += ',';
      TZEVRARegExpCaptures caps;
      if (!re.Match(inputs[k], std::uint32_t(start), caps)) {
        out += "null";
        continue;
      }
      out += '[';
      for (std::size_t g = 0; g < caps.size(); ++g) {
        if (g) out += ',';
        out += caps[g].Start < 0 ? "null" : "[" + std::to_string(caps[g].Start) + "," + std::to_string(caps[g].End) + "]";
      }
      out += ']';
    }
    out += ']';
  }
  return out + "]";
}

// Pattern text as JSON (the generator writes JSON escapes already for \n,
// \u00e9 ...; a regex backslash must be doubled).
std::string JsonPattern(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::u16string FromJsonInput(const std::string& s) {
  // Inputs use only \n, \r and \uXXXX escapes.
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += char16_t(s[i]);
      continue;
    }
    const char e = s[++i];
    if (e == 'n') out += u'\n';
    else if (e == 'r') out += u'\r';
    else if (e == 'u') {
      out += char16_t(std::stoi(s.substr(i + 1, 4), nullptr, 16));
      i += 4;
    }
  }
  return out;
}

// Pattern source: the generator's text with the JSON-level escapes (\n,
// \u00e9 as literal characters) kept as regex escapes; both mean the same.
std::u16string PatternSource(const std::string& p) { return ZEVRAUTF8ToUTF16(p); }

}  // namespace

TEST(ZEVRARegExpNode, GeneratedPatternsMatchLikeNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  gd::test::TempDir dir;
  // GD_REGEX_DIFF_COUNT and GD_REGEX_DIFF_SEED widen a run by hand; by
  // default the first seed runs 6000 patterns and three more seeds 2000
  // each. Every pattern is matched twice: as a match runs by default, and
  // remembering failed choice points from its first step on.
  const char* countEnv = std::getenv("GD_REGEX_DIFF_COUNT");
  const char* seedEnv = std::getenv("GD_REGEX_DIFF_SEED");
  std::vector<std::pair<std::uint32_t, int>> seeds;
  if (seedEnv) seeds.push_back({std::uint32_t(std::atol(seedEnv)), countEnv ? std::atoi(countEnv) : 6000});
  else seeds = {{20261214u, countEnv ? std::atoi(countEnv) : 6000}, {1u, 2000}, {2u, 2000}, {3u, 2000}};
  struct Case {
    std::string pattern, flags;
    std::vector<std::string> inputs;
  };
  std::vector<Case> cases;
  std::string jsonl;
  for (const auto& [seed, count] : seeds) {
    PatternGenerator gen(seed);
    for (int i = 0; i < count; ++i) {
      Case c{gen.Pattern(), gen.Flags(), {gen.Input(), gen.Input(), gen.Input()}};
      jsonl += "{\"p\":\"" + JsonPattern(c.pattern) + "\",\"f\":\"" + c.flags + "\",\"s\":[";
      for (std::size_t k = 0; k < c.inputs.size(); ++k) jsonl += (k ? ",\"" : "\"") + c.inputs[k] + "\"";
      jsonl += "]}\n";
      cases.push_back(std::move(c));
    }
  }
  gd::test::WriteText(dir / "cases.jsonl", jsonl);
  gd::test::WriteText(dir / "run.js", kNodeScript);
  const auto r = gd::test::RunProgram({"node", (dir / "run.js").string(), (dir / "cases.jsonl").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  int mismatches = 0, syntaxErrors = 0;
  for (const Case& c : cases) {
    std::string expect;
    ASSERT_TRUE(std::getline(lines, expect));
    std::vector<std::u16string> inputs;
    for (const auto& s : c.inputs) inputs.push_back(FromJsonInput(s));
    if (expect == "\"syntax error\"") ++syntaxErrors;
    for (const std::int64_t memoAfter : {TZEVRARegExpSettings{}.RegExpMemoAfterSteps, std::int64_t(1)}) {
      const std::string ours = OurResult(PatternSource(c.pattern), c.flags, inputs, memoAfter);
      if (ours != expect && ++mismatches <= 10)
        ADD_FAILURE() << "/" << c.pattern << "/" << c.flags << " (remembering from step " << memoAfter
                      << ")\n ours: " << ours << "\n node: " << expect;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_LT(syntaxErrors, static_cast<int>(cases.size()) / 50);  // the generator writes valid patterns
}
