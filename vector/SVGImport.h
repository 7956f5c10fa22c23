// SVG documents into vector movies, and SVG files into pictures.
//
// TMovieClip::ImportSVG (Movie.h) converts a parsed document: groups become
// clips, shapes become graphics in their own user coordinates with the
// element's transform as the object's transform, gradients and patterns
// become paints, and markers, clip paths and masks become wrapper clips
// with placed or masking clip instances. Definitions live in extra clips of
// the movie's MovieClips.
//
// RenderSVGToPicture is the one road from SVG bytes to pixels (the editor's
// FBO loader, the HTTP upload and `svg-render` take it): parse, import
// without fitting, size the picture from the movie, paint tick 0 onto a
// cleared picture.
//
// Guarantees on hostile documents: a reference cycle in a chain of
// "xlink:href" stops at the first element already in the chain; a "use"
// never expands an element it is already expanding; a definition cannot
// name itself (nor any definition not yet converted); one import creates at
// most kSVGMaxObjects objects, copies at most kSVGMaxCopiedItems XML items
// (kSVGMaxCopiedBytes of names, values and texts), expands at most
// kSVGMaxUseLevels "use" elements (a chain of them once per use of it),
// stores at most kSVGMaxCommands path commands (the glyph outlines of its
// texts and the copies of clip paths and masks among them) and nests at most
// kSVGMaxNesting containers (a chain of "use" elements, each naming the
// next, nests as deep as it is long), and beyond any of them it ends with
// false. A document without an encoding declaration is read as UTF-8, or
// UTF-16 by its byte order mark (XML 1.0 section 4.3.3).
// Pictures beyond the image limits are refused before anything is painted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ImageCodec.h"
#include "vector/Movie.h"

namespace gd {
class TVelmar;
}

namespace gd::vector {

// Budgets of one import. A graphic takes some 7 KB (paint caches
// included): 2^16 of them stay under half a gigabyte.
struct TSVGImportLimits {
  std::int64_t MaxObjects = std::int64_t{1} << 16;
  std::int64_t MaxCopiedItems = std::int64_t{1} << 24;
  std::int64_t MaxUseLevels = std::int64_t{1} << 20;  // "use" elements expanded, those of a chain each time it is used
  std::int64_t MaxCopiedBytes = std::int64_t{1} << 28;
  // Path points of all shapes, laid-out glyph outlines and the copies for
  // clip paths and masks included (each shape or text run also at most
  // kMaxMovieCommands).
  std::int64_t MaxCommands = std::int64_t{1} << 22;
  std::int32_t MaxNesting = 512;                     // containers, "use" expansions and texts inside each other
};
// The process-wide budgets each import starts with (tests and fuzzing
// lower them; change them only while no import runs).
TSVGImportLimits& SVGImportLimits();

// --- the small parsers of the importer (user units at 90 per inch) --------

// A length with its unit ("px", "pt", "mm", "pc", "cm", "in", two letters,
// case-sensitive) or a percentage of reference. "em" is fontSize and "ex"
// half of it (SVG 1.1 section 7.10): the element's font size, which a
// caller without an element (transform arguments, plain numbers) leaves at
// 0. A comma reads as a decimal point; text that is no number gives 0.
double SVGParseLength(std::string_view text, double reference, double fontSize = 0);
// A transform list post-multiplied into matrix (each transform acts on
// points before those already in matrix).
TMovieMatrix SVGParseTransform(std::string_view text, const TMovieMatrix& matrix = IdentityMatrix);
// Alignment flags: xMinYMin 1 ... xMaxYMax 256 (powers of two in reading
// order), "slice" sets bit 30; 0 stretches.
std::uint32_t SVGParsePreserveAspectRatio(std::string_view text);
// Fits a box of bw x bh into the viewport (x, y, w, h) by the flags.
void SVGApplyPreserveAspectRatio(std::uint32_t flags, double bw, double bh, double& w, double& h, double& x,
                                 double& y);

// --- documents and pictures ------------------------------------------------

struct TSVGRenderOptions {
  bool FitToContent = false;
  // A canvas other than the movie's size (0: the rounded movie size) and a
  // scale of the drawing onto it; for comparisons with other renderers.
  std::int32_t Width = 0, Height = 0;
  double Scale = 1;
  TVelmar* Workers = nullptr;  // nil: the default job system
  platform::TImageLimits Limits;
};

struct TSVGPicture {
  std::int32_t Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;  // 0xAARRGGBB, straight alpha, rows top first
};

// Parses bytes and imports the document into movie. False with reason:
// "XML syntax error", "not an SVG document" (no top-level "svg" element),
// "SVG import failed".
bool LoadSVGIntoMovie(std::string_view bytes, TMovie& movie, bool fitToContent, std::string& reason);
// The same for bytes the caller gives up, as a program that loads one
// document does: they are freed once parsed, and the document's freed pages
// are handed back to the system after the import, so that neither the
// text nor the tree sits beside the movie while it is painted.
bool LoadSVGIntoMovie(std::string&& bytes, TMovie& movie, bool fitToContent, std::string& reason);
// Paints an imported movie at tick 0. False with reason "picture too large:
// W x H" when the size is beyond options.Limits (or not a number).
bool RenderSVGMovie(TMovie& movie, const TSVGRenderOptions& options, TSVGPicture& picture, std::string& reason);
// Both of the above.
bool RenderSVGToPicture(std::string_view bytes, const TSVGRenderOptions& options, TSVGPicture& picture,
                        std::string& reason);

// RenderSVGToPicture with the default options, as 8-bit R, G, B, A bytes with
// the top row first: the form the FBO loader and the HTTP upload take
// pictures in. A document of 100.5 x 40 pixels gives 100 x 40 (halves go to
// the even neighbour); what it does not cover is transparent black.
bool RenderSVGToImage(std::string_view bytes, platform::TDecodedImage& image, std::string& reason);

}  // namespace gd::vector
