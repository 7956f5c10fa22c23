// js-parse and js-print: the script engine's front end on the command line.
//   js-parse [--strict] [--compat js,sgmlcom,utf8_unsafe,zevra] [--json] [--estree] FILE...|-
//     the parser's tree (before the scope pass) as ESTree JSON, or
//     "SyntaxError: MESSAGE (line N)" on stderr and exit 1. With several
//     files, one line per file: the tree or {"error":"..."}.
//   js-print [--strict] [--compat ...] [--functions] [--no-fold|--parsed] FILE|-
//     the program after the scope pass, the optimiser and the code
//     generator (every body, called or not), printed back as
//     source (or each function literal, in source order, separated by blank
//     lines). --no-fold leaves the optimiser out; --parsed prints the
//     parser's tree as it is (no scope pass either). With several files
//     (not with --functions), one line per file: {"text":"..."} (the
//     printed source) or {"error":"Name: message (line N)"}.
//   js-compile [--strict] [--compat ...] [--json] FILE...|-
//     the compiler's front half (parse, scope pass, optimiser) on each file:
//     one line per file, "ok" or {"error":"Name: message (line N)"}.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "script/compiler/ZEVRACompiler.h"
#include "script/compiler/ZEVRADecompiler.h"
#include "script/compiler/ZEVRAESTree.h"
#include "script/compiler/ZEVRAOptimizer.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/compiler/ZEVRAScope.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAStrings.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolScriptCommon.h"

namespace {

using namespace gd::script;

void Out(const std::string& s) { gd::tool::WriteStdout(s.data(), s.size()); }


struct FrontOptions {
  bool strict = false;
  bool json = false;
  std::uint32_t compat = 0;
  std::vector<std::string> files;
};

FrontOptions ReadOptions(const gd::tool::Arguments& args) {
  FrontOptions o;
  o.strict = args.Has("--strict");
  o.json = args.Has("--json");
  o.compat = gd::tool::ParseScriptCompat(args.Value("--compat"));
  o.files = args.Words();
  return o;
}

// Parses one text; on failure returns false with the message.
bool ParseOne(const FrontOptions& o, std::string source, std::string& result) {
  TZEVRA instance;
  instance.IsStrict = o.strict;
  instance.Compatibility = o.compat;
  TZEVRAParser parser(instance);
  try {
    parser.Lexer().SetSource(std::move(source));
    TZEVRAASTNodePtr<TZEVRAASTNode> tree(parser.Parse(false, o.json));
    result = TreeToESTree(tree.get());
    return true;
  } catch (const EZEVRAError& e) {
    const int line = instance.CurrentLineNumber > 0 ? instance.CurrentLineNumber : parser.Lexer().LineNumber;
    result = UTF16ToUTF8(e.ErrorName()) + ": " + e.what() + " (line " + std::to_string(line) + ")";
    return false;
  }
}

int JsParse(const gd::tool::Arguments& args) {
  const FrontOptions o = ReadOptions(args);
  if (o.files.size() == 1) {
    std::string result;
    if (!ParseOne(o, gd::tool::ReadScriptSource(o.files[0]), result)) {
      std::fprintf(stderr, "%s\n", result.c_str());
      return 1;
    }
    Out(result + "\n");
    return 0;
  }
  for (const std::string& f : o.files) {
    std::string result;
    if (ParseOne(o, gd::tool::ReadScriptSource(f), result))
      Out(result + "\n");
    else
      Out("{\"error\":" + UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(result))) + "}\n");
  }
  return 0;
}

std::string ErrorLine(const TZEVRA& instance, const EZEVRAError& e) {
  return UTF16ToUTF8(e.ErrorName()) + ": " + e.what() + " (line " + std::to_string(instance.CurrentLineNumber) + ")";
}

int JsPrint(const gd::tool::Arguments& args) {
  const bool functions = args.Has("--functions");
  const bool fold = !args.Has("--no-fold") && !args.Has("--parsed"), scope = !args.Has("--parsed");
  const FrontOptions o = ReadOptions(args);
  // One file's tree as the printer takes it: the whole compiler (the code
  // generator marks the declarations it emitted, so the hoisted var clause
  // lists only the dropped ones), or the parser alone, with or without the
  // scope pass.
  const auto treeOf = [&](TZEVRA& instance, const std::string& file) {
    TZEVRAASTNodePtr<TZEVRAASTNode> tree;
    if (fold) {
      tree = TZEVRACompiler(instance).Compile(gd::tool::ReadScriptSource(file), "", false, false);
      GenerateTreeCode(instance, tree.get());
    } else {
      tree = ParseScript(instance, gd::tool::ReadScriptSource(file));
      if (scope) ScopePass(instance, tree.get());
    }
    return tree;
  };
  if (o.files.size() > 1) {
    if (functions) throw gd::tool::UsageError{"--functions takes one FILE"};
    for (const std::string& f : o.files) {
      TZEVRA instance;
      instance.IsStrict = o.strict;
      instance.Compatibility = o.compat;
      std::string line;
      try {
        TZEVRAASTNodePtr<TZEVRAASTNode> tree = treeOf(instance, f);
        line = "{\"text\":" + UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(TZEVRADecompiler().Decompile(tree.get())))) + "}";
      } catch (const EZEVRAError& e) {
        line = "{\"error\":" + UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(ErrorLine(instance, e)))) + "}";
      }
      Out(line + "\n");
    }
    return 0;
  }
  TZEVRA instance;
  instance.IsStrict = o.strict;
  instance.Compatibility = o.compat;
  try {
    TZEVRAASTNodePtr<TZEVRAASTNode> tree = treeOf(instance, o.files[0]);
    TZEVRADecompiler printer;
    if (!functions) {
      Out(printer.Decompile(tree.get()) + "\r\n");
      return 0;
    }
    // Function literals in source order, without recursion.
    std::vector<TZEVRAASTNode*> stack{tree.get()};
    while (!stack.empty()) {
      TZEVRAASTNode* n = stack.back();
      stack.pop_back();
      if (n->NodeType == nkFunctionLiteral) Out(printer.Decompile(n) + "\r\n\r\n");
      std::vector<TZEVRAASTNode*> children;
      n->ForEachChild([&](TZEVRAASTNode*& c) {
        if (c) children.push_back(c);
      });
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return 0;
  } catch (const EZEVRAError& e) {
    std::fprintf(stderr, "%s\n", ErrorLine(instance, e).c_str());
    return 1;
  }
}

int JsCompile(const gd::tool::Arguments& args) {
  const FrontOptions o = ReadOptions(args);
  for (const std::string& f : o.files) {
    TZEVRA instance;
    instance.IsStrict = o.strict;
    instance.Compatibility = o.compat;
    std::string line = "ok";
    try {
      TZEVRACompiler(instance).Compile(gd::tool::ReadScriptSource(f), "", false, o.json);
    } catch (const EZEVRAError& e) {
      line = "{\"error\":" + UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(ErrorLine(instance, e)))) + "}";
    }
    Out(line + "\n");
  }
  return 0;
}

GD_TOOL_COMMAND("js-print", "[--strict] [--compat js,sgmlcom,utf8_unsafe,zevra] [--functions] [--no-fold|--parsed] FILE...|-",
                JsPrint);
GD_TOOL_COMMAND("js-compile", "[--strict] [--compat js,sgmlcom,utf8_unsafe,zevra] [--json] FILE...|-", JsCompile);
GD_TOOL_COMMAND("js-parse", "[--strict] [--compat js,sgmlcom,utf8_unsafe,zevra] [--json] [--estree] FILE...|-", JsParse);

}  // namespace
