// The Shrink method of the ZIP application note (APPNOTE.TXT 5.1): LZW with
// code sizes 9 to 13 bits, the escape code 256 followed by 1 (one bit more
// per code) or 2 (partial clear: every code that is no other code's prefix
// becomes free again). The output decodes with the reference decoder's
// rules, which ZIPStreamDecoders follows too.
#pragma once

namespace gd {

class Stream;

// Compresses the whole source (from its start) into the destination at its
// position. Always true.
bool ShrinkCompress(Stream& source, Stream& destination);

}  // namespace gd
