#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "project/CommandLineOptions.h"

namespace {

using namespace gd;

void Parse(std::vector<std::string> args) {
  ResetCommandLine();
  args.insert(args.begin(), "glimmerdock");
  ParseCommandLine(args);
}

TEST(AppCommandLine, DefaultsWithoutSwitches) {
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
  Parse({"-previewwidth", "wide"});
  EXPECT_EQ(CommandLinePreviewWidth, -1);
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
    Parse({"-exportvideocodec", name});
    EXPECT_EQ(CommandLineExportVideoCodec, code) << name;
  }
}

TEST(AppCommandLine, ChromiumLayers) {
  Parse({"-chromiumlayer", "7", "http://a/", "-fullscreen"});
  for (const auto& url : ChromiumLayerURLs) EXPECT_EQ(url, "");
  EXPECT_TRUE(CommandLineFullscreen);  // both arguments consumed, parsing goes on

  Parse({"-chromiumlayer", "2", "http://b/", "-chromiumlayer", "x", "http://c/"});
  EXPECT_EQ(ChromiumLayerURLs[2], "http://b/");
  EXPECT_EQ(ChromiumLayerURLs[0], "");

  Parse({"-chromiumlayer", "1"});  // one argument short: ignored
  EXPECT_EQ(ChromiumLayerURLs[1], "");
}

}  // namespace
