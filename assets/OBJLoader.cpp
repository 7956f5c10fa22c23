// Wavefront OBJ and MTL reading (the "Object Files (.obj)" and "MTL material
// format" appendices of the Advanced Visualizer manual).
#include "assets/OBJLoader.h"

#include <cmath>
#include <cstring>

#include "assets/DoubleText.h"
#include "assets/OBJHashTable.h"
#include "base/IntegerText.h"
#include "platform/Files.h"

namespace gd {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes are compared as unsigned, so a UTF-8 byte of 128 or above in a name is not mistaken for a
// control character and cut off.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Tokens separated by runs of blanks and tabs.
const std::vector<std::string_view>& Tokens(std::string_view s, std::vector<std::string_view>& out) {
  // The tokens are views into `s`, and `out` is reused by the caller, so a result holds only while
  // the text lives and until the next call with the same vector.
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    // Trailing blanks make the last pass end with `i == start`; the test keeps an empty token out
    // of the list.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The text after the first blank or tab ("" when there is none).
std::string_view AfterFirstBlank(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (IsBlank(line[i])) return line.substr(i + 1);
  return {};
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Never throws: "v 1 2" yields a position whose z is NaN, and later steps have to cope with that
// value.
float Number(const std::vector<std::string_view>& tokens, std::size_t i) {
  // An absent or malformed token gives NaN (the converter's failure value).
  const double v = i < tokens.size() ? StringToDouble(tokens[i], 0, nullptr, -1) : std::nan("");
  return static_cast<float>(v);
}

// Unlike Number, a bad token here ends the whole load, because nothing between ParseLine and the
// caller of LoadFromBytes catches the exception.
std::int32_t Integer(std::string_view token) {
  std::int32_t v = 0;
  if (!ParseIntegerText32(token, v)) throw EOBJConvertError("\"" + std::string(token) + "\" is an invalid integer");
  return v;
}

// A 1-based file index, or a negative one counting back from the end of the
// `count` attributes read so far, as a 0-based index; -1 when it names none.
std::int32_t ResolveIndex(std::int32_t v, std::size_t count) {
  // With 5 attributes read, -1 gives 4, -5 gives 0, and both -6 and 0 give -1. A positive value is
  // not compared with `count`, so 9 gives 8 even then; users of the result must still call
  // InRange.
  if (v > 0) return v - 1;
  // The sum is made in 64 bits so that a large count or a very negative index cannot overflow.
  if (v < 0 && std::int64_t(count) + v >= 0) return static_cast<std::int32_t>(std::int64_t(count) + v);
  return -1;
}

template <typename T>
bool InRange(const std::vector<T>& v, std::int32_t i) {
  // The sign is tested first, since -1 cast to std::size_t would become a huge number.
  return i >= 0 && std::size_t(i) < v.size();
}

TdkVector3 Scale(const TdkVector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Reads the lines of a text buffer: CR, LF, CR LF and LF CR end a line.
template <typename F>
void ForEachLine(const std::vector<std::uint8_t>& bytes, F handle) {
  // The handler gets trimmed, non-empty lines that don't start with '#', which is why ParseLine
  // and LoadMaterialLibrary may read `line[0]` without a check. The views point into `bytes` and
  // die with it.
  const char* p = reinterpret_cast<const char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
    const std::string_view line = Trim(std::string_view(p + start, i - start));
    if (i < n) {
      const char first = p[i++];
      // Only a differing second character belongs to the same line end: CR LF is taken as one,
      // while LF LF is two ends with an empty line between them, which is then dropped.
      if (i < n && (p[i] == '\r' || p[i] == '\n') && p[i] != first) ++i;
    }
    if (!line.empty() && line[0] != '#') handle(line);
  }
}

std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& path, bool& found) {
  // The error_code overload turns a failed lookup into `found == false` instead of an exception; a
  // directory is reported as not found too.
  std::error_code ec;
  found = std::filesystem::is_regular_file(path, ec);
  if (!found) return {};
  return platform::ReadWholeFile(path);
}

}  // namespace

// Leaves CurrentMaterial and Folder alone; both load methods set them afterwards. Groups ends up
// empty while CurrentGroup is 0, so a group must be added before CurrentPart or ParseLine runs.
void TOBJModel::Clear() {
  Positions.clear();
  Colors.clear();
  Normals.clear();
  Tangents.clear();
  Bitangents.clear();
  TexCoords.clear();
  Groups.clear();
  Materials.clear();
  TriangleVertices.clear();
  CurrentGroup = 0;
  FacesLeftOut = 0;
  CornersWithoutVertex = 0;
  forwardCorners_.clear();
}

// Makes the missing object and part on demand, so faces that come before any "o" or "usemtl" line
// have a place to go. The reference is good only until another part, object or group is added to
// the vectors it lies in.
TOBJPart& TOBJModel::CurrentPart() {
  TOBJGroup& group = Groups[std::size_t(CurrentGroup)];
  if (group.Objects.empty()) group.Objects.emplace_back();
  TOBJObject& object = group.Objects.back();
  if (object.Parts.empty()) object.Parts.emplace_back();  // material 0, not the current one
  return object.Parts.back();
}

std::vector<std::string> TOBJModel::LoadNotes() const {
  std::vector<std::string> notes;
  if (FacesLeftOut > 0)
    notes.push_back(std::to_string(FacesLeftOut) + (FacesLeftOut == 1 ? " face" : " faces") +
                    " left out (only faces of three or four corners are drawn)");
  if (CornersWithoutVertex > 0)
    notes.push_back(std::to_string(CornersWithoutVertex) +
                    (CornersWithoutVertex == 1 ? " face corner names" : " face corners name") +
                    " a vertex the file does not have");
  return notes;
}

bool TOBJModel::LoadFromFile(const std::filesystem::path& fileName) {
  Clear();
  CurrentMaterial = -1;
  // A bare file name has no parent path and gives an empty folder, so its material libraries are
  // looked up in the current directory.
  Folder = fileName.has_parent_path() ? fileName.parent_path().string() + "/" : std::string();
  bool found = false;
  const std::vector<std::uint8_t> bytes = ReadRegularFile(fileName, found);
  if (!found) return false;
  // Folder is passed by reference to a method that assigns it to itself. This works because Clear
  // does not touch Folder; clearing it there would lose the path before the libraries are read.
  LoadFromBytes(bytes, Folder);
  return true;
}

// The steps depend on each other: parsing needs the first group, PostProcess needs all positions
// and faces, and BuildTriangleVertices copies the normals, tangents and index lists that
// PostProcess fills in. If a line raises EOBJConvertError, the model keeps what was parsed up to
// then and the later steps don't run.
void TOBJModel::LoadFromBytes(const std::vector<std::uint8_t>& bytes, const std::string& folder) {
  Clear();
  CurrentMaterial = -1;
  Folder = folder;
  Groups.emplace_back();
  CurrentGroup = 0;
  ForEachLine(bytes, [&](std::string_view line) { ParseLine(line); });
  // A corner naming vertex 9 when 5 were read is stored as 8; it counts as missing only if the
  // finished file has 8 vertices or fewer.
  for (const std::int32_t p : forwardCorners_)
    if (!InRange(Positions, p)) ++CornersWithoutVertex;
  forwardCorners_.clear();
  forwardCorners_.shrink_to_fit();
  PostProcess();
  BuildTriangleVertices();
}

// The first letter, in either case, selects the branch; "mtllib" and "usemtl" are then compared
// over six characters, and "v" lines are told apart by their second character.
void TOBJModel::ParseLine(std::string_view line) {
  const char kind = static_cast<char>(line[0] >= 'a' && line[0] <= 'z' ? line[0] - 'a' + 'A' : line[0]);
  switch (kind) {
    case 'F': {
      const std::vector<std::string_view>& tokens = Tokens(Trim(AfterFirstBlank(line)), tokens_);
      TOBJFace face;
      bool anyTexCoord = false, anyNormal = false;
      TOBJIndices tex, nor;
      for (std::string_view token : tokens) {
        std::string_view pieces[3];
        int count = 0;
        std::size_t start = 0;
        // The loop runs one step past the end so that the last piece is closed as well. "7//3"
        // gives "7", "" and "3"; "7" gives one piece. Tokens are never empty, so `pieces[0]` is
        // always set.
        for (std::size_t i = 0; i <= token.size() && count < 3; ++i)
          if (i == token.size() || token[i] == '/') {
            pieces[count++] = token.substr(start, i - start);
            start = i + 1;
          }
        const std::int32_t p = ResolveIndex(Integer(pieces[0]), Positions.size());
        if (p < 0) ++CornersWithoutVertex;
        else if (std::size_t(p) >= Positions.size()) forwardCorners_.push_back(p);
        face.PositionIndices.push_back(p);
        std::int32_t t = -1, n = -1;
        if (count > 1 && !pieces[1].empty()) {
          t = ResolveIndex(Integer(pieces[1]), TexCoords.size());
          anyTexCoord = true;
        }
        if (count > 2 && !pieces[2].empty()) {
          n = ResolveIndex(Integer(pieces[2]), Normals.size());
          anyNormal = true;
        }
        // An entry is added for every corner, even -1, to keep both lists parallel to
        // PositionIndices.
        tex.push_back(t);
        nor.push_back(n);
      }
      // Once any corner gave a value the full list is kept, which is what lets the quad split
      // below index it with any corner number.
      if (anyTexCoord) face.TexCoordIndices = std::move(tex);
      if (anyNormal) face.NormalIndices = std::move(nor);
      face.VertexCount = static_cast<std::int32_t>(face.PositionIndices.size());
      // Fetched only after every token has been converted, so a bad integer leaves no partial face
      // behind.
      TOBJPart& part = CurrentPart();
      if (face.VertexCount < 3 || face.VertexCount > 4) ++FacesLeftOut;
      if (face.VertexCount == 4) {
        // Both triangles share the diagonal 0-2 and keep the winding: "f 1 2 3 4" becomes vertices
        // 1 2 3 and 3 4 1.
        static const int kSplit[2][3] = {{0, 1, 2}, {2, 3, 0}};
        for (const auto& corners : kSplit) {
          TOBJFace tri;
          tri.VertexCount = 3;
          for (int c : corners) {
            tri.PositionIndices.push_back(face.PositionIndices[std::size_t(c)]);
            if (anyTexCoord) tri.TexCoordIndices.push_back(face.TexCoordIndices[std::size_t(c)]);
            if (anyNormal) tri.NormalIndices.push_back(face.NormalIndices[std::size_t(c)]);
          }
          part.Faces.push_back(std::move(tri));
        }
      } else {
        // Faces with other corner counts are stored here too; PostProcess and
        // BuildTriangleVertices skip them by testing VertexCount.
        part.Faces.push_back(std::move(face));
      }
      break;
    }
    case 'G': {
      TOBJGroup& current = Groups[std::size_t(CurrentGroup)];
      // A group with neither name nor objects is reused, so a file that opens with "g" does not
      // leave the initial group behind as an empty one.
      if (!(current.Name.empty() && current.Objects.empty())) {
        Groups.emplace_back();
        CurrentGroup = static_cast<std::int32_t>(Groups.size() - 1);
      }
      // Indexed afresh because `emplace_back` may have moved the groups, which would leave
      // `current` dangling. The name is the whole rest of the line, so "g a b" is one group "a b".
      Groups[std::size_t(CurrentGroup)].Name = std::string(Trim(line.substr(1)));
      break;
    }
    case 'L': {
      TOBJLine polyline;
      // Points that name nothing are stored as -1 and do not enter CornersWithoutVertex, which
      // counts face corners only.
      for (std::string_view token : Tokens(Trim(AfterFirstBlank(line)), tokens_))
        polyline.PositionIndices.push_back(ResolveIndex(Integer(token), Positions.size()));
      polyline.PointCount = static_cast<std::int32_t>(polyline.PositionIndices.size());
      CurrentPart().Lines.push_back(std::move(polyline));
      break;
    }
    case 'M':
      // The library is read at once, so its materials are known to the "usemtl" lines that follow,
      // not to earlier ones. The rest of the line is one path, which may contain spaces.
      if (Upper(line.substr(0, 6)) == "MTLLIB")
        LoadMaterialLibrary(std::filesystem::path(Folder + std::string(Trim(AfterFirstBlank(line)))));
      break;
    case 'O': {
      TOBJGroup& group = Groups[std::size_t(CurrentGroup)];
      // The object starts without parts; CurrentPart or a material change adds the first one.
      group.Objects.emplace_back();
      group.Objects.back().Name = std::string(Trim(line.substr(1)));
      break;
    }
    case 'U': {
      if (Upper(line.substr(0, 6)) != "USEMTL") break;
      const std::string_view name = AfterFirstBlank(line);
      // The first material with the name wins, and an unknown name leaves the current material and
      // part as they are.
      for (std::size_t i = 0; i < Materials.size(); ++i) {
        if (Materials[i].Name != name) continue;
        // Naming the current material again starts no new part.
        if (CurrentMaterial != std::int32_t(i)) {
          CurrentMaterial = std::int32_t(i);
          // The part goes to the current group's last object, made when the
          // group has none yet.
          TOBJGroup& group = Groups[std::size_t(CurrentGroup)];
          if (group.Objects.empty()) group.Objects.emplace_back();
          group.Objects.back().Parts.emplace_back();
          group.Objects.back().Parts.back().Material = CurrentMaterial;
        }
        break;
      }
      break;
    }
    case 'V': {
      if (line.size() < 2) break;
      const char second = line[1];
      const std::vector<std::string_view>& tokens = Tokens(line.substr(2), tokens_);
      if (IsBlank(second)) {
        Positions.push_back({Number(tokens, 0), Number(tokens, 1), Number(tokens, 2)});
        // One colour is pushed for every position, so a position index is also valid for Colors;
        // BuildTriangleVertices relies on this.
        if (tokens.size() > 3) Colors.push_back({Number(tokens, 3), Number(tokens, 4), Number(tokens, 5)});
        else Colors.push_back({1.0f, 1.0f, 1.0f});
      } else if (second == 'n' || second == 'N') {
        Normals.push_back({Number(tokens, 0), Number(tokens, 1), Number(tokens, 2)});
      } else if (second == 't' || second == 'T') {
        TexCoords.push_back({Number(tokens, 0), Number(tokens, 1)});
      }
      break;
    }
    default: break;
  }
}

// Materials are appended, so several libraries add up. A missing file is passed over and leaves
// Materials unchanged.
void TOBJModel::LoadMaterialLibrary(const std::filesystem::path& path) {
  bool found = false;
  const std::vector<std::uint8_t> bytes = ReadRegularFile(path, found);
  if (!found) return;
  ForEachLine(bytes, [&](std::string_view line) {
    const std::string upper = Upper(line.substr(0, 6));
    const char second = line.size() > 1 ? upper[1] : '\0';
    // Looked up again for each line because adding a material may move the vector. Property lines
    // before the first material are ignored.
    TOBJMaterial* last = Materials.empty() ? nullptr : &Materials.back();
    if (upper[0] == 'K' && (second == 'A' || second == 'D' || second == 'S')) {
      if (!last) return;
      std::vector<std::string_view> scratch;
      const std::vector<std::string_view>& tokens = Tokens(line.substr(2), scratch);
      const TdkVector3 c{Number(tokens, 0), Number(tokens, 1), Number(tokens, 2)};
      (second == 'A' ? last->Ambient : second == 'D' ? last->Diffuse : last->Specular) = c;
    } else if (upper[0] == 'M') {
      if (!last) return;
      std::string name(AfterFirstBlank(line));
      // "tex/wood.png" is stored as "tex\wood.png", so users of TextureFileName must expect
      // backslashes.
      for (char& c : name)
        if (c == '/') c = '\\';
      last->TextureFileName = name;
      last->TextureState = -1;
    } else if (upper[0] == 'N' && second == 'E') {
      if (upper != "NEWMTL") return;
      TOBJMaterial m;
      m.Name = std::string(Trim(line.substr(6)));
      Materials.push_back(std::move(m));
    } else if (upper[0] == 'N' && second == 'S') {
      if (last) last->Shininess = static_cast<float>(StringToDouble(Trim(line.substr(2)), 0, nullptr, -1));
    }
  });
}

// Works on single triangles but gathers its results per position: each triangle adds its unit
// vectors to sums at its three positions, and the sums are normalised at the end. Indices are
// checked at every use, since faces may name vertices that don't exist.
void TOBJModel::PostProcess() {
  if (!Positions.empty()) {
    TdkVector3 lo = Positions[0], hi = Positions[0];
    for (const TdkVector3& p : Positions) {
      // fmin and fmax return the other operand when one is NaN, so a malformed coordinate does not
      // spoil the bounds.
      lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
      hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    const float size = std::fmax(std::fabs(hi.x - lo.x), std::fmax(std::fabs(hi.y - lo.y), std::fabs(hi.z - lo.z)));
    // Guards against dividing by zero when all points coincide. The longest side sets one scale
    // for all axes: x from 2 to 6 as the longest gives centre 4 and scale 0.25, so x ends up from
    // -0.5 to 0.5.
    const float scale = size != 0.0f ? 1.0f / size : 0.0f;
    const TdkVector3 centre = Scale(VecAdd(lo, hi), 0.5f);
    if (NormalizeToUnitSize)
      for (TdkVector3& p : Positions) p = Scale(VecSub(p, centre), scale);
  }
  const bool generate = RegenerateNormals || Normals.empty();
  // Generated normals replace those of the file and are numbered like positions, which is why each
  // face's NormalIndices is overwritten with its position indices below.
  if (generate) Normals.assign(Positions.size(), TdkVector3{});
  std::vector<TdkVector3> normalSums(generate ? Positions.size() : 0);
  std::vector<TdkVector3> tangentSums(Positions.size()), bitangentSums(Positions.size());
  auto position = [&](std::int32_t i) { return InRange(Positions, i) ? Positions[std::size_t(i)] : TdkVector3{}; };

  for (TOBJGroup& group : Groups)
    for (TOBJObject& object : group.Objects)
      for (TOBJPart& part : object.Parts)
        for (TOBJFace& face : part.Faces) {
          // Skipped faces get no tangent or bitangent indices; the code below reads exactly three
          // corners.
          if (face.VertexCount != 3) continue;
          const auto& pi = face.PositionIndices;
          if (generate) face.NormalIndices = pi;
          face.TangentIndices = pi;
          face.BitangentIndices = pi;
          const TdkVector3 p0 = position(pi[0]), p1 = position(pi[1]), p2 = position(pi[2]);
          // The edge to p2 comes first; swapping the operands would turn every normal round, and
          // generated normals have no later step to correct their side.
          TdkVector3 n = VecNormalize(VecCross(VecSub(p2, p0), VecSub(p1, p0)));
          const auto& ni = face.NormalIndices;
          // When the file's own normals are used, the face normal is turned to the side their sum
          // points to. If one of the three is missing, the winding alone decides.
          if (!generate && ni.size() == 3 && InRange(Normals, ni[0]) && InRange(Normals, ni[1]) &&
              InRange(Normals, ni[2])) {
            const TdkVector3 a = VecNormalize(
                VecAdd(VecAdd(Normals[std::size_t(ni[0])], Normals[std::size_t(ni[1])]), Normals[std::size_t(ni[2])]));
            if (VecDot(n, a) < 0) n = VecNegate(n);
          }
          face.FaceNormal = n;
          TdkVector2 t0{}, t1{}, t2{};
          const auto& ti = face.TexCoordIndices;
          if (ti.size() == 3 && InRange(TexCoords, ti[0]) && InRange(TexCoords, ti[1]) && InRange(TexCoords, ti[2])) {
            t0 = TexCoords[std::size_t(ti[0])];
            t1 = TexCoords[std::size_t(ti[1])];
            t2 = TexCoords[std::size_t(ti[2])];
          }
          const TdkVector3 e1 = VecSub(p1, p0), e2 = VecSub(p2, p0);
          // With p0 at the origin, e1 = (1,0,0) and e2 = (0,1,0), and texture coordinates (0,0),
          // (1,0), (0,1), this gives t = -e1 and b = e2. If the coordinates are missing, all
          // differences are 0 and both vectors are zero before normalising.
          TdkVector3 t = VecSub(Scale(e2, t1.y - t0.y), Scale(e1, t2.y - t0.y));
          TdkVector3 b = VecSub(Scale(e2, t1.x - t0.x), Scale(e1, t2.x - t0.x));
          t = VecNormalize(VecSub(t, Scale(n, VecDot(t, n))));
          b = VecNormalize(VecSub(b, Scale(n, VecDot(b, n))));
          if (VecDot(VecCross(b, t), n) < 0) {
            t = VecNegate(t);
            b = VecNegate(b);
          }
          OrthonormalizeTangentFrame(t, b, n, 0.001f);
          for (std::int32_t i : pi) {
            if (!InRange(Positions, i)) continue;
            // Each triangle adds a unit normal, so its area carries no weight. A quad counts twice
            // at its corners 0 and 2, which both of its triangles share.
            if (generate) normalSums[std::size_t(i)] = VecAdd(normalSums[std::size_t(i)], n);
            tangentSums[std::size_t(i)] = VecAdd(tangentSums[std::size_t(i)], t);
            bitangentSums[std::size_t(i)] = VecAdd(bitangentSums[std::size_t(i)], b);
          }
        }
  if (generate)
    for (std::size_t i = 0; i < Normals.size(); ++i) Normals[i] = VecNormalize(normalSums[i]);
  // Sized like Positions because the faces use their position indices for tangents and bitangents.
  Tangents.resize(Positions.size());
  Bitangents.resize(Positions.size());
  for (std::size_t i = 0; i < Positions.size(); ++i) {
    Tangents[i] = VecNormalize(tangentSums[i]);
    Bitangents[i] = VecNormalize(bitangentSums[i]);
  }
}

void TOBJModel::BuildTriangleVertices() {
  TriangleVertices.clear();
  // Only a size hint for the table: it includes faces skipped later, and ByteKeyIndex grows by
  // itself when the guess is too low.
  std::size_t corners = 0;
  for (const TOBJGroup& group : Groups)
    for (const TOBJObject& object : group.Objects)
      for (const TOBJPart& part : object.Parts) corners += part.Faces.size() * 3;
  // Corners are one vertex only when every attribute value (the first 68
  // bytes) matches, texture coordinates too, so UV seams stay apart.
  obj_detail::ByteKeyIndex<68, TOBJTriangleVertex> seen(TriangleVertices, corners / 2);
  for (TOBJGroup& group : Groups)
    for (TOBJObject& object : group.Objects) {
      // Lives for the whole object, so a value carried over from the previous corner can come from
      // an earlier face or part, but never from another object. At an object's first corner it is
      // zero.
      TOBJTriangleVertex tv{};
      for (TOBJPart& part : object.Parts) {
        part.TriangleVertexIndices.clear();
        for (const TOBJFace& face : part.Faces) {
          if (face.VertexCount != 3) continue;
          for (std::size_t k = 0; k < 3; ++k) {
            // An absent or out-of-range index keeps the previous corner's value.
            const std::int32_t p = face.PositionIndices[k];
            if (InRange(Positions, p)) {
              tv.Position = Positions[std::size_t(p)];
              tv.PositionIndex = p;
            }
            // The colour goes with the position; without one it is white.
            if (InRange(Colors, p)) {
              tv.Color = Colors[std::size_t(p)];
              tv.ColorIndex = p;
            } else {
              tv.Color = {1.0f, 1.0f, 1.0f};
              tv.ColorIndex = 0;
            }
            // The size test covers faces whose normal list is empty; texture coordinates below are
            // handled the same way.
            if (k < face.NormalIndices.size() && InRange(Normals, face.NormalIndices[k])) {
              tv.NormalIndex = face.NormalIndices[k];
              tv.Normal = Normals[std::size_t(tv.NormalIndex)];
            }
            if (k < face.TangentIndices.size() && InRange(Tangents, face.TangentIndices[k])) {
              tv.TangentIndex = face.TangentIndices[k];
              tv.Tangent = Tangents[std::size_t(tv.TangentIndex)];
            }
            if (k < face.BitangentIndices.size() && InRange(Bitangents, face.BitangentIndices[k])) {
              tv.BitangentIndex = face.BitangentIndices[k];
              tv.Bitangent = Bitangents[std::size_t(tv.BitangentIndex)];
            }
            if (k < face.TexCoordIndices.size() && InRange(TexCoords, face.TexCoordIndices[k])) {
              tv.TexCoordIndex = face.TexCoordIndices[k];
              tv.TexCoord = TexCoords[std::size_t(tv.TexCoordIndex)];
            }
            std::size_t cell = 0;
            // The comparison is on bytes, so 0.0 and -0.0 make different vertices. The index
            // fields lie after the key, so a shared vertex keeps those of the first corner that
            // produced it.
            std::int32_t index = seen.Find(tv, cell);
            if (index < 0) {
              index = static_cast<std::int32_t>(TriangleVertices.size());
              // The record must be in the vector before Insert, because Insert may grow the table,
              // which hashes every stored record again, this one included.
              TriangleVertices.push_back(tv);
              seen.Insert(cell, index);
            }
            // Three entries per triangle in corner order. The table spans all groups, so parts of
            // different objects may refer to the same vertex.
            part.TriangleVertexIndices.push_back(index);
          }
        }
      }
    }
}

}  // namespace gd
