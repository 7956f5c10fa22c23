/*
 * Turns a tree of XML items into text and supplies the tree's own operations: adding, freeing,
 * deep copying and attribute lookup. One shared pair of entity tables, built on first use, serves
 * both escaping by byte and lookup by name. TXML::Write prepares the stream and hands Root to a
 * Writer, which walks the tree recursively while it keeps the current indentation and an error
 * flag that stays set. Freeing, copying and dumping use explicit work lists instead of recursion.
 * Code that edits Parameters directly must call RebuildParameterMap before the next lookup, which
 * may otherwise use an outdated name map.
 */
#include "vector/NIMBOXML.h"

#include <array>
#include <cstdio>

#include "base/UTF8.h"

namespace gd::vector {
namespace {

// The six XML/markup entities with "&euro;" for 0x80, then the 96 HTML 4
// entities of ISO 8859-1 from 0xA0 to 0xFF in code order.
constexpr const char* kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Both directions are filled by the same add lambda, so a name that is written for a byte is also
// found again as that byte.
struct EntityTables {
  TXMLStringTree map;                        // "&name;" to its byte
  std::array<std::string, 256> escape;       // byte to "&name;" or empty
  EntityTables() {
    auto add = [this](const std::string& name, int byte) {
      const std::string full = "&" + name + ";";
      map.Add(full, static_cast<std::uint64_t>(byte), true);
      escape[static_cast<std::size_t>(byte)] = full;
    };
    add("quot", 0x22);
    add("amp", 0x26);
    add("apos", 0x27);
    add("lt", 0x3C);
    add("gt", 0x3E);
    add("euro", 0x80);
    // The index in the name table is the offset from 0xA0: "copy" has index 9 and so stands for
    // 0xA9. Reordering the table would change the bytes.
    for (int i = 0; i < 96; ++i) add(kLatin1Names[i], 0xA0 + i);
  }
};

const EntityTables& Entities() {
  // A local static is constructed once, on the first call, even when several threads arrive
  // together; afterwards the tables are only read.
  static const EntityTables tables;
  return tables;
}

}  // namespace

// On an unknown name value is left untouched. The narrowing cast loses nothing, as the largest
// number stored is 0xFF.
bool LookupXMLEntity(std::string_view name, std::uint8_t& value) {
  std::uint64_t v = 0;
  if (!Entities().map.Find(name, v)) return false;
  value = static_cast<std::uint8_t>(v);
  return true;
}

// Works byte by byte: the entity table is asked first, then tab, LF and 0x20 to 0x7F pass as they
// are, and the rest become decimal references. So "a<b" gives "a&lt;b" and byte 0x81 gives
// "&#129;".
std::string EscapeXMLText(std::string_view text, std::int32_t indent) {
  const auto& escape = Entities().escape;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<std::uint8_t>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: the LF follows
      // A lone CR is rewritten before the tests below, so it gets the same indentation as a real
      // LF.
      c = '\n';
    }
    if (!escape[c].empty()) {
      out += escape[c];
    } else if (c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7F)) {
      out.push_back(static_cast<char>(c));
      if (c == '\n' && indent > 0) out.append(static_cast<std::size_t>(indent), ' ');
    } else {
      out += "&#";
      out += std::to_string(c);
      out.push_back(';');
    }
  }
  return out;
}

const char* XMLItemKindName(TXMLItemKind kind) {
  // With no default label a compiler can warn when a new kind is not handled here; the return
  // after the switch covers values outside the enumeration.
  switch (kind) {
    case TXMLItemKind::Item: return "item";
    case TXMLItemKind::Tag: return "element";
    case TXMLItemKind::ProcessTag: return "pi";
    case TXMLItemKind::Text: return "text";
    case TXMLItemKind::Comment: return "comment";
    case TXMLItemKind::Script: return "script";
    case TXMLItemKind::CData: return "cdata";
    case TXMLItemKind::DOCTYPE: return "doctype";
    case TXMLItemKind::Extra: return "declaration";
  }
  return "item";
}

// --- lists and items --------------------------------------------------------

std::int32_t TXMLItemList::Add(std::unique_ptr<TXMLItem> item) {
  items_.push_back(std::move(item));
  return Count() - 1;
}

void TXMLItemList::Clear() {
  // Unlink whole subtrees into a work list first: freeing never recurses,
  // whatever the depth of the tree.
  std::vector<std::unique_ptr<TXMLItem>> work = std::move(items_);
  items_.clear();
  // Each item's children are moved out before the item is freed, so its destructor finds an empty
  // list. For a chain a > b > c, the list holds a, then b, then c, and never nests a destructor
  // call.
  while (!work.empty()) {
    std::unique_ptr<TXMLItem> item = std::move(work.back());
    work.pop_back();
    if (item == nullptr) continue;
    for (auto& child : item->Items.Raw()) work.push_back(std::move(child));
    item->Items.Raw().clear();
  }
}

// Without this call the vector's own destructor would free children inside children, one nested
// call per level of the tree.
TXMLItem::~TXMLItem() { Items.Clear(); }

// The source must lie outside this item's own subtree, because the present children are freed
// before copying begins.
void TXMLItem::AssignChildren(const TXMLItem& source) {
  if (&source == this) return;
  Items.Clear();
  // Deep copy with an explicit stack of (source, copy) pairs.
  std::vector<std::pair<const TXMLItem*, TXMLItem*>> work{{&source, this}};
  while (!work.empty()) {
    // The pair is copied out before the pop, since pop_back destroys the element. The stack
    // decides only which parent is filled next; siblings are still added in source order.
    auto [from, to] = work.back();
    work.pop_back();
    for (const auto& child : from->Items) {
      if (child == nullptr) continue;
      // Create gives a copy of the child's own class, so the kind test in AssignOwn passes and the
      // fields are taken over.
      std::unique_ptr<TXMLItem> copy = child->Create();
      copy->AssignOwn(*child);
      copy->BlankBefore = child->BlankBefore;
      copy->BlankAtEnd = child->BlankAtEnd;
      // The raw pointer stays valid after the move, as the list owns the item through a pointer
      // and may grow without moving the item itself.
      TXMLItem* raw = copy.get();
      to->Items.Add(std::move(copy));
      work.emplace_back(child.get(), raw);
    }
  }
}

// A source of another kind still gives its children and blank flags; the kind tests in AssignOwn
// then leave this item's name or text as it was.
void TXMLItem::Assign(const TXMLItem& source) {
  AssignChildren(source);
  AssignOwn(source);
  BlankBefore = source.BlankBefore;
  BlankAtEnd = source.BlankAtEnd;
}

void TXMLTag::Clear() {
  TXMLItem::Clear();
  Parameters.clear();
  parameterMap_.Clear();
  mapBuilt_ = false;
  Name.clear();
}

void TXMLTag::AssignOwn(const TXMLItem& source) {
  // The kind test must come before the unchecked cast. Elements and processing instructions accept
  // each other's name and parameters, as both are TXMLTag objects.
  if (!source.IsTag() || &source == this) return;
  const auto& tag = static_cast<const TXMLTag&>(source);
  Name = tag.Name;
  Parameters = tag.Parameters;
  // This only marks the map as outdated; it is built again when a lookup needs it.
  RebuildParameterMap();
}

void TXMLTextItem::AssignOwn(const TXMLItem& source) {
  if (source.Kind() == Kind()) Text = static_cast<const TXMLTextItem&>(source).Text;
}

void TXMLTag::BuildParameterMap() const {
  parameterMap_.Clear();
  // Later entries replace earlier ones, so names a, b, a map a to index 2, the same answer the
  // backward search in FindParameter gives.
  for (std::size_t i = 0; i < Parameters.size(); ++i) parameterMap_.Add(Parameters[i].Name, i, true);
  mapBuilt_ = true;
}

const TXMLParameter* TXMLTag::FindParameter(std::string_view name) const {
  // A tag of a few attributes (almost every tag of a drawing) is searched
  // in place, the last of equal names first: a trie per tag would cost
  // about a kilobyte per element and a comparison per byte of the name.
  if (Parameters.size() <= kLinearParameterSearch) {
    for (std::size_t i = Parameters.size(); i-- > 0;)
      if (Parameters[i].Name == name) return &Parameters[i];
    return nullptr;
  }
  // The map is mutable, so even a lookup through a const tag may write to it. Threads that share a
  // tag of more than eight parameters need a lock around that first lookup.
  if (!mapBuilt_) BuildParameterMap();
  std::uint64_t index = 0;
  // The range test turns an index from an outdated map into "not found" when Parameters has since
  // become shorter.
  if (!parameterMap_.Find(name, index) || index >= Parameters.size()) return nullptr;
  return &Parameters[index];
}

// The returned pointer refers into Parameters, so adding a parameter may invalidate it.
TXMLParameter* TXMLTag::FindParameter(std::string_view name) {
  return const_cast<TXMLParameter*>(static_cast<const TXMLTag*>(this)->FindParameter(name));
}

std::string TXMLTag::GetParameter(std::string_view name, std::string_view defaultValue) const {
  const TXMLParameter* p = FindParameter(name);
  // The default applies only when the name is absent; a parameter with an empty value returns the
  // empty string.
  return p != nullptr ? p->Value : std::string(defaultValue);
}

bool TXMLTag::AddParameter(std::string name, std::string value) {
  Parameters.emplace_back(std::move(name), std::move(value));
  // The name is read back from the vector because the argument has been moved from. A map not yet
  // built needs no entry, since building it takes in the whole vector.
  if (mapBuilt_) parameterMap_.Add(Parameters.back().Name, Parameters.size() - 1, true);
  return true;
}

// --- document and writer ----------------------------------------------------

TXML::TXML() : Root(std::make_unique<TXMLItem>()) { Entities(); }

namespace {

class Writer {
 public:
  Writer(const TXML& xml, Stream& stream, std::int32_t step) : xml_(xml), stream_(stream), step_(step) {}

  bool Run(TXMLItem& root) {
    // Two steps below zero, because Root prints nothing of its own and still takes one step. With
    // step 2 the value runs from -4 to -2 at Root, 0 at the top elements and 2 at their children.
    indent_ = -2 * step_;
    WriteItem(&root, xml_.IndentLines, 0);
    return !error_;
  }

 private:
  void Emit(const std::string& s) {
    // After one short write nothing more is sent, so the stream holds an unbroken beginning of the
    // document.
    if (error_ || s.empty()) return;
    if (stream_.Write(s.data(), s.size()) != s.size()) error_ = true;
  }
  void WriteLine(std::string s, bool doIndent) {
    if (xml_.IndentLines && doIndent) s.push_back('\n');
    Emit(s);
  }
  std::string Spaces(bool doIndent) const {
    if (xml_.IndentLines && doIndent && indent_ > 0) return std::string(static_cast<std::size_t>(indent_), ' ');
    return {};
  }
  static void AppendParameters(std::string& line, const TXMLTag& tag) {
    for (const auto& p : tag.Parameters) {
      line += ' ';
      line += p.Name;
      line += "=\"";
      // Escaping turns quotes inside the value into entities, so none can end the attribute early.
      // Indent 0 keeps spaces from being added after a line feed in the value.
      line += EscapeXMLText(p.Value, 0);
      line += '"';
    }
  }

  void WriteItem(TXMLItem* item, bool doIndent, int depth) {
    if (error_ || item == nullptr) return;
    // Writing recurses, unlike freeing, so this limit of 256 * 64 = 16384 levels bounds the call
    // stack. Both early returns come before indent_ changes, which keeps the steps balanced.
    if (depth > kXMLMaxDepth * 64) {  // a tree built by hand deeper than any read one
      error_ = true;
      return;
    }
    indent_ += step_;
    std::string line = Spaces(doIndent);
    switch (item->Kind()) {
      case TXMLItemKind::Text: {
        const auto& text = static_cast<TXMLTextItem*>(item)->Text;
        if (xml_.IndentText) {
          line += EscapeXMLText(text, indent_);
        } else {
          // Assigning instead of appending drops the leading spaces, which would otherwise become
          // part of the text.
          line = EscapeXMLText(text, 0);
        }
        WriteLine(std::move(line), doIndent);
        WriteChildren(item, doIndent, depth);
        break;
      }
      case TXMLItemKind::Comment:
        // The text goes out as stored, since XML recognises no entity references in a comment. The
        // other delimited kinds below are also copied unescaped.
        WriteLine(line + "<!--" + static_cast<TXMLTextItem*>(item)->Text + "-->", doIndent);
        WriteChildren(item, doIndent, depth);
        break;
      case TXMLItemKind::ProcessTag: {
        auto* tag = static_cast<TXMLTag*>(item);
        line += "<?" + tag->Name;
        AppendParameters(line, *tag);
        line += "?>";
        WriteLine(std::move(line), doIndent);
        // A processing instruction has no end tag, so children it may hold follow it, one step
        // further in.
        WriteChildren(item, doIndent, depth);
        break;
      }
      case TXMLItemKind::Script:
        WriteLine(line + "<%" + static_cast<TXMLTextItem*>(item)->Text + "%>", doIndent);
        WriteChildren(item, doIndent, depth);
        break;
      case TXMLItemKind::CData:
        WriteLine(line + "<![CDATA[" + static_cast<TXMLTextItem*>(item)->Text + "]]>", doIndent);
        WriteChildren(item, doIndent, depth);
        break;
      case TXMLItemKind::DOCTYPE:
        WriteLine(line + "<!DOCTYPE " + static_cast<TXMLTextItem*>(item)->Text + ">", doIndent);
        WriteChildren(item, doIndent, depth);
        break;
      case TXMLItemKind::Extra:
        WriteLine(line + "<!" + static_cast<TXMLTextItem*>(item)->Text + ">", doIndent);
        WriteChildren(item, doIndent, depth);
        break;
      case TXMLItemKind::Tag:
        WriteTag(static_cast<TXMLTag*>(item), std::move(line), doIndent, depth);
        break;
      case TXMLItemKind::Item:
        WriteChildren(item, doIndent, depth);
        break;
    }
    indent_ -= step_;
  }

  void WriteChildren(TXMLItem* item, bool doIndent, int depth) {
    for (const auto& child : item->Items) WriteItem(child.get(), doIndent, depth + 1);
  }

  void WriteTag(TXMLTag* tag, std::string line, bool doIndent, int depth) {
    const std::int32_t count = tag->Items.Count();
    // Writing may change the tree here: the flag is set from the child count. With AutoSelfClosing
    // off the tag's own flag decides, and a tag that has it set is written without its children.
    if (xml_.AutoSelfClosing) tag->SelfClosing = count == 0;
    line += "<" + tag->Name;
    AppendParameters(line, *tag);
    if (tag->SelfClosing) {
      WriteLine(line + " />", doIndent);
      return;
    }
    TXMLItem* first = tag->Items.GetItem(0);
    if (count == 1 && first->Kind() == TXMLItemKind::Text) {
      const auto& text = static_cast<TXMLTextItem*>(first)->Text;
      // A single text stays on the line of its tags, as in "<b>hi</b>", so no white space is added
      // to it. Only a text with line breaks under IndentText goes on to the block form.
      if (!xml_.IndentText || text.find_first_of("\r\n") == std::string::npos) {
        WriteLine(line + ">" + EscapeXMLText(text, 0) + "</" + tag->Name + ">", doIndent);
        return;
      }
    }
    // Reached only with AutoSelfClosing off, for an empty tag whose flag is not set.
    if (count == 0) {
      WriteLine(line + "></" + tag->Name + ">", doIndent);
      return;
    }
    line += ">";
    // A line feed after the start tag would be read back as the beginning of the text, so none is
    // written here.
    if (first != nullptr && first->Kind() == TXMLItemKind::Text && !xml_.IndentText) {
      Emit(line);
    } else {
      WriteLine(std::move(line), doIndent);
    }
    bool hasText = false;
    for (const auto& child : tag->Items) hasText = hasText || (child && child->Kind() == TXMLItemKind::Text);
    // Once a text child turns this off it stays off for the whole subtree, as each level combines
    // it with its own doIndent. An element p holding "a" and an element b with "c" comes out as
    // "<p>a<b>c</b></p>" on one line.
    const bool childIndent = doIndent && (!hasText || (xml_.IndentLines && xml_.IndentText));
    for (const auto& child : tag->Items) WriteItem(child.get(), childIndent, depth + 1);
    // The spaces follow the children's setting, because after inline children the end tag
    // continues their line. The line feed follows the tag's own setting, as it separates the tag
    // from its next sibling.
    WriteLine(Spaces(childIndent) + "</" + tag->Name + ">", doIndent);
  }

  const TXML& xml_;
  Stream& stream_;
  std::int32_t step_;
  std::int32_t indent_ = 0;
  bool error_ = false;
};

}  // namespace

bool TXML::Write(Stream& stream, std::int32_t indentSize) {
  stream.EmptyForRewrite();
  Writer writer(*this, stream, indentSize);
  // False also when the tree exceeds the writer's depth limit; what was sent before that remains
  // in the stream.
  return writer.Run(*Root);
}

std::string TXML::WriteToString(std::int32_t indentSize) {
  MemoryStream stream;
  Write(stream, indentSize);
  return stream.ToString();
}

// A JSON string of arbitrary bytes: well-formed UTF-8 passes, any other
// byte stands for the ISO 8859-1 character of its value.
static void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    std::size_t next = i;
    if (c >= 0x80 && gd::utf::DecodeOne(s, next, cp)) {
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      // The escape takes six characters and a terminating zero, which fits in eight, as c never
      // exceeds 0xFF.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
    // Only one byte is passed over, so decoding is tried again right after a malformed byte.
    ++i;
  }
  out.push_back('"');
}

std::string DumpXMLItems(const TXMLItem& item) {
  std::string out;
  const int depth = 0;
  // Iterative: one line per item in document order, with its depth.
  std::vector<std::pair<const TXMLItem*, int>> work;
  // The item passed in is not listed itself; its children have depth 0. They are pushed last to
  // first so that the first is popped first.
  for (auto it = item.Items.Raw().rbegin(); it != item.Items.Raw().rend(); ++it) work.emplace_back(it->get(), depth);
  while (!work.empty()) {
    auto [node, d] = work.back();
    work.pop_back();
    out += "{\"kind\":\"";
    out += XMLItemKindName(node->Kind());
    out += "\",\"depth\":" + std::to_string(d);
    if (node->IsTag()) {
      const auto& tag = static_cast<const TXMLTag&>(*node);
      out += ",\"name\":";
      AppendJSONString(out, tag.Name);
      // Name and value pairs in an array keep the order and any repeated names, which a JSON
      // object would not reliably do.
      out += ",\"attributes\":[";
      for (std::size_t i = 0; i < tag.Parameters.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('[');
        AppendJSONString(out, tag.Parameters[i].Name);
        out.push_back(',');
        AppendJSONString(out, tag.Parameters[i].Value);
        out.push_back(']');
      }
      out.push_back(']');
    } else if (node->IsTextCarrier()) {
      out += ",\"text\":";
      AppendJSONString(out, static_cast<const TXMLTextItem&>(*node).Text);
    }
    out += "}\n";
    // These children go on top of the waiting siblings, so a whole subtree is printed before the
    // next sibling, which gives document order.
    for (auto it = node->Items.Raw().rbegin(); it != node->Items.Raw().rend(); ++it) work.emplace_back(it->get(), d + 1);
  }
  return out;
}

}  // namespace gd::vector
