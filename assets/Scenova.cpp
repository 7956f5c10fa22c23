// The JSON side of the glTF reader (glTF 2.0 specification, section 5):
// fills a TScenova::TDocument from a Nodrel tree.
#include <limits>

#include "assets/Scenova.h"

namespace gd {

namespace {

using TDocument = TScenova::TDocument;
using TBaseExtensionsExtrasObject = TScenova::TBaseExtensionsExtrasObject;

// Walks a parsed JSON tree and copies it into the document's typed lists. LoadFromJSON goes
// through the root members in file order and passes each list to ReadList, which calls one reader
// per element and appends the object it returns. A reader creates its object, lets
// ReadExtensionsExtras check the element and copy the shared members, then reads its own fields
// with the object's current values as defaults. Structural errors leave as
// EScenovaInvalidDocument, and elements appended before the error stay in the document. References
// between elements are stored as plain indices and are not resolved while reading.
[[noreturn]] void Invalid() { throw EScenovaInvalidDocument(kScenovaInvalidGLTF); }

// Names the absent key after the general text, for instance: missing "count" field. Invalid is the
// variant for wrong kinds, wrong values and the members read through RequiredPlain.
[[noreturn]] void Missing(std::string_view key) {
  throw EScenovaInvalidDocument(std::string(kScenovaInvalidGLTF) + ", missing \"" + std::string(key) + "\" field");
}

// A null pointer and an item of another kind both throw, and the kind test is what makes the
// static_cast valid. The returned reference points into the JSON tree, so it must not outlive that
// tree.
const TNodrelItemObject& AsObject(const TNodrelItem* item) {
  if (!item || item->Kind() != TNodrelKind::Object) Invalid();
  return *static_cast<const TNodrelItemObject*>(item);
}

// The array counterpart of AsObject. It throws on null as well, so readers of optional arrays test
// IndexOf before they come here.
const TNodrelItemArray& AsArray(const TNodrelItem* item) {
  if (!item || item->Kind() != TNodrelKind::Array) Invalid();
  return *static_cast<const TNodrelItemArray*>(item);
}

// A required member: absent raises the missing-field message.
const TNodrelItem* Required(const TNodrelItemObject& json, std::string_view key) {
  // The test is on the key and not on the value: a member that is present but holds something
  // unusable passes here and is left to the caller's conversion and its fallback.
  const std::int64_t i = json.IndexOf(key);
  if (i < 0) Missing(key);
  return json.GetValueAt(i);
}

// A required member whose absence raises the plain message.
const TNodrelItem* RequiredPlain(const TNodrelItemObject& json, std::string_view key) {
  const std::int64_t i = json.IndexOf(key);
  if (i < 0) Invalid();
  return json.GetValueAt(i);
}

// Int and the helpers after it hand the field's current value to the getter as the fallback. The
// defaults of optional members therefore live in the constructors of the target types, not in this
// reader.
std::int64_t Int(const TNodrelItemObject& json, std::string_view key, std::int64_t current) {
  return NodrelGetInt64(json.GetValue(key), current);
}
std::uint64_t UInt(const TNodrelItemObject& json, std::string_view key, std::uint64_t current) {
  return static_cast<std::uint64_t>(NodrelGetInt64(json.GetValue(key), static_cast<std::int64_t>(current)));
}
float Num(const TNodrelItemObject& json, std::string_view key, float current) {
  return static_cast<float>(NodrelGetNumber(json.GetValue(key), current));
}
std::string Str(const TNodrelItemObject& json, std::string_view key, const std::string& current) {
  return NodrelGetString(json.GetValue(key), current);
}
bool Bool(const TNodrelItemObject& json, std::string_view key, bool current) {
  return NodrelGetBoolean(json.GetValue(key), current);
}
template <typename E>
E Enum(const TNodrelItemObject& json, std::string_view key, E current) {
  using U = std::underlying_type_t<E>;
  // Serves the members that glTF writes as numbers, such as "mode" and "wrapS". The number itself
  // becomes the enumerator, with no table between, so the enumerators must keep the glTF values.
  // Members written as text are matched by the readers themselves.
  return static_cast<E>(static_cast<U>(NodrelGetInt64(json.GetValue(key), static_cast<std::int64_t>(current))));
}

// Step E: the element must be an object; its "extensions" and "extras"
// objects are deep-copied into the target. Members of another kind are
// ignored.
const TNodrelItemObject& ReadExtensionsExtras(const TNodrelItem* item, TBaseExtensionsExtrasObject& target) {
  // Checked before the target is touched: a null or non-object element throws with the target
  // unchanged. The object is returned so that the readers need no second check of their own.
  const TNodrelItemObject& json = AsObject(item);
  if (const TNodrelItem* e = json.GetValue("extensions"); e && e->Kind() == TNodrelKind::Object)
    target.Extensions.Merge(e);
  if (const TNodrelItem* e = json.GetValue("extras"); e && e->Kind() == TNodrelKind::Object) target.Extras.Merge(e);
  return json;
}

// A fixed-length array of numbers into a float vector; elements that do not
// convert keep the current component.
template <std::size_t N>
void ReadFixed(const TNodrelItemObject& json, std::string_view key, std::array<float, N>& target) {
  const TNodrelItem* item = json.GetValue(key);
  // Absent keeps the whole default vector, while a member that is present with another kind, even
  // null, reaches AsArray and throws.
  if (json.IndexOf(key) < 0) return;
  const TNodrelItemArray& array = AsArray(item);
  // The length must match exactly, with neither padding nor cutting: a target of four floats
  // rejects an array of three.
  if (array.Count() != static_cast<std::int64_t>(N)) Invalid();
  for (std::size_t i = 0; i < N; ++i)
    target[i] = static_cast<float>(NodrelGetNumber(array.GetItem(std::int64_t(i)), target[i]));
}

template <typename T, typename F>
void ReadValueArray(const TNodrelItemObject& json, std::string_view key, std::vector<T>& target, F convert) {
  // An absent member leaves the target as it is. Values are appended in file order and the target
  // is not cleared first.
  if (json.IndexOf(key) < 0) return;
  for (const TNodrelItemPtr& e : AsArray(json.GetValue(key))) target.push_back(convert(e.get()));
}

// An element that does not convert becomes 0 instead of being dropped, so the elements after it
// keep their positions.
std::int64_t IntItem(const TNodrelItem* item) { return NodrelGetInt64(item, 0); }
float NumItem(const TNodrelItem* item) { return static_cast<float>(NodrelGetNumber(item, 0.0)); }

// Reads the part that all texture references share; "index" is the one member that must be there.
// The extra "scale" of normal textures and "strength" of occlusion textures are read by
// ReadMaterial.
void ReadTextureReference(const TNodrelItem* item, TScenova::TMaterial::TTexture& texture) {
  const TNodrelItemObject& json = ReadExtensionsExtras(item, texture);
  texture.Index = NodrelGetInt64(Required(json, "index"), texture.Index);
  texture.TexCoord = Int(json, "texCoord", texture.TexCoord);
}

// ---------------------------------------------------------------------------
// Element readers
// ---------------------------------------------------------------------------

void ReadAsset(const TNodrelItem* item, TScenova::TAsset& asset) {
  const TNodrelItemObject& json = ReadExtensionsExtras(item, asset);
  asset.Copyright = Str(json, "copyright", asset.Copyright);
  asset.Generator = Str(json, "generator", asset.Generator);
  asset.MinVersion = Str(json, "minVersion", asset.MinVersion);
  asset.Version = NodrelGetString(Required(json, "version"), asset.Version);
}

// Needs "componentType", "count" and "type"; the other members are optional. The accessor is
// returned only when everything was read, so a failure anywhere drops the whole object.
std::unique_ptr<TScenova::TAccessor> ReadAccessor(TDocument* doc, const TNodrelItem* item) {
  using TType = TScenova::TAccessor::TType;
  auto a = std::make_unique<TScenova::TAccessor>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *a);
  a->ComponentType = static_cast<TScenova::TComponentType>(
      static_cast<std::uint16_t>(NodrelGetInt64(Required(json, "componentType"), 0)));
  a->Count = static_cast<std::uint64_t>(NodrelGetInt64(Required(json, "count"), std::int64_t(a->Count)));
  // The fallback "NONE" is not in the table below, so a "type" that yields no string is rejected
  // like an unknown name.
  const std::string type = NodrelGetString(Required(json, "type"), "NONE");
  static const char* const kTypes[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
  bool known = false;
  for (int i = 0; i < 7; ++i)
    if (type == kTypes[i]) {
      // Ties the table order to the enum: "SCALAR" at 0 becomes 1 and "MAT4" at 6 becomes 7.
      // Reordering either side alone would silently change the types.
      a->Type_ = static_cast<TType>(i + 1);
      known = true;
    }
  if (!known) Invalid();
  a->BufferView = Int(json, "bufferView", a->BufferView);
  a->ByteOffset = UInt(json, "byteOffset", a->ByteOffset);
  for (const char* key : {"min", "max"}) {
    if (json.IndexOf(key) < 0) continue;
    // The second letter tells the two keys apart: 'i' in "min", 'a' in "max".
    auto& target = key[1] == 'i' ? a->MinArray : a->MaxArray;
    for (const TNodrelItemPtr& e : AsArray(json.GetValue(key))) {
      // Stricter than ReadValueArray, where an element that does not convert would turn into 0: a
      // bound that is not a number rejects the document.
      if (!e || e->Kind() != TNodrelKind::Number) Invalid();
      target.push_back(NumItem(e.get()));
    }
  }
  a->Name = Str(json, "name", a->Name);
  a->Normalized = Bool(json, "normalized", a->Normalized);
  if (json.IndexOf("sparse") >= 0) {
    auto& sparse = a->Sparse;
    // Once "sparse" is present it must be complete, with a count, indices and values. Without it
    // the Sparse member keeps its constructed state.
    const TNodrelItemObject& s = ReadExtensionsExtras(json.GetValue("sparse"), sparse);
    sparse.Count = NodrelGetInt64(Required(s, "count"), sparse.Count);
    // An absent "indices" or "values" object raises the plain message, while an absent member
    // inside one of them is named.
    const TNodrelItemObject& indices = ReadExtensionsExtras(RequiredPlain(s, "indices"), sparse.Indices);
    sparse.Indices.BufferView = NodrelGetInt64(Required(indices, "bufferView"), sparse.Indices.BufferView);
    sparse.Indices.ComponentType = static_cast<TScenova::TComponentType>(
        static_cast<std::uint16_t>(NodrelGetInt64(Required(indices, "componentType"), 0)));
    sparse.Indices.ByteOffset = UInt(indices, "byteOffset", sparse.Indices.ByteOffset);
    const TNodrelItemObject& values = ReadExtensionsExtras(RequiredPlain(s, "values"), sparse.Values);
    sparse.Values.BufferView = NodrelGetInt64(Required(values, "bufferView"), sparse.Values.BufferView);
    sparse.Values.ByteOffset = UInt(values, "byteOffset", sparse.Values.ByteOffset);
  }
  return a;
}

// Appends `object` to `list` also when reading it fails (channels, samplers
// and morph targets stay in their lists after a failure).
template <typename T, typename F>
void AppendAlways(TScenovaObjectList<T>& list, std::unique_ptr<T> object, F read) {
  // Bound before the pointer is moved into the list. The move hands over ownership but leaves the
  // object at its address, so the reference stays good while read fills it.
  T& ref = *object;
  try {
    read(ref);
  } catch (...) {
    // The partly filled object goes into the list first, then the same exception continues to the
    // caller.
    list.Add(std::move(object));
    throw;
  }
  list.Add(std::move(object));
}

// Reads all channels before the samplers. Both arrays must be present, though they may be empty,
// and a channel names its sampler by index, so nothing is looked up between the two loops.
std::unique_ptr<TScenova::TAnimation> ReadAnimation(TDocument* doc, const TNodrelItem* item) {
  using TChannel = TScenova::TAnimation::TChannel;
  using TSampler = TScenova::TAnimation::TSampler;
  auto a = std::make_unique<TScenova::TAnimation>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *a);
  a->Name = Str(json, "name", a->Name);
  for (const TNodrelItemPtr& e : AsArray(RequiredPlain(json, "channels"))) {
    // Tested ahead of AppendAlways, so an entry that is not an object adds nothing to the list;
    // only a failure inside an object leaves a partly read channel behind.
    AsObject(e.get());
    AppendAlways(a->Channels, std::make_unique<TChannel>(doc), [&](TChannel& channel) {
      const TNodrelItemObject& c = ReadExtensionsExtras(e.get(), channel);
      channel.Sampler = NodrelGetInt64(Required(c, "sampler"), channel.Sampler);
      const TNodrelItemObject& target = ReadExtensionsExtras(Required(c, "target"), channel.Target);
      // "path" must be present but is kept as text and not compared with the known names. "node"
      // is optional and keeps its default when absent.
      channel.Target.Path = NodrelGetString(Required(target, "path"), channel.Target.Path);
      channel.Target.Node = Int(target, "node", channel.Target.Node);
    });
  }
  for (const TNodrelItemPtr& e : AsArray(RequiredPlain(json, "samplers"))) {
    AsObject(e.get());
    AppendAlways(a->Samplers, std::make_unique<TSampler>(doc), [&](TSampler& sampler) {
      const TNodrelItemObject& s = ReadExtensionsExtras(e.get(), sampler);
      sampler.Input = NodrelGetInt64(Required(s, "input"), sampler.Input);
      sampler.Output = NodrelGetInt64(Required(s, "output"), sampler.Output);
      // Absent keeps the constructed default. When present it must be a string equal to one of
      // three names, case included: "linear" is rejected.
      if (s.IndexOf("interpolation") >= 0) {
        const TNodrelItem* v = s.GetValue("interpolation");
        if (!v || v->Kind() != TNodrelKind::String) Invalid();
        const std::string& text = static_cast<const TNodrelItemString*>(v)->Value;
        if (text == "LINEAR") sampler.Interpolation = TSampler::TType::Linear;
        else if (text == "STEP") sampler.Interpolation = TSampler::TType::Step;
        else if (text == "CUBICSPLINE") sampler.Interpolation = TSampler::TType::CubicSpline;
        else Invalid();
      }
    });
  }
  return a;
}

// Only records the URI and the length; no bytes are fetched here. An absent "uri" keeps the
// default, and "byteLength" is required either way.
std::unique_ptr<TScenova::TBuffer> ReadBuffer(TDocument* doc, const TNodrelItem* item) {
  auto b = std::make_unique<TScenova::TBuffer>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *b);
  b->Name = Str(json, "name", b->Name);
  b->URI = Str(json, "uri", b->URI);
  b->ByteLength = static_cast<std::uint64_t>(NodrelGetInt64(Required(json, "byteLength"), std::int64_t(b->ByteLength)));
  return b;
}

// The buffer is kept as an index and not checked against the Buffers list, which allows
// "bufferViews" to stand before "buffers" in the file.
std::unique_ptr<TScenova::TBufferView> ReadBufferView(TDocument* doc, const TNodrelItem* item) {
  auto v = std::make_unique<TScenova::TBufferView>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *v);
  v->Buffer = NodrelGetInt64(Required(json, "buffer"), v->Buffer);
  v->ByteLength = static_cast<std::uint64_t>(NodrelGetInt64(Required(json, "byteLength"), std::int64_t(v->ByteLength)));
  v->ByteOffset = UInt(json, "byteOffset", v->ByteOffset);
  v->ByteStride = UInt(json, "byteStride", v->ByteStride);
  v->Name = Str(json, "name", v->Name);
  v->Target = Enum(json, "target", v->Target);
  return v;
}

// The "type" text decides which of the two parameter objects is required and read; the other is
// ignored even if present. The fallback "none" matches neither name and ends in Invalid.
std::unique_ptr<TScenova::TCamera> ReadCamera(TDocument* doc, const TNodrelItem* item) {
  using TType = TScenova::TCamera::TType;
  auto c = std::make_unique<TScenova::TCamera>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *c);
  c->Name = Str(json, "name", c->Name);
  const std::string type = NodrelGetString(Required(json, "type"), "none");
  if (type == "orthographic") {
    c->Type_ = TType::Orthographic;
    auto& o = c->Orthographic;
    const TNodrelItemObject& p = ReadExtensionsExtras(RequiredPlain(json, "orthographic"), o);
    o.XMag = static_cast<float>(NodrelGetNumber(Required(p, "xmag"), o.XMag));
    o.YMag = static_cast<float>(NodrelGetNumber(Required(p, "ymag"), o.YMag));
    o.ZNear = static_cast<float>(NodrelGetNumber(Required(p, "znear"), o.ZNear));
    o.ZFar = static_cast<float>(NodrelGetNumber(Required(p, "zfar"), o.ZFar));
  } else if (type == "perspective") {
    c->Type_ = TType::Perspective;
    auto& o = c->Perspective;
    const TNodrelItemObject& p = ReadExtensionsExtras(RequiredPlain(json, "perspective"), o);
    // Optional, unlike "yfov" and "znear", so a camera without it keeps the constructed aspect
    // ratio.
    o.AspectRatio = Num(p, "aspectRatio", o.AspectRatio);
    o.YFov = static_cast<float>(NodrelGetNumber(Required(p, "yfov"), o.YFov));
    o.ZNear = static_cast<float>(NodrelGetNumber(Required(p, "znear"), o.ZNear));
    // glTF 2.0 s. 5.13: "zfar" is optional for perspective cameras; without
    // it the projection is infinite, kept visible as ZFar = +infinity.
    o.ZFar = p.GetValue("zfar") ? static_cast<float>(NodrelGetNumber(p.GetValue("zfar"), o.ZFar))
                                : std::numeric_limits<float>::infinity();
  } else {
    Invalid();
  }
  return c;
}

// No member is required: an empty object gives an image with default fields, and "uri" and
// "bufferView" are both stored if both are present.
std::unique_ptr<TScenova::TImage> ReadImage(TDocument* doc, const TNodrelItem* item) {
  auto i = std::make_unique<TScenova::TImage>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *i);
  i->BufferView = Int(json, "bufferView", i->BufferView);
  i->MimeType = Str(json, "mimeType", i->MimeType);
  i->Name = Str(json, "name", i->Name);
  i->URI = Str(json, "uri", i->URI);
  return i;
}

// Every member is optional at this level, so an empty object is a valid material made of defaults.
// A texture reference that is present must still carry its "index", or the whole material fails.
std::unique_ptr<TScenova::TMaterial> ReadMaterial(TDocument* doc, const TNodrelItem* item) {
  using TAlphaMode = TScenova::TAlphaMode;
  auto m = std::make_unique<TScenova::TMaterial>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *m);
  m->AlphaCutOff = Num(json, "alphaCutoff", m->AlphaCutOff);
  if (json.IndexOf("alphaMode") >= 0) {
    // Runs only when the key is present, so "NONE" stands for a value that yields no string and is
    // rejected by the chain below.
    const std::string mode = NodrelGetString(json.GetValue("alphaMode"), "NONE");
    if (mode == "OPAQUE") m->AlphaMode = TAlphaMode::Opaque;
    else if (mode == "MASK") m->AlphaMode = TAlphaMode::Mask;
    else if (mode == "BLEND") m->AlphaMode = TAlphaMode::Blend;
    else Invalid();
  }
  m->DoubleSided = Bool(json, "doubleSided", m->DoubleSided);
  ReadFixed(json, "emissiveFactor", m->EmissiveFactor);
  if (json.IndexOf("emissiveTexture") >= 0) ReadTextureReference(json.GetValue("emissiveTexture"), m->EmissiveTexture);
  m->Name = Str(json, "name", m->Name);
  if (json.IndexOf("normalTexture") >= 0) {
    ReadTextureReference(json.GetValue("normalTexture"), m->NormalTexture);
    // "scale" sits in the same JSON object as the reference, so that object is opened a second
    // time; AsObject cannot fail here because ReadTextureReference has already passed it.
    m->NormalTexture.Scale = Num(AsObject(json.GetValue("normalTexture")), "scale", m->NormalTexture.Scale);
  }
  if (json.IndexOf("occlusionTexture") >= 0) {
    ReadTextureReference(json.GetValue("occlusionTexture"), m->OcclusionTexture);
    m->OcclusionTexture.Strength =
        Num(AsObject(json.GetValue("occlusionTexture")), "strength", m->OcclusionTexture.Strength);
  }
  if (json.IndexOf("pbrMetallicRoughness") >= 0) {
    auto& pbr = m->PBRMetallicRoughness;
    // The nested object has its own extensions and extras, which go to pbr and not to the
    // material.
    const TNodrelItemObject& p = ReadExtensionsExtras(json.GetValue("pbrMetallicRoughness"), pbr);
    ReadFixed(p, "baseColorFactor", pbr.BaseColorFactor);
    if (p.IndexOf("baseColorTexture") >= 0) ReadTextureReference(p.GetValue("baseColorTexture"), pbr.BaseColorTexture);
    pbr.MetallicFactor = Num(p, "metallicFactor", pbr.MetallicFactor);
    if (p.IndexOf("metallicRoughnessTexture") >= 0)
      ReadTextureReference(p.GetValue("metallicRoughnessTexture"), pbr.MetallicRoughnessTexture);
    pbr.RoughnessFactor = Num(p, "roughnessFactor", pbr.RoughnessFactor);
  }
  return m;
}

std::unique_ptr<TScenova::TMesh::TPrimitive> ReadPrimitive(TDocument* doc, const TNodrelItem* item) {
  auto p = std::make_unique<TScenova::TMesh::TPrimitive>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *p);
  // The attribute names are free keys, such as "POSITION", each mapped to an accessor index. They
  // are not compared with a list, so custom names are kept too.
  for (const TNodrelItemObjectProperty& a : AsObject(RequiredPlain(json, "attributes")))
    p->Attributes.Add(a.Key, NodrelGetInt64(a.Value.get(), 0));
  p->Indices = Int(json, "indices", p->Indices);
  p->Material = Int(json, "material", p->Material);
  p->Mode = Enum(json, "mode", p->Mode);
  if (json.IndexOf("targets") >= 0) {
    for (const TNodrelItemPtr& e : AsArray(json.GetValue("targets"))) {
      const TNodrelItemObject& target = AsObject(e.get());
      // Each morph target gets its own map of attribute name to accessor index. The map is filled
      // before it is added, and list order is file order, which is how glTF pairs the mesh weights
      // with the targets.
      auto map = std::make_unique<TScenovaUTF8StringHashMap>();
      for (const TNodrelItemObjectProperty& a : target) map->Add(a.Key, NodrelGetInt64(a.Value.get(), 0));
      p->Targets.Add(std::move(map));
    }
  }
  return p;
}

std::unique_ptr<TScenova::TMesh> ReadMesh(TDocument* doc, const TNodrelItem* item) {
  auto m = std::make_unique<TScenova::TMesh>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *m);
  m->Name = Str(json, "name", m->Name);
  // "primitives" must be present, and one bad primitive throws through here and discards the whole
  // mesh, including the primitives already read.
  for (const TNodrelItemPtr& e : AsArray(RequiredPlain(json, "primitives"))) m->Primitives.Add(ReadPrimitive(doc, e.get()));
  ReadValueArray(json, "weights", m->Weights, NumItem);
  return m;
}

// Matrix, rotation, scale and translation are read independently, each only if present, and are
// not combined or checked against each other. Children are indices, so a node may name one that
// comes later in the file.
std::unique_ptr<TScenova::TNode> ReadNode(TDocument* doc, const TNodrelItem* item) {
  auto n = std::make_unique<TScenova::TNode>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *n);
  n->Camera = Int(json, "camera", n->Camera);
  ReadValueArray(json, "children", n->Children, IntItem);
  ReadFixed(json, "matrix", n->Matrix);
  n->Mesh = Int(json, "mesh", n->Mesh);
  n->Name = Str(json, "name", n->Name);
  ReadFixed(json, "rotation", n->Rotation);
  ReadFixed(json, "scale", n->Scale);
  n->Skin = Int(json, "skin", n->Skin);
  ReadFixed(json, "translation", n->Translation);
  return n;
}

// No member is required; filters and wrap modes that are absent keep the values set by the
// constructor.
std::unique_ptr<TScenova::TSampler> ReadSampler(TDocument* doc, const TNodrelItem* item) {
  auto s = std::make_unique<TScenova::TSampler>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *s);
  s->MagFilter = Enum(json, "magFilter", s->MagFilter);
  s->MinFilter = Enum(json, "minFilter", s->MinFilter);
  s->Name = Str(json, "name", s->Name);
  s->WrapS = Enum(json, "wrapS", s->WrapS);
  s->WrapT = Enum(json, "wrapT", s->WrapT);
  return s;
}

// Converts the entries of scene "nodes" and skin "joints"; as in IntItem, one that does not
// convert becomes 0 and keeps its place.
std::uint64_t UIntItem(const TNodrelItem* item) { return static_cast<std::uint64_t>(NodrelGetInt64(item, 0)); }

std::unique_ptr<TScenova::TScene> ReadScene(TDocument* doc, const TNodrelItem* item) {
  auto s = std::make_unique<TScenova::TScene>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *s);
  s->Name = Str(json, "name", s->Name);
  // A scene without "nodes" is accepted and keeps an empty list, unlike a skin, where "joints"
  // must be present.
  ReadValueArray(json, "nodes", s->Nodes, UIntItem);
  return s;
}

std::unique_ptr<TScenova::TSkin> ReadSkin(TDocument* doc, const TNodrelItem* item) {
  auto s = std::make_unique<TScenova::TSkin>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *s);
  s->Name = Str(json, "name", s->Name);
  // File order must be kept: glTF matches the inverse bind matrices, and the joint numbers in the
  // vertices, to positions in this array.
  for (const TNodrelItemPtr& e : AsArray(RequiredPlain(json, "joints"))) s->Joints.push_back(UIntItem(e.get()));
  s->InverseBindMatrices = Int(json, "inverseBindMatrices", s->InverseBindMatrices);
  s->Skeleton = Int(json, "skeleton", s->Skeleton);
  return s;
}

// Sampler and source are optional indices into the Samplers and Images lists; when absent they
// keep their constructed values.
std::unique_ptr<TScenova::TTexture> ReadTexture(TDocument* doc, const TNodrelItem* item) {
  auto t = std::make_unique<TScenova::TTexture>(doc);
  const TNodrelItemObject& json = ReadExtensionsExtras(item, *t);
  t->Name = Str(json, "name", t->Name);
  t->Sampler = Int(json, "sampler", t->Sampler);
  t->Source = Int(json, "source", t->Source);
  return t;
}

template <typename T, typename F>
void ReadList(TDocument* doc, const TNodrelItem* value, TScenovaObjectList<T>& list, F read) {
  // An element is appended only after its reader returns, so a throwing reader adds nothing while
  // the elements before it remain. List positions equal JSON positions, which the index references
  // between elements depend on.
  for (const TNodrelItemPtr& e : AsArray(value)) list.Add(read(doc, e.get()));
}

}  // namespace

TScenova::TDocument::TDocument(TDocument* aDocument) : TBaseExtensionsExtrasObject(aDocument), Asset(aDocument) {
  // The default callback captures this, so it is tied to this object's address: a copy of the
  // callback held elsewhere must not be called after the document is gone.
  GetURI = [this](const std::string& uri) { return DefaultGetURI(uri); };
}

TScenova::TDocument::~TDocument() {
  // The lists go in the order the model names them (asset first); members
  // would go in reverse declaration order otherwise.
  Accessors.Clear();
  Animations.Clear();
  Buffers.Clear();
  BufferViews.Clear();
  Cameras.Clear();
  Images.Clear();
  Materials.Clear();
  Meshes.Clear();
  Nodes.Clear();
  Samplers.Clear();
  Scenes.Clear();
  Skins.Clear();
  Textures.Clear();
}

// Members are handled in file order and unknown keys are skipped. The lists are not cleared first,
// so loading into a document that already holds elements appends to them and shifts the positions
// that the new indices refer to.
void TScenova::TDocument::LoadFromJSON(const TNodrelItem* aRoot) {
  const TNodrelItemObject& root = ReadExtensionsExtras(aRoot, *this);
  // "asset" may stand anywhere in the root, so its absence is known only after the loop.
  bool assetSeen = false;
  for (const TNodrelItemObjectProperty& p : root) {
    const std::string& key = p.Key;
    const TNodrelItem* value = p.Value.get();
    if (key == "accessors") ReadList(this, value, Accessors, ReadAccessor);
    else if (key == "animations") ReadList(this, value, Animations, ReadAnimation);
    else if (key == "asset") {
      ReadAsset(value, Asset);
      assetSeen = true;
    } else if (key == "buffers") ReadList(this, value, Buffers, ReadBuffer);
    else if (key == "bufferViews") ReadList(this, value, BufferViews, ReadBufferView);
    else if (key == "cameras") ReadList(this, value, Cameras, ReadCamera);
    else if (key == "images") ReadList(this, value, Images, ReadImage);
    else if (key == "materials") ReadList(this, value, Materials, ReadMaterial);
    else if (key == "meshes") ReadList(this, value, Meshes, ReadMesh);
    else if (key == "nodes") ReadList(this, value, Nodes, ReadNode);
    else if (key == "samplers") ReadList(this, value, Samplers, ReadSampler);
    else if (key == "scene") Scene = NodrelGetInt64(value, Scene);
    else if (key == "scenes") ReadList(this, value, Scenes, ReadScene);
    else if (key == "skins") ReadList(this, value, Skins, ReadSkin);
    else if (key == "textures") ReadList(this, value, Textures, ReadTexture);
    else if (key == "extensionsUsed" || key == "extensionsRequired") {
      auto& target = key == "extensionsUsed" ? ExtensionsUsed : ExtensionsRequired;
      // An entry that yields no string is stored as an empty one, so the list keeps the length of
      // the JSON array.
      for (const TNodrelItemPtr& e : AsArray(value)) target.push_back(NodrelGetString(e.get(), std::string()));
    }
  }
  // By now the other members have been stored; the exception does not take them out again.
  if (!assetSeen) Invalid();
  // Comes last so that Buffers and Images are complete whatever order their keys had in the file.
  LoadURISources();
}

}  // namespace gd
