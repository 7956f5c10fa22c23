/*
 * Tests the two readings of the editor's command line. ParseCommandLine stores what it understands
 * in global variables and passes over the rest, while CheckCommandLine returns a help flag and a
 * fault message for the same kind of words. The parsing tests go through Parse, which resets the
 * globals first, so each call starts from the defaults and no result leaks into the next.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "project/CommandLineOptions.h"

namespace {

using namespace gd;

// Puts a program name in front, as in argv, so the words given by a test begin at index 1.
void Parse(std::vector<std::string> args) {
  ResetCommandLine();
  args.insert(args.begin(), "glimmerdock");
  ParseCommandLine(args);
}

TEST(AppCommandLine, DefaultsWithoutSwitches) {
  // A plain word and bare prefixes name no switch, so every value checked here keeps its default:
  // -1 for the codec and the preview sizes, 0 for the project and the object index.
  Parse({"project.vlq", "-", "--", "/"});
  EXPECT_FALSE(CommandLineFullscreen);
  EXPECT_FALSE(CommandLineMultiWindow);
  EXPECT_EQ(CommandLineOpenProject, 0);
  EXPECT_EQ(CommandLineExportVideoCodec, -1);
  EXPECT_EQ(CommandLinePreviewWidth, -1);
  EXPECT_EQ(CommandLinePreviewHeight, -1);
  EXPECT_EQ(CommandLineObjectIndex, 0);
}

TEST(AppCommandLine, PrefixesAndCaseAreEquivalent) {
  // Switch names match in any case after "-", "--" or "/", but their values keep their case and
  // spaces.
  Parse({"-FullScreen", "/MULTIWINDOW", "--openproject", "My File.vlq", "--exportVideo", "out.avi"});
  EXPECT_TRUE(CommandLineFullscreen);
  EXPECT_TRUE(CommandLineMultiWindow);
  EXPECT_EQ(CommandLineOpenProject, kLongTrue);
  EXPECT_EQ(CommandLineOpenProjectFileName, "My File.vlq");
  EXPECT_EQ(CommandLineExportVideo, kLongTrue);
  EXPECT_EQ(CommandLineExportVideoFileName, "out.avi");
}

TEST(AppCommandLine, MissingArgumentChangesNothing) {
  Parse({"-openproject"});
  EXPECT_EQ(CommandLineOpenProject, 0);
  EXPECT_EQ(CommandLineOpenProjectFileName, "");
}

TEST(AppCommandLine, Numbers) {
  // Text that is no number leaves the default of -1 in place.
  Parse({"-previewwidth", "wide"});
  EXPECT_EQ(CommandLinePreviewWidth, -1);
  // The last of two equal switches wins, "-12" is taken as a value despite its dash, and
  // 99999999999 does not fit in 32 bits, so the object index stays 0.
  Parse({"-previewwidth", "800", "-previewwidth", "640", "-previewheight", "-12", "-objectindex",
         "99999999999"});
  EXPECT_EQ(CommandLinePreviewWidth, 640);
  EXPECT_EQ(CommandLinePreviewHeight, -12);
  EXPECT_EQ(CommandLineObjectIndex, 0);
}

TEST(AppCommandLine, Codecs) {
  const std::pair<const char*, int> cases[] = {{"rgb2", 0}, {"I420", 1}, {"mjpeg", 2}, {"MJPG", 2},
                                               {"x264_420", 3}, {"X264_444", 4}, {"h265", -1}};
  for (const auto& [name, code] : cases) {
    // Each pass resets the codec to -1, so the unknown "h265" cannot inherit the 4 of the row
    // before it.
    Parse({"-exportvideocodec", name});
    EXPECT_EQ(CommandLineExportVideoCodec, code) << name;
  }
}

TEST(AppCommandLine, ChromiumLayers) {
  // Layers run from 0 to 3, so 7 has no place to go and no URL may change.
  Parse({"-chromiumlayer", "7", "http://a/", "-fullscreen"});
  for (const auto& url : ChromiumLayerURLs) EXPECT_EQ(url, "");
  EXPECT_TRUE(CommandLineFullscreen);  // both arguments consumed, parsing goes on

  Parse({"-chromiumlayer", "2", "http://b/", "-chromiumlayer", "x", "http://c/"});
  EXPECT_EQ(ChromiumLayerURLs[2], "http://b/");
  // A layer "x" read as 0 would have put its URL here.
  EXPECT_EQ(ChromiumLayerURLs[0], "");

  Parse({"-chromiumlayer", "1"});  // one argument short: ignored
  EXPECT_EQ(ChromiumLayerURLs[1], "");
}

}  // namespace

namespace {

using namespace gd;

// What the main program refuses before the editor starts: every word must
// be a switch of the editor with the value it can take; help wins over a
// fault before it.
TEST(AppCommandLine, CheckRefusesWhatParsingWouldIgnore) {
  // A leading "-" or "/" makes a word an option, so a path from the root is an unknown option
  // while "project.vlq" is an unexpected argument. The numeric rows include values just past a
  // limit: 0 for a width that starts at 1, and 2147483648 for an index of 32 bits.
  const struct {
    std::vector<std::string> args;
    bool help;
    std::string fault;  // expected in the message; empty: sound
  } cases[] = {
      {{}, false, ""},
      {{"--FullScreen", "/multiwindow", "-openproject", "a.vlq", "--exportvideo", "o.avi", "--exportvideocodec",
        "MJPG", "--previewwidth", "+640", "--previewheight", "360", "--objectindex", "-7", "/chromiumlayer", "3",
        "http://a/"},
       false, ""},
      {{"--help"}, true, ""},
      {{"/?"}, true, ""},
      {{"--bogus", "-H"}, true, ""},
      {{"--bogus"}, false, "unknown option: '--bogus'"},
      {{"project.vlq"}, false, "unexpected argument 'project.vlq' (a project opens with --openproject FILE)"},
      {{"/home/me/project.vlq"}, false, "unknown option: '/home/me/project.vlq'"},
      {{"-"}, false, "unknown option: '-'"},
      {{""}, false, "unexpected argument ''"},
      {{"--previewwidth", "abc"}, false, "--previewwidth: 'abc' is not an integer"},
      {{"--previewwidth", "0"}, false, "--previewwidth: '0' is out of range 1..16384"},
      {{"--previewheight", "99999999999"}, false, "--previewheight: '99999999999' is out of range 1..16384"},
      {{"--objectindex", "1.5"}, false, "--objectindex: '1.5' is not an integer"},
      {{"--objectindex", "2147483648"}, false, "out of range"},
      {{"--exportvideocodec", "h265"}, false, "--exportvideocodec: unknown codec 'h265'"},
      {{"--openproject"}, false, "--openproject: a value is needed"},
      {{"--openproject", ""}, false, "--openproject: the value is empty"},
      {{"--chromiumlayer", "7", "http://a/"}, false, "--chromiumlayer: '7' is out of range 0..3"},
      {{"--chromiumlayer", "1", ""}, false, "--chromiumlayer: the URL is empty"},
      {{"--chromiumlayer", "1"}, false, "--chromiumlayer: a layer and a URL are needed"},
      // A value is the next word whatever it looks like.
      {{"--openproject", "--help"}, false, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "glimmerdock");
    const TCommandLineCheck check = CheckCommandLine(args);
    // Used only to label failures. Several rows share a first word, so the label names the switch
    // and not always the row.
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(check.help, c.help) << name;
    // An empty text is found in every string, so a row that expects no fault needs an exact
    // comparison. This covers the help rows as well: "--bogus" before "-H" must leave no fault
    // behind.
    if (c.fault.empty()) {
      EXPECT_EQ(check.fault, "") << name;
    } else {
      // Looks for a part of the message, so a row may give just the words that matter, such as
      // "out of range".
      EXPECT_NE(check.fault.find(c.fault), std::string::npos) << name << ": " << check.fault;
    }
  }
}

}  // namespace
