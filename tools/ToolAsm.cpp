// asm, asm-expr, asm-float, asm-forms: the x86 assembler on the command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <iterator>

#include "asm/ORVELCore.h"
#include "asm/ORVELDLLLoader.h"
#include "asm/ORVELInstructions.h"
#include "asm/ORVELInternal.h"
#include "platform/Files.h"
#include "project/OutputChecks.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::orvel::TAssembler;
using gd::orvel::TAssemblerValue;

std::string Hex(const std::uint8_t* bytes, int count) {
  std::string s;
  char buf[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", bytes[i]);
    s += buf;
  }
  return s;
}

void PrintDiagnostics(const TAssembler& as) {
  std::fputs(as.WarningText.c_str(), stderr);
  std::fputs(as.ErrorText.c_str(), stderr);
}

// asm [--run | [--target NAME] [-o OUT]] [--passes N] [--status] FILE|-  (--status: pass messages on stderr)
int Assemble(const gd::tool::Arguments& args) {
  // --run assembles for the running process and writes nothing, so the
  // usage refuses it with a target or an output file.
  const std::string target = args.Value("--target"), output = args.Value("-o"), input = args[0];
  const int passes = int(args.Int("--passes", 1, 32, -1));
  const bool status = args.Has("--status"), run = args.Has("--run");
  if (!output.empty()) gd::CheckOutputFile(output, {.Files = {input}});
  TAssembler as;
  as.Target = 0;  // flat binary unless the source or --target says otherwise
  as.PassCount = passes;
  if (status) as.StatusProc = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  if (!target.empty()) {
    // The target's defaults (bits, image base, ...) as a target statement
    // would set them; a target statement in the source still wins them, the
    // output format stays the one asked for.
    if (!as.SelectTarget(target)) throw gd::tool::UsageError{"unknown target: " + gd::tool::Shown(target)};
    as.ParseString(".target(" + target + ")\n");
    as.CurrentLine = 1;
  }
  if (input == "-") {
    const std::vector<unsigned char> text = gd::tool::ReadStdin();
    as.ParseString(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } else {
    // The assembler reports any file it cannot load as "File not found",
    // without its name: the input file is named here.
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) throw std::runtime_error(input + ": is a directory");
    if (!std::ifstream(input, std::ios::binary))
      throw std::runtime_error(input + (std::filesystem::exists(input, ec) ? ": cannot be read" : ": no such file"));
    as.ParseFile(input);
  }
  if (!target.empty() && !as.SelectTarget(target)) throw gd::tool::UsageError{"unknown target: " + gd::tool::Shown(target)};
  if (run) {
    // The code runs in this process: assembled for the RUNTIME target, its
    // imports bound to the loaded libraries, the image made read+execute.
    as.Target = 14;
    const bool ok = as.Assemble() && as.MakeRuntimeImageExecutable();
    PrintDiagnostics(as);
    if (!ok) return 1;
    // The entry point must lie on assembled bytes: an empty program (or an
    // entry in reserved space) has nothing to run.
    if (!as.RuntimeEntryOnCode()) {
      std::fputs("Error: No code to run\n", stderr);
      return 1;
    }
    using TEntry = std::int64_t (*)();
    const auto entry = reinterpret_cast<TEntry>(as.RuntimeEntryPoint);
    std::printf("%lld\n", static_cast<long long>(entry()));
    return 0;
  }
  gd::MemoryStream out;
  const bool ok = as.Write(&out);
  PrintDiagnostics(as);
  if (!ok) {
    if (as.ErrorText.empty()) std::fputs("Error: the target format is not written by this build\n", stderr);
    return 1;
  }
  if (output.empty()) {
    gd::tool::WriteStdout(out.Memory(), std::size_t(out.Size()));
  } else {
    gd::platform::WriteWholeFile(output, out.Memory(), std::size_t(out.Size()));
  }
  return 0;
}

// asm-expr EXPR...: the value kind and value of each expression.
int EvaluateExpressions(const gd::tool::Arguments& args) {
  int status = 0;
  std::string out;
  for (const std::string& expression : args.Words()) {
    TAssembler as;
    TAssemblerValue v;
    if (!as.EvaluateText(expression, v)) {
      PrintDiagnostics(as);
      out += "error\n";
      status = 1;
      continue;
    }
    // Evaluated alone, the expression has no later pass to define a name:
    // a name whose value was taken (not one only tested with "defined") and
    // that nothing defines is an error, where the assembler's early passes
    // would read it as 0.
    std::string unknown;
    for (const auto& symbol : as.UserSymbols)
      if (symbol && symbol->Used && symbol->SymbolType == gd::orvel::ustUndefined)
        unknown += (unknown.empty() ? "" : ", ") + (symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName);
    if (!unknown.empty()) {
      PrintDiagnostics(as);
      std::fprintf(stderr, "Error: Symbol not found: %s\n", gd::tool::ShortenArguments(unknown, {unknown}, 0).c_str());
      out += "error\n";
      status = 1;
      continue;
    }
    switch (v.ValueType) {
      case gd::orvel::avtInteger: out += "integer " + gd::orvel::IntegerValueToString(v.IntegerValue); break;
      case gd::orvel::avtFloat: {
        const gd::orvel::TFloatFormat* f = gd::orvel::FloatFormatOfBytes(v.FloatSize);
        out += "float" + std::to_string(v.FloatSize * 8) + " " + (f ? gd::orvel::FloatToString(v.FloatValue.data(), *f) : "?") +
               " [" + Hex(v.FloatValue.data(), v.FloatSize) + "]";
        break;
      }
      case gd::orvel::avtString: out += "string \"" + gd::orvel::EscapeString(v.StringValue) + "\""; break;
      default: out += "none"; break;
    }
    out += '\n';
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return status;
}

// asm-float BITS TEXT...: the bytes of each constant and their binary text.
int ConvertFloats(const gd::tool::Arguments& args) {
  const gd::orvel::TFloatFormat* f = gd::orvel::FloatFormatOfBits(int(gd::tool::IntArgument("BITS", args[0], 0, 512)));
  if (!f) throw gd::tool::UsageError{"BITS must be 8, 16, 32, 64, 80, 128, 256 or 512"};
  int status = 0;
  std::string out;
  for (std::size_t i = 1; i < args.Count(); ++i) {
    std::uint8_t bytes[64];
    try {
      gd::orvel::StringToFloat(args[i], bytes, *f);
      out += Hex(bytes, f->Bytes) + " " + gd::orvel::FloatToString(bytes, *f) + "\n";
    } catch (const gd::orvel::EStringToFloat& e) {
      // The message quotes the text: a long one is cut as the text is.
      std::string why = gd::tool::ShortenArguments(e.what(), {args[i]}, 0);
      if (why.size() > 300) why = why.substr(0, 200) + "...";  // quoting the text in another form
      out += "error: " + why + "\n";
      std::fprintf(stderr, "glimmerdock-tool asm-float: TEXT %s: %s\n", gd::tool::Shown(args[i]).c_str(), why.c_str());
      status = 1;
    }
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return status;
}

// asm-forms MNEMONIC...: each form's operand words, flag bits and program;
// asm-forms --check: the table's consistency checks.
int ListForms(const gd::tool::Arguments& args) {
  using namespace gd::orvel;
  std::string out;
  int status = 0;
  if (args.Has("--check")) {
    out = CheckInstructionTable();
    status = out.empty() ? 0 : 1;
    out += std::to_string(kInstructionTemplates.size()) + " forms" + (status ? ": check failed\n" : ": consistent\n");
    gd::tool::WriteStdout(out.data(), out.size());
    return status;
  }
  for (std::size_t i = 0; i < args.Count(); ++i) {
    const std::string name = UpperCase(args[i]);
    int opcode = 0;
    for (std::size_t k = 1; k < kMnemonicNames.size(); ++k)
      if (kMnemonicNames[k] == name) opcode = int(k);
    if (!opcode) {
      out += gd::tool::Shown(name) + ": unknown mnemonic\n";
      std::fprintf(stderr, "glimmerdock-tool asm-forms: MNEMONIC %s is unknown\n", gd::tool::Shown(args[i]).c_str());
      status = 1;
      continue;
    }
    const TOpcodeRange& r = kOpcodeRanges[std::size_t(opcode)];
    out += name + ": opcode " + std::to_string(opcode) + ", " + std::to_string(r.First < 0 ? 0 : r.Last - r.First + 1) +
           " forms, at most " + std::to_string(r.MaxOperands) + " operands\n";
    char buf[64];
    for (int k = r.First; k >= 0 && k <= r.Last; ++k) {
      const TInstructionTemplate& t = kInstructionTemplates[std::size_t(k)];
      std::string line = "  ";
      for (int o = 0; o < t.OperandCount; ++o) {
        std::snprintf(buf, sizeof buf, "%s0x%llX", o ? ", " : "", (unsigned long long)t.Operands[std::size_t(o)]);
        line += buf;
        if (t.Decorators[std::size_t(o)]) {
          std::snprintf(buf, sizeof buf, "{0x%llX}", (unsigned long long)t.Decorators[std::size_t(o)]);
          line += buf;
        }
      }
      if (!t.OperandCount) line += "void";
      line += " | flags";
      for (int bit = 0; bit < 128; ++bit)
        if (TemplateHasFlag(t, bit)) line += " " + std::to_string(bit);
      line += " | program";
      for (int c = 0; c < t.CodeLength; ++c) {
        std::snprintf(buf, sizeof buf, " %03o", t.Code[std::size_t(c)]);
        line += buf;
      }
      out += line + "\n";
    }
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return status;
}

// pe-exports FILE.dll: the exports of a PE library as the assembler's library
// reader sees them, one per line: name, ordinal, then the relative address or
// "-> " and the forwarder.
int ListPEExports(const gd::tool::Arguments& args) {
  gd::MemoryStream stream(gd::platform::ReadWholeFile(args[0]));
  gd::orvel::TDLLLoader loader;
  if (!loader.LoadFromStream(&stream)) throw std::runtime_error(args[0] + ": not a readable PE library");
  std::string out;
  for (const auto& e : loader.ExportTable) {
    char rva[32];
    std::snprintf(rva, sizeof rva, "0x%llx", static_cast<long long>(loader.RelativeAddressOf(e.Address)));
    out += e.Name + " " + std::to_string(e.Ordinal) + " " + (e.Address ? std::string(rva) : "-> " + e.Forwarder) + "\n";
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("pe-exports", "FILE.dll  (name, ordinal, relative address or forwarder of each export)", ListPEExports);
GD_TOOL_COMMAND("asm", "[--run | [--target NAME] [-o OUT]] [--passes 1-32] [--status] FILE|-  (--run: assemble for RUNTIME, call the entry point, print its result; diagnostics on stderr, exit 1 on error)",
                Assemble);
GD_TOOL_COMMAND("asm-expr", "EXPR...  (value kind and value of each expression)", EvaluateExpressions);
GD_TOOL_COMMAND("asm-float", "BITS TEXT...  (float bytes, little-endian, and their binary text)", ConvertFloats);
GD_TOOL_COMMAND("asm-forms", "MNEMONIC...|--check  (forms: operand words, flag bits, octal program; or table checks)",
                ListForms);
