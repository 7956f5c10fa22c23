// The XML library: reader and writer rules as tables, trees compared with
// python's expat on generated documents, written XML checked by xmllint.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/Stream.h"
#include "tests/support/TestSupport.h"
#include "vector/NIMBOXML.h"

namespace gd::vector {
namespace {

// Bytes as lower-case hex, as python's bytes.hex() prints them.
std::string XMLTestHex(std::string_view s) {
  // The loop variable is unsigned so that 0xE9 prints as "e9"; a signed char would be widened to a
  // negative int and print as "ffffffe9", cut short by the buffer.
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// A compact picture of a tree: elements as name{attr=value,...}(children),
// text as "…", other items by a one-letter mark; non-printable bytes as \xNN.
void Bytes(std::string& out, std::string_view s) {
  // Bytes 0x20 to 0x7E pass through unchanged and the others become four characters, so 0xE9 gives
  // \xE9. Reading them as unsigned keeps bytes from 0x80 up out of the range below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Prints the children of the item, not the item itself, so calling it on Root gives the whole
// document. Siblings are parted by one space, and each element with children recurses for the part
// in parentheses.
std::string Shape(const TXMLItem& item) {
  std::string out;
  bool first = true;
  for (const auto& child : item.Items) {
    if (!first) out += ' ';
    first = false;
    switch (child->Kind()) {
      case TXMLItemKind::Tag:
      case TXMLItemKind::ProcessTag: {
        const auto& tag = static_cast<const TXMLTag&>(*child);
        if (child->Kind() == TXMLItemKind::ProcessTag) out += '?';
        Bytes(out, tag.Name);
        // Parameters are printed in stored order with duplicates kept, so a{x=1,x=2} shows that
        // the reader dropped neither.
        if (!tag.Parameters.empty()) {
          out += '{';
          for (std::size_t i = 0; i < tag.Parameters.size(); ++i) {
            if (i) out += ',';
            Bytes(out, tag.Parameters[i].Name);
            out += '=';
            Bytes(out, tag.Parameters[i].Value);
          }
          out += '}';
        }
        // Parentheses appear only when there are children, so <a></a>, <a/> and an element holding
        // nothing but blanks all print as a.
        if (child->Items.Count() > 0) out += "(" + Shape(*child) + ")";
        break;
      }
      default: {
        // The mark is looked up by the numeric value of the kind, so this table must follow the
        // order of TXMLItemKind. Plain text has an empty mark; C is a comment, S a <% %> block, K
        // a CDATA section, D a DOCTYPE and X another <! declaration. A new kind needs a new entry
        // here.
        static const char* marks[] = {"", "", "", "", "C", "S", "K", "D", "X"};
        // The cast relies on every kind other than the two tag kinds being a TXMLTextItem.
        const auto& text = static_cast<const TXMLTextItem&>(*child);
        out += marks[static_cast<int>(child->Kind())];
        out += '"';
        Bytes(out, text.Text);
        out += '"';
        break;
      }
    }
  }
  return out;
}

// The input is a C string and ends at its first zero byte, so UTF-16 documents cannot be rows of
// this table. Rows with ok false leave shape empty, as it is not compared.
struct ReadCase {
  const char* input;
  bool ok;
  const char* shape;  // expected Shape when ok
};

TEST(VectorXML, ReaderRules) {
  const ReadCase cases[] = {
      {"", true, ""},
      {" \n\t ", true, ""},
      {"<a>a  b\n c</a>", true, "a(\"a b c\")"},
      {"<a>  </a>", true, "a"},
      {"<a>&amp;&lt;&eacute;&#65;&#x42;</a>", true, "a(\"&<\\xE9AB\")"},
      {"<a>&unknown; x</a>", true, "a(\"&unknown; x\")"},
      {"<a>&#X41;</a>", false, ""},
      {"<a>& b</a>", false, ""},
      {"<a>&amp", false, ""},
      // References above 255 give UTF-8; beyond U+10FFFF and below 0 fail.
      {"<a>&#256;&#x263C;</a>", true, "a(\"\\xC4\\x80\\xE2\\x98\\xBC\")"},
      {"<a>&#x110000;</a>", false, ""},
      {"<a>&#99999999999999999999;</a>", false, ""},
      {"<a>&#-1;</a>", false, ""},
      // ISO 8859-1 unless declared UTF-8; attributes in UTF-8 keep their bytes.
      {"<a>\xE9</a>", true, "a(\"\\xC3\\xA9\")"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a b=\"\xC3\xA9\">\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>", true,
       "?xml{version=1.0,encoding=utf-8} a{b=\\xC3\\xA9}(\"\\xC3\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80\")"},
      // A broken sequence ends the text run; the breaking byte starts the next.
      {"<?xml encoding=\"UTF-8\"?><a>x\xC3y</a>", true, "?xml{encoding=UTF-8} a(\"x\" \"y\")"},
      {"\xEF\xBB\xBF<a/>", true, "\"\\xC3\\xAF\\xC2\\xBB\\xC2\\xBF\" a"},
      {"<a b='  1 ' c=\"<>\"/>", true, "a{b=1 ,c=<>}"},
      {"<a b/>", false, ""},
      {"<a b=1/>", false, ""},
      {"<a x=\"1\" x=\"2\"/>", true, "a{x=1,x=2}"},
      {"<a></b>", false, ""},
      {"</a>", false, ""},
      {"<a></a  >", true, "a"},
      {"<a><b/></a>", true, "a(b)"},
      {"<a>", false, ""},
      {"<!DOCTYPE  svg PUBLIC \"x\"><!ELEMENT y><a/>", true, "D\"svg PUBLIC \"x\"\" X\"ELEMENT y\" a"},
      {"<a><!-- a -- b ]] --><![CDATA[ x ]] ]]><% s %></a>", true, "a(C\" a -- b ]] \" K\" x ]] \" S\" s \")"},
      {"<!-x-->", false, ""},
      {"<![CDAT x]]>", false, ""},
      {"<?pi a=\"1\"", false, ""},
      {"<!-- open", false, ""},
      {"top <a/> text <b/>", true, "\"top\" a \"text\" b"},
      {"<a>x > y</a>", true, "a(\"x > y\")"},
  };
  // Each row gets its own TXML, so nothing read from one document can carry over to the next.
  for (const auto& c : cases) {
    TXML xml;
    const bool ok = xml.Parse(std::string_view(c.input));
    EXPECT_EQ(ok, c.ok) << c.input;
    if (ok) {
      EXPECT_EQ(Shape(*xml.Root), c.shape) << c.input;
    } else {
      // A failed parse must leave no partial tree: in "<a></b>" the element a has been opened
      // before the error is met, yet Root ends up empty.
      EXPECT_EQ(xml.Root->Items.Count(), 0) << c.input;
    }
  }
}

// Documents from elsewhere (TXMLEncoding::Standard) as XML 1.0 section
// 4.3.3 and appendix F read them, against python's expat; the default
// reader keeps the movie files' dialect (ISO 8859-1 unless declared).
TEST(VectorXML, StandardEncodingAgreesWithExpat) {
  using namespace std::string_literals;
  // Works on UTF-16 code units, so a character beyond U+FFFF is already a surrogate pair: U+1F600
  // is D83D DE00 and comes out little-endian as 3D D8 00 DE. With mark false the document has no
  // byte order mark, and the reader must tell the encoding from the first bytes.
  auto utf16 = [](std::u16string_view text, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF"s : "\xFF\xFE"s) : ""s;
    for (char16_t u : text) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  // shape is the tree under TXMLEncoding::Standard and latin1Shape the tree from the default
  // reader; an empty latin1Shape skips the second check. The same bytes C3 A9 in text give one
  // character in the first and two in the second.
  const struct {
    std::string input, shape, latin1Shape;
    bool expat = true;  // expat reads it too (it refuses ill-formed UTF-8)
  } cases[] = {
      {"<a b=\"\xC3\xA9\">caf\xC3\xA9</a>", "a{b=\\xC3\\xA9}(\"caf\\xC3\\xA9\")",
       "a{b=\\xC3\\xA9}(\"caf\\xC3\\x83\\xC2\\xA9\")"},
      {"<?xml version=\"1.0\"?><a>\xE2\x82\xAC</a>", "?xml{version=1.0} a(\"\\xE2\\x82\\xAC\")",
       "?xml{version=1.0} a(\"\\xC3\\xA2\\xC2\\x82\\xC2\\xAC\")"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
       "?xml{version=1.0,encoding=ISO-8859-1} a(\"\\xC3\\xA9\")", ""},
      {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "a(\"\\xC3\\xA9\")", "\"\\xC3\\xAF\\xC2\\xBB\\xC2\\xBF\" a(\"\\xC3\\x83\\xC2\\xA9\")"},
      {utf16(u"<a b=\"\u00E9\">\u20AC\U0001F600</a>", false, true),
       "a{b=\\xC3\\xA9}(\"\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80\")", ""},
      {utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9</a>", true, true),
       "?xml{version=1.0,encoding=UTF-16} a(\"\\xC3\\xA9\")", ""},
      {utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9</a>", false, false),
       "?xml{version=1.0,encoding=UTF-16} a(\"\\xC3\\xA9\")", ""},
      // Not UTF-8 and no encoding named: forgiven as ISO 8859-1.
      {"<a>caf\xE9</a>", "a(\"caf\\xC3\\xA9\")", "a(\"caf\\xC3\\xA9\")", false},
  };
  test::TempDir dir;
  int index = 0;
  for (const auto& c : cases) {
    TXML xml;
    // The encoding rule has to be chosen before Parse, which applies it while reading.
    xml.Encoding = TXMLEncoding::Standard;
    ASSERT_TRUE(xml.Parse(c.input)) << c.shape;
    EXPECT_EQ(Shape(*xml.Root), c.shape);
    if (!c.latin1Shape.empty()) {
      TXML latin1;
      ASSERT_TRUE(latin1.Parse(c.input));
      EXPECT_EQ(Shape(*latin1.Root), c.latin1Shape);
    }
    if (!c.expat) continue;
    // Expat's text and attributes of the one element, in the same notation.
    const auto file = dir / ("doc" + std::to_string(index++) + ".xml");
    test::WriteText(file, c.input);
    // The script prints in the notation of Shape, but knows only start tags and character data.
    // Each character data call prints its own ("...") and end tags print nothing, so a document
    // added here should hold one element with a single run of text.
    auto run = test::RunProgram(
        {test::kPython, "-c",
         "import sys, xml.parsers.expat\n"
         "out = []\n"
         "def show(s): return ''.join(chr(b) if 32 <= b < 127 else '\\\\x%02X' % b for b in s.encode())\n"
         "p = xml.parsers.expat.ParserCreate()\n"
         "p.StartElementHandler = lambda n, a: out.append(n + ('{' + ','.join(k + '=' + show(v) for k, v in "
         "a.items()) + '}' if a else ''))\n"
         "p.CharacterDataHandler = lambda d: out.append('(\"' + show(d) + '\")')\n"
         "p.Parse(open(sys.argv[1], 'rb').read(), True)\n"
         "print(''.join(out))\n",
         file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string ours = Shape(*xml.Root);
    // Expat reports the XML declaration to neither handler, so ours is cut off up to the first
    // space. That works because the declaration's parameters are joined by commas and hold no
    // space.
    if (ours[0] == '?') ours = ours.substr(ours.find(' ') + 1);
    // The added line break matches the one python's print writes.
    EXPECT_EQ(ours + "\n", run.out) << c.shape;
  }
}

// Every encoding a document may declare is read as expat reads it, or the
// document is refused, naming the encoding or the byte that does not
// belong to it (XML 1.0 section 4.3.3: an encoding the reader cannot read
// and bytes the encoding does not have are fatal errors). The default
// reader keeps the movie files' dialect and refuses none of them.
TEST(VectorXML, DeclaredEncodingsReadLikeExpatOrRefused) {
  using namespace std::string_literals;
  // Both ends of the range are included. The counter is an int because a byte-sized one could not
  // pass 0xFF and the loop would not end.
  auto bytesFrom = [](int first, int last, std::string_view skip = {}) {
    std::string out;
    for (int b = first; b <= last; ++b)
      if (skip.find(static_cast<char>(b)) == std::string_view::npos) out += static_cast<char>(b);
    return out;
  };
  // The body goes into both the attribute and the text, so both paths of the reader meet the same
  // bytes. The first copy starts at offset 39 plus the length of the encoding name, which gives
  // the offsets expected below: for UTF-8 it starts at 44, so the last byte of "caf\xE9" is at 47.
  auto doc = [](std::string_view encoding, std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?><a b=\"" + std::string(body) + "\">" +
           std::string(body) + "</a>";
  };
  // These five bytes have no character in windows-1252. They are left out of the documents to be
  // read, and 0x81 returns among the refused ones.
  const std::string undefined1252 = "\x81\x8D\x8F\x90\x9D";
  // Read: our attribute and text against expat's.
  const std::vector<std::string> read = {
      doc("windows-1252", bytesFrom(0x80, 0xFF, undefined1252)),
      doc("CP1252", "\x80\x93\x94"),
      doc("KOI8-R", bytesFrom(0x80, 0xFF)),
      doc("ISO-8859-15", bytesFrom(0xA0, 0xFF)),
      doc("latin1", bytesFrom(0xA0, 0xFF)),
      doc("iso_8859-1", "caf\xE9"),
      doc("US-ASCII", "cafe"),
      doc("utf-8", "caf\xC3\xA9"),
  };
  // Refused: the reason, and expat refuses too.
  const struct {
    // The failure text is compared whole, including the offset, which counts from zero at the
    // start of the document. A byte order mark counts too: after EF BB BF and "<a>caf" the bad
    // byte is at 9.
    std::string input, failure;
    bool movieDialectReads = true;  // the default reader reads it (its own way)
  } refused[] = {
      {doc("x-no-such-encoding", "a"), "encoding \"x-no-such-encoding\" is not supported"},
      {doc("Shift_JIS", "a"), "encoding \"Shift_JIS\" is not supported"},
      {doc("", "a"), "encoding \"\" is not supported"},
      {"\xEF\xBB\xBF" + doc("x-no-such-encoding", "a"), "encoding \"x-no-such-encoding\" is not supported"},
      {"\xFF\xFE<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0\"\0x\0\"\0?\0>\0<\0a\0/\0>\0"s,
       "encoding \"x\" is not supported"},
      // (the default reader ends the attribute value at the broken sequence)
      {doc("UTF-8", "caf\xE9 ok"), "byte 0xE9 at offset 47 is not UTF-8", false},
      {doc("UTF-8", "a\xC0\xAF"), "byte 0xC0 at offset 45 is not UTF-8"},        // overlong
      {doc("UTF-8", "a\xED\xA0\x80"), "byte 0xED at offset 45 is not UTF-8"},    // surrogate
      {doc("UTF-8", "a\xF4\x90\x80\x80"), "byte 0xF4 at offset 45 is not UTF-8"},  // beyond U+10FFFF
      {"\xEF\xBB\xBF<a>caf\xE9</a>", "byte 0xE9 at offset 9 is not UTF-8"},
      {doc("windows-1252", "a\x81"), "byte 0x81 at offset 52 is not a windows-1252 character"},
      {doc("US-ASCII", "caf\xE9"), "byte 0xE9 at offset 50 is not a US-ASCII character"},
      {doc("UTF-16", "cafe"), "encoding \"UTF-16\" is declared but the document is not in UTF-16"},
  };
  test::TempDir dir;
  std::vector<std::string> files;
  // The number in the name is the size of the list before the new path is added, so names run from
  // doc0.xml without gaps.
  auto write = [&](const std::string& input) {
    files.push_back((dir / ("doc" + std::to_string(files.size()) + ".xml")).string());
    test::WriteText(files.back(), input);
  };
  // The documents to be read come first and the refused ones after them; the two loops below take
  // expat's answers in this same order.
  for (const auto& input : read) write(input);
  for (const auto& c : refused) write(c.input);
  // One python process handles all the files and prints one line for each: the attribute and the
  // text as hex of their UTF-8, or "refused" on any exception. Text is collected across calls,
  // since expat may deliver it in pieces, and each file gets a fresh parser.
  std::vector<std::string> argv = {test::kPython, "-c",
                                   "import sys, xml.parsers.expat\n"
                                   "def show(s): return s.encode().hex()\n"
                                   "for f in sys.argv[1:]:\n"
                                   "  out = {'a': '', 't': ''}\n"
                                   "  p = xml.parsers.expat.ParserCreate()\n"
                                   "  p.StartElementHandler = lambda n, a: out.update(a=a.get('b', ''))\n"
                                   "  def text(d): out['t'] += d\n"
                                   "  p.CharacterDataHandler = text\n"
                                   "  try:\n"
                                   "    p.Parse(open(f, 'rb').read(), True)\n"
                                   "    print(show(out['a']), show(out['t']))\n"
                                   "  except Exception:\n"
                                   "    print('refused')\n"};
  argv.insert(argv.end(), files.begin(), files.end());
  const auto run = test::RunProgram(argv);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream expat(run.out);
  for (const auto& input : read) {
    std::string line;
    std::getline(expat, line);
    TXML xml;
    xml.Encoding = TXMLEncoding::Standard;
    ASSERT_TRUE(xml.Parse(input)) << xml.Failure << ": " << input;
    // Item 0 is the XML declaration, which doc writes into every document, so the element a is
    // item 1.
    const auto* a = static_cast<const TXMLTag*>(xml.Root->Items.GetItem(1));
    ASSERT_NE(a, nullptr);
    const auto* text = a->Items.GetItem(0);
    ASSERT_NE(text, nullptr);
    // Hex keeps the comparison free of the output encoding of python; the single space matches
    // what print puts between its two values.
    EXPECT_EQ(XMLTestHex(a->GetParameter("b")) + " " + XMLTestHex(static_cast<const TXMLTextItem&>(*text).Text), line)
        << input;
  }
  // Goes on reading the same stream where the previous loop stopped, so that loop must have taken
  // exactly one line for each document in read.
  for (const auto& c : refused) {
    std::string line;
    std::getline(expat, line);
    TXML xml;
    xml.Encoding = TXMLEncoding::Standard;
    EXPECT_FALSE(xml.Parse(c.input)) << c.failure;
    EXPECT_EQ(xml.Failure, c.failure);
    // Even when the bad byte comes after the start tag, nothing of the tree may remain.
    EXPECT_EQ(xml.Root->Items.Count(), 0);
    EXPECT_EQ(line, "refused") << c.failure;
    if (c.input.find('\0') != std::string::npos) continue;  // UTF-16 is no movie file
    TXML movieDialect;
    EXPECT_EQ(movieDialect.Parse(c.input), c.movieDialectReads) << c.failure;
  }
}

// Every byte from 0x80 of each single-byte code page, by its own name and
// by aliases, in an attribute and in text: read as python's expat reads it
// (expat takes these pages from python's codecs), or refused where expat
// refuses (a byte the page leaves undefined), with the page's name.
TEST(VectorXML, CodePagesReadEveryByteLikeExpat) {
  // There are 42 names, each tried with the 128 bytes from 0x80 to 0xFF, which makes 5376
  // documents. The script splits its input lines at blanks, so a name must not contain one.
  const std::vector<std::string> names = {
      "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
      "windows-1256", "windows-1257", "windows-1258", "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",
      "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-9",   "ISO-8859-10",
      "ISO-8859-11",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",
      "KOI8-U",       "macintosh",    "IBM437",       "IBM850",
      // aliases
      "CP1251", "Latin2", "l10", "iso-ir-144", "greek", "Hebrew", "ASMO-708", "ISO_8859-14", "latin9",
      "iso8859-16", "csPC8CodePage437", "cp850", "cp437", "csISOLatin5",
  };
  // The script builds the same document from the name and the byte; a change here has to be made
  // there as well, or the two sides read different input.
  auto doc = [](const std::string& name, int b) {
    const std::string c(1, static_cast<char>(b));
    return "<?xml version=\"1.0\" encoding=\"" + name + "\"?><a b=\"" + c + "\">" + c + "</a>";
  };
  // One line for each document, such as "windows-1250 128", is sent to the script's standard
  // input, so that a single process answers for all of them.
  std::string input;
  for (const auto& name : names)
    for (int b = 0x80; b <= 0xFF; ++b) input += name + " " + std::to_string(b) + "\n";
  const auto run = test::RunProgram({test::kPython, "-c",
                                     "import sys, xml.parsers.expat\n"
                                     "for line in sys.stdin:\n"
                                     "  name, b = line.split()\n"
                                     "  c = bytes([int(b)])\n"
                                     "  doc = b'<?xml version=\"1.0\" encoding=\"' + name.encode() + b'\"?><a b=\"' + c + "
                                     "b'\">' + c + b'</a>'\n"
                                     "  out = {'a': '', 't': ''}\n"
                                     "  p = xml.parsers.expat.ParserCreate()\n"
                                     "  p.StartElementHandler = lambda n, a: out.update(a=a.get('b', ''))\n"
                                     "  def text(d): out['t'] += d\n"
                                     "  p.CharacterDataHandler = text\n"
                                     "  try:\n"
                                     "    p.Parse(doc, True)\n"
                                     "    print(out['a'].encode().hex(), out['t'].encode().hex())\n"
                                     "  except Exception:\n"
                                     "    print('refused')\n"},
                                    {}, input);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream expat(run.out);
  int read = 0, refused = 0;
  // The loops must nest as they did when the input was built, since the answers carry neither name
  // nor byte.
  for (const auto& name : names)
    for (int b = 0x80; b <= 0xFF; ++b) {
      std::string line;
      ASSERT_TRUE(std::getline(expat, line));
      const std::string input = doc(name, b);
      TXML xml;
      xml.Encoding = TXMLEncoding::Standard;
      if (line == "refused") {
        ++refused;
        EXPECT_FALSE(xml.Parse(input)) << name << " " << b;
        // Only the wording is checked here, as an alias is reported under the name of its page;
        // the exact message is checked once at the end.
        EXPECT_NE(xml.Failure.find(" is not a "), std::string::npos) << xml.Failure;
        continue;
      }
      ++read;
      ASSERT_TRUE(xml.Parse(input)) << name << " " << b << ": " << xml.Failure;
      const auto* a = static_cast<const TXMLTag*>(xml.Root->Items.GetItem(1));
      ASSERT_NE(a, nullptr);
      const TXMLItem* text = a->Items.GetItem(0);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(XMLTestHex(a->GetParameter("b")) + " " + XMLTestHex(static_cast<const TXMLTextItem&>(*text).Text), line)
          << name << " " << b;
    }
  // These floors make sure that both branches were really exercised, so a python that refused
  // nearly everything, or nothing, would be noticed.
  EXPECT_GT(read, 3000);
  EXPECT_GT(refused, 100);
  // The message names the page.
  TXML xml;
  xml.Encoding = TXMLEncoding::Standard;
  // The declared name is the alias cp1253 while the message gives windows-1253. The alias has six
  // characters, so the byte stands at 39 + 6 = 45.
  EXPECT_FALSE(xml.Parse(doc("cp1253", 0xAA)));
  EXPECT_EQ(xml.Failure, "byte 0xAA at offset 45 is not a windows-1253 character");
}

TEST(VectorXML, NestingBeyondTheLimitFailsWithoutRecursingDeep) {
  // The limit itself still parses and one level more fails. The last depth makes a document of 1.4
  // million bytes, whose nesting could exhaust the stack if the reader followed it all the way
  // down.
  for (int depth : {kXMLMaxDepth, kXMLMaxDepth + 1, 200000}) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<a>";
    for (int i = 0; i < depth; ++i) doc += "</a>";
    TXML xml;
    EXPECT_EQ(xml.Parse(doc), depth <= kXMLMaxDepth) << depth;
  }
  // Unclosed deep self-closing-free input also ends cleanly.
  TXML xml;
  // A run of 1048576 opening brackets with no name after any of them.
  EXPECT_FALSE(xml.Parse(std::string(1 << 20, '<')));
}

TEST(VectorXML, WriterForms) {
  TXML xml;
  ASSERT_TRUE(xml.Parse(std::string_view(
      "<?xml version=\"1.0\"?><r><e></e><t a=\"&quot;'\">x&#133;&#1;&#160;&euro;</t><m>a<b/>c</m><n><o/></n></r>")));
  // With the default settings an element without children is written as <e />, even if it was read
  // with an end tag. An element whose children are all elements, such as n, is spread over lines,
  // while m stays on one line because breaks would add white space to its text. Characters with a
  // known entity name are written by name, the others by number.
  EXPECT_EQ(xml.WriteToString(2),
            "<?xml version=\"1.0\"?>\n"
            "<r>\n"
            "  <e />\n"
            "  <t a=\"&quot;&apos;\">x&#133;&#1;&nbsp;&euro;</t>\n"
            "  <m>a<b />c</m>\n"
            "  <n>\n"
            "    <o />\n"
            "  </n>\n"
            "</r>\n");
  // Without automatic self-closing an element keeps the flag the last write
  // gave it (b) or its end tag (e); the flag on an element with children
  // drops them (n).
  xml.AutoSelfClosing = false;
  // Turning indentation off also removes the line breaks, including the last one.
  xml.IndentLines = false;
  auto* r = static_cast<TXMLTag*>(xml.Root->Items.GetItem(1));
  // The children of r are e, t, m and n, numbered from 0, so these two lines set the flag on e and
  // on n. The child o is absent from the output below although it is still in the tree.
  static_cast<TXMLTag*>(r->Items.GetItem(0))->SelfClosing = false;
  static_cast<TXMLTag*>(r->Items.GetItem(3))->SelfClosing = true;
  EXPECT_EQ(xml.WriteToString(0), "<?xml version=\"1.0\"?><r><e></e><t a=\"&quot;&apos;\">x&#133;&#1;&nbsp;&euro;</t>"
                                  "<m>a<b />c</m><n /></r>");
}

TEST(VectorXML, EveryByteSurvivesWriteThenRead) {
  // Collects the 223 bytes from 0x21 to 0xFF. Blanks and control characters are left out because
  // the reader folds white space, so they would not come back unchanged.
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b > 0x20 && b != '\r') all.push_back(static_cast<char>(b));
  TXML xml;
  auto* tag = xml.Root->AddNew<TXMLTag>("a");
  tag->AddParameter("v", all);
  tag->AddNew<TXMLText>(all);
  const std::string written = xml.WriteToString(2);
  // Bytes from 0x80 up must be written as references, which makes the result independent of the
  // encoding it is read in. The unsigned loop variable matters: as a signed char such a byte would
  // be negative and pass the check.
  for (unsigned char c : written) ASSERT_LT(c, 0x80);
  TXML back;
  ASSERT_TRUE(back.Parse(written));
  auto* t = static_cast<TXMLTag*>(back.Root->Items.GetItem(0));
  // A reference up to 255 gives back the single byte, so &#233; returns as E9, whereas a raw E9 in
  // text would be read as C3 A9.
  EXPECT_EQ(t->GetParameter("v"), all);
  EXPECT_EQ(static_cast<TXMLTextItem*>(t->Items.GetItem(0))->Text, all);
  // Writing the tree that was read back must give the same text, so write and read settle after
  // one round.
  EXPECT_EQ(back.WriteToString(2), written);
}

TEST(VectorXML, TreeOperations) {
  TXML xml;
  ASSERT_TRUE(xml.Parse(std::string_view("<a k=\"1\"><b>t<?p x=\"y\"?></b><!--c--></a>")));
  auto* a = static_cast<TXMLTag*>(xml.Root->Items.GetItem(0));
  // An index outside the list gives a null pointer at both ends instead of failing, and callers
  // may rely on that.
  EXPECT_EQ(a->Items.GetItem(-1), nullptr);
  EXPECT_EQ(a->Items.GetItem(a->Items.Count()), nullptr);
  TXMLTag copy;
  // Assign copies the whole subtree. The copy is changed further down, and the last look at the
  // shape of xml shows that the source shares nothing with it.
  copy.Assign(*a);
  EXPECT_EQ(Shape(*xml.Root), "a{k=1}(b(\"t\" ?p{x=y}) C\"c\")");
  TXMLItem holder;
  // Create gives a new item of the same kind as the one it is called on, which is what makes the
  // cast to TXMLTag on the next line valid.
  holder.Add(copy.Create());
  static_cast<TXMLTag*>(holder.Items.GetItem(0))->Assign(copy);
  EXPECT_EQ(Shape(holder), Shape(*xml.Root));
  static_cast<TXMLTag*>(copy.Items.GetItem(0))->Name = "changed";
  // Adding a name that exists already appends a second parameter and does not replace the first;
  // lookup then finds the later one.
  copy.AddParameter("k", "2");
  EXPECT_EQ(copy.GetParameter("k"), "2");
  EXPECT_EQ(copy.Parameters.size(), 2u);
  EXPECT_EQ(copy.FindParameter("k"), &copy.Parameters[1]);
  // Lookups agree below and above the eight attributes searched in place:
  // the last of equal names, also after AddParameter and a direct edit.
  for (int count : {3, 8, 9, 20}) {
    TXMLTag t("t");
    // The names repeat after count - 1 steps, so only the last parameter wraps round to n0. With
    // count 3 the list is n0=0, n1=1, n0=2, so n0 must give 2 and n1 must give 1.
    for (int i = 0; i < count; ++i) t.AddParameter("n" + std::to_string(i % (count - 1)), std::to_string(i));
    EXPECT_EQ(t.GetParameter("n0"), std::to_string(count - 1)) << count;
    EXPECT_EQ(t.GetParameter("n1"), "1") << count;
    // A name that is only the beginning of a stored one, or a longer form of it, must not match.
    EXPECT_EQ(t.FindParameter("n"), nullptr) << count;
    EXPECT_EQ(t.FindParameter("n00"), nullptr) << count;
    // With count 8 this is the ninth parameter, so the same tag goes from one way of searching to
    // the other between two lookups.
    t.AddParameter("n1", "late");
    EXPECT_EQ(t.GetParameter("n1"), "late") << count;
    t.Parameters.back().Name = "m";
    // Editing a name directly leaves the lookup map unaware of it, so the map has to be rebuilt
    // before the next search. With the late n1 renamed to m, the earlier n1 with value 1 is found
    // again.
    t.RebuildParameterMap();
    EXPECT_EQ(t.GetParameter("n1"), "1") << count;
    EXPECT_EQ(t.GetParameter("m"), "late") << count;
  }
  EXPECT_EQ(a->GetParameter("k"), "1");
  EXPECT_EQ(a->GetParameter("none", "dflt"), "dflt");
  EXPECT_EQ(a->FindParameter("none"), nullptr);
  EXPECT_EQ(Shape(*xml.Root), "a{k=1}(b(\"t\" ?p{x=y}) C\"c\")");
  // Writing into a memory stream replaces what it held.
  MemoryStream stream;
  // 39 is the length of the text without its closing zero. If Write merely went on from the
  // current position, the garbage would stand in front of the document.
  stream.Write("garbage-garbage-garbage-garbage-garbage", 39);
  xml.IndentLines = false;
  ASSERT_TRUE(xml.Write(stream, 0));
  EXPECT_EQ(stream.ToString(), "<a k=\"1\"><b>t<?p x=\"y\"?></b><!--c--></a>");
  // A stream that refuses writes makes Write fail.
  struct Full : Stream {
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
    void SetSize(std::int64_t) override {}
  } full;
  EXPECT_FALSE(xml.Write(full, 2));
}

// Generated documents read by python's expat and by ours, compared after
// our folding (white space runs to one space, trimmed text, leading blanks
// of attribute values dropped). Written XML must satisfy xmllint.
TEST(VectorXML, MatchesExpatOnGeneratedDocuments) {
  test::TempDir dir;
  const auto script = test::SourceDir() / "tests/data/vector/xml_expat_oracle.py";
  // The script puts doc0.xml to doc119.xml into the directory. The loop adds an .ours file with
  // our tree and a .written file with our output beside each, and the compare step afterwards
  // judges all the .ours files in one run.
  auto gen = test::RunProgram({test::kPython, script.string(), "generate", dir.Path().string(), "120"});
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  for (int i = 0; i < 120; ++i) {
    const auto doc = dir / ("doc" + std::to_string(i) + ".xml");
    TXML xml;
    ASSERT_TRUE(xml.Parse(test::ReadText(doc))) << doc;
    test::WriteText(dir / ("doc" + std::to_string(i) + ".ours"), DumpXMLItems(*xml.Root));
    const std::string written = xml.WriteToString(2);
    test::WriteText(dir / ("doc" + std::to_string(i) + ".written"), written);
    TXML again;
    ASSERT_TRUE(again.Parse(written));
    // The second text is compared with the first one and not with the source, whose white space
    // and entity forms may have been changed by the first reading.
    EXPECT_EQ(again.WriteToString(2), written) << doc;
  }
  auto cmp = test::RunProgram({test::kPython, script.string(), "compare", dir.Path().string(), "120"});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
  // The tool is optional, so its part is left out where it is not installed. Every seventh
  // document is checked, from 0 to 119, which makes 18 processes instead of 120.
  if (test::HaveProgram("xmllint")) {
    for (int i = 0; i < 120; i += 7) {
      auto lint = test::RunProgram({"xmllint", "--noout", (dir / ("doc" + std::to_string(i) + ".written")).string()});
      EXPECT_EQ(lint.exitCode, 0) << i << lint.err;
    }
  }
}

}  // namespace
}  // namespace gd::vector
