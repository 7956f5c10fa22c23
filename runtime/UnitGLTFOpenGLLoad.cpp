// Loading: a TScenova document into the renderer's arrays (lights of
// KHR_lights_punctual, animations, images, samplers, textures, materials,
// meshes, skins, cameras, nodes, scenes, the joint hierarchy, the bounding
// box and the joint-matrix buffer grouping). No GL here.
#include <algorithm>
#include <cmath>
#include <limits>

#include "assets/Nodrel.h"
#include "base/DecodeLimits.h"
#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

namespace {

// A null item and an item of another kind both give nullptr, so lookups can be chained through Get
// and AsArray without a test at each step. The kind is checked before the static_cast, which does
// no check of its own.
const TNodrelItemObject* AsObject(const TNodrelItem* item) {
  return item && item->Kind() == TNodrelKind::Object ? static_cast<const TNodrelItemObject*>(item) : nullptr;
}
const TNodrelItemArray* AsArray(const TNodrelItem* item) {
  return item && item->Kind() == TNodrelKind::Array ? static_cast<const TNodrelItemArray*>(item) : nullptr;
}
const TNodrelItem* Get(const TNodrelItemObject* object, std::string_view key) {
  return object ? object->GetValue(key) : nullptr;
}

// Refuses a node listed among its own descendants (glTF 2.0 s. 3.5.3 asks
// for a disjoint forest; a cycle would make every walk endless).
void CheckAcyclic(const std::vector<TGLTFOpenGL::TNode>& nodes) {
  // Depth-first search with three states per node: kNew is unvisited, kOnPath lies on the path
  // from the current root down to the node being examined, kDone has had its whole subtree
  // checked. Only meeting a kOnPath node again means a cycle; a kDone node is merely shared by two
  // parents and is let through.
  enum : std::uint8_t { kNew, kOnPath, kDone };
  std::vector<std::uint8_t> state(nodes.size(), kNew);
  // The path is kept in a vector instead of the call stack, so a very deep hierarchy cannot
  // exhaust the call stack.
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next child
  for (std::size_t root = 0; root < nodes.size(); ++root) {
    if (state[root] != kNew) continue;
    stack.push_back({root, 0});
    state[root] = kOnPath;
    while (!stack.empty()) {
      // Both names refer into the vector itself. The push_back further down may reallocate it, so
      // neither may be used after that call within the same pass.
      auto& [node, next] = stack.back();
      const auto& children = nodes[node].Children;
      if (next >= children.size()) {
        state[node] = kDone;
        stack.pop_back();
        continue;
      }
      // The position advances before the child is entered, so the parent resumes at its next child
      // once this one is popped.
      const std::uint64_t child = children[next++];
      // Out-of-range child indices are passed over here, as WalkScene does too.
      if (child >= nodes.size()) continue;
      // With 0 -> 1 -> 2 -> 0, the path holds 0, 1 and 2 when node 2 lists child 0, which is still
      // kOnPath, and the load is refused. A node that lists itself is caught the same way.
      if (state[child] == kOnPath) throw EGLTFOpenGL("Cyclic node hierarchy");
      if (state[child] == kNew) {
        state[child] = kOnPath;
        stack.push_back({std::size_t(child), 0});
      }
    }
  }
}

}  // namespace

TGLTFOpenGL::TGLTFOpenGL() {
  // The lambda captures this, so it must not be called after the object is gone.
  GetURI = [this](const std::string& uri) { return DefaultGetURI(uri); };
}

TGLTFOpenGL::~TGLTFOpenGL() {
  // Unload comes first, while the arrays that Clear empties are still filled.
  Unload();
  Clear();
}

void TGLTFOpenGL::Clear() {
  // Does nothing unless a load has finished; LoadFromDocument sets Loaded as its last step.
  if (!Loaded) return;
  Loaded = false;
  Lights.clear();
  Animations.clear();
  Materials.clear();
  Meshes.clear();
  Skins.clear();
  Cameras.clear();
  Nodes.clear();
  Images.clear();
  Samplers.clear();
  Textures.clear();
  Joints.clear();
  Scenes.clear();
  SkinShaderStorageBufferObjects.clear();
  MorphTargetVertexShaderStorageBufferObjects.clear();
  NodeMeshPrimitiveShaderStorageBufferObjects.clear();
  MaterialUniformBufferObjects.clear();
  LightShaderStorageBufferObjectData.clear();
  LightShaderStorageBufferObjectHandle = 0;
  LightShaderStorageBufferObjectSize = 0;
  NodeNameHashMap.clear();
}

std::unique_ptr<Stream> TGLTFOpenGL::DefaultGetURI(const std::string& aURI) const {
  // The document reader's opener: relative URIs below RootPath only.
  TScenova::TDocument resolver;
  // RootPath is copied at each call, so a change made after construction still takes effect.
  resolver.RootPath = RootPath;
  return resolver.DefaultGetURI(aURI);
}

void TGLTFOpenGL::LoadFromStream(Stream& aStream) {
  TScenova::TDocument document;
  // The root has to be set before parsing, so that URIs met while reading resolve against it. The
  // document is a local and dies on return, so the arrays must not keep references into it.
  document.RootPath = RootPath;
  document.LoadFromStream(aStream);
  LoadFromDocument(document);
}

void TGLTFOpenGL::WalkScene(const TScene& scene, std::vector<TWalkEntry>& out) const {
  // Pre-order, children in list order, each node once (a node shared by two
  // parents is drawn under the first).
  out.clear();
  // Indexed by node. It is tested when a child is pushed and again when an entry is popped,
  // because a node can be pushed under two parents before either entry is reached.
  std::vector<std::uint8_t> seen(Nodes.size(), 0);
  std::vector<TWalkEntry> stack;
  // Roots and children are pushed in reverse since the last one pushed is popped first. Roots {0,
  // 3} with children {1, 2} under node 0 give the stack 3, 0, then 3, 2, 1, and so the output 0,
  // 1, 2, 3. Roots carry parent -1.
  for (auto it = scene.Nodes.rbegin(); it != scene.Nodes.rend(); ++it)
    if (*it < Nodes.size()) stack.push_back({std::int64_t(*it), -1});
  while (!stack.empty()) {
    const TWalkEntry e = stack.back();
    stack.pop_back();
    if (seen[std::size_t(e.Node)]) continue;
    seen[std::size_t(e.Node)] = 1;
    // A node is written out before its children are pushed, so a parent precedes the children
    // recorded under it. LoadFromDocument relies on this when it reads the parent's world matrix.
    out.push_back(e);
    const auto& children = Nodes[std::size_t(e.Node)].Children;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (*it < Nodes.size() && !seen[std::size_t(*it)]) stack.push_back({std::int64_t(*it), e.Node});
  }
}

void TGLTFOpenGL::LoadFromDocument(const TScenova::TDocument& doc) {
  // A second load is ignored until Clear has run. The order of the steps below matters: textures
  // come before materials, lights and meshes before nodes, and nodes before the animation checks
  // and the scene walk.
  if (Loaded) return;
  // Bytes of baked data (vertices, targets, animation keys, images): one
  // accessor may be named by any number of primitives and targets, so the
  // sum is bounded, not only each decode.
  std::uint64_t budget = kMaxDecodedSize;

  // Step 0 and 1: lights.
  const bool usesLights = std::find(doc.ExtensionsUsed.begin(), doc.ExtensionsUsed.end(), "KHR_lights_punctual") !=
                          doc.ExtensionsUsed.end();
  CountNormalShadowMaps = 0;
  CountCubeMapShadowMaps = 0;
  if (usesLights) {
    const TNodrelItemObject* ext = AsObject(doc.Extensions.GetValue("KHR_lights_punctual"));
    if (const TNodrelItemArray* list = AsArray(Get(ext, "lights"))) {
      Lights.resize(std::size_t(list->Count()));
      for (std::int64_t i = 0; i < list->Count(); ++i) {
        TLight& light = Lights[std::size_t(i)];
        const TNodrelItemObject* item = AsObject(list->GetItem(i));
        // An entry that is not an object still occupies its slot, so the light indices used by
        // nodes keep their meaning. Zero intensity and a black colour keep it from adding light.
        if (!item) {
          light = TLight{};
          light.Intensity = 0;
          light.OuterConeAngle = 0;
          light.Color = {0, 0, 0};
          light.Node = 0;
          light.ShadowMapIndex = 0;
          continue;
        }
        light.Name = NodrelGetString(item->GetValue("name"), "");
        const std::string type = NodrelGetString(item->GetValue("type"), "");
        // Shadows are on by default. A name containing "_noshadows" turns them off whatever
        // castShadows says.
        light.CastShadows = light.Name.find("_noshadows") == std::string::npos &&
                            NodrelGetBoolean(item->GetValue("castShadows"), true);
        light.Type_ = type == "directional" ? 1 : type == "point" ? 2 : type == "spot" ? 3 : 0;
        // Point lights number their cube maps separately from the other shadow maps. A
        // directional, a point and a spot light, all casting shadows, get the indices 0, 0 and 1,
        // leaving one cube map and two normal maps counted.
        if (light.CastShadows) {
          if (light.Type_ == 2)
            light.ShadowMapIndex = CountCubeMapShadowMaps++;
          else
            light.ShadowMapIndex = CountNormalShadowMaps++;
        }
        light.Intensity = float(NodrelGetNumber(item->GetValue("intensity"), 1.0));
        light.Range = float(NodrelGetNumber(item->GetValue("range"), 0.0));
        if (const TNodrelItemObject* spot = AsObject(item->GetValue("spot"))) {
          light.InnerConeAngle = float(NodrelGetNumber(spot->GetValue("innerConeAngle"), 0.0));
          light.OuterConeAngle = float(NodrelGetNumber(spot->GetValue("outerConeAngle"), 0.7853981633974483));
        }
        // At most three components are read. A shorter array leaves the remaining ones at the
        // light's initial colour, and an entry that is not a number counts as 1.
        if (const TNodrelItemArray* color = AsArray(item->GetValue("color")))
          for (std::int64_t k = 0; k < std::min<std::int64_t>(3, color->Count()); ++k)
            light.Color[std::size_t(k)] = float(NodrelGetNumber(color->GetItem(k), 1.0));
      }
    }
  }

  // Step 2: animations.
  for (const auto& a : doc.Animations) {
    TAnimation animation;
    animation.Name = a->Name;
    for (const auto& c : a->Channels) {
      TChannel channel;
      // The node index is only copied here, because Nodes is still empty; it is checked after the
      // node step.
      channel.Node = c->Target.Node;
      const std::string& path = c->Target.Path;
      if (path == "translation") channel.Target = 0;
      else if (path == "rotation") channel.Target = 1;
      else if (path == "scale") channel.Target = 2;
      else if (path == "weights") channel.Target = 3;
      else throw EGLTFOpenGL("Non-supported animation channel target path \"" + path + "\"");
      if (c->Sampler < 0 || c->Sampler >= a->Samplers.Count()) throw EGLTFOpenGL("Non-existent sampler");
      const auto& sampler = a->Samplers[c->Sampler];
      switch (sampler.Interpolation) {
        case TScenova::TAnimation::TSampler::TType::Linear: channel.Interpolation = 0; break;
        case TScenova::TAnimation::TSampler::TType::Step: channel.Interpolation = 1; break;
        case TScenova::TAnimation::TSampler::TType::CubicSpline: channel.Interpolation = 2; break;
        default: throw EGLTFOpenGL("Non-supported animation sampler interpolation method type");
      }
      const auto& input = doc.Accessors[sampler.Input];
      const auto& output = doc.Accessors[sampler.Output];
      // Each element is charged 16 bytes, the size of four floats, whatever its real type. 100 key
      // times with 100 outputs cost 3200 bytes. The charge comes before decoding, so an oversized
      // channel is refused before its arrays are built.
      const std::uint64_t bytes = (input.Count + output.Count) * 16;
      if (bytes > budget) throw EGLTFOpenGL("glTF scene too large");
      budget -= bytes;
      channel.InputTimeArray = input.DecodeAsFloatArray(false);
      // The target decides which one of the three output arrays is filled; the range check after
      // the node step reads the same one.
      switch (channel.Target) {
        case 0:
        case 2: channel.OutputVector3Array = output.DecodeAsVector3Array(false); break;
        case 1:
          // For two cubic keys the array holds six entries, in-tangent, value and out-tangent for
          // each key, and only entries 1 and 4 are normalized. In the other modes every entry is.
          channel.OutputVector4Array = output.DecodeAsVector4Array(false);
          // Key quaternions are made unit length; the in- and out-tangents
          // of a cubic spline are derivatives, not rotations (glTF 2.0
          // Appendix C), and keep their length.
          for (std::size_t k = 0; k < channel.OutputVector4Array.size(); ++k)
            if (channel.Interpolation != 2 || k % 3 == 1)
              channel.OutputVector4Array[k] = GLTFVector4Normalize(channel.OutputVector4Array[k]);
          break;
        default: channel.OutputScalarArray = output.DecodeAsFloatArray(false); break;
      }
      animation.Channels.push_back(std::move(channel));
    }
    Animations.push_back(std::move(animation));
  }

  // Step 3 to 5: images, samplers, textures.
  for (const auto& i : doc.Images) {
    TImage image;
    image.Name = i->Name;
    image.URI = i->URI;
    image.MimeType = i->MimeType;
    // Only embedded images have their bytes taken over here. For an external one Data is left
    // unfilled and the URI is kept.
    if (!i->IsExternalResource()) {
      MemoryStream data;
      i->GetResourceData(data);
      if (data.Bytes().size() > budget) throw EGLTFOpenGL("glTF scene too large");
      budget -= data.Bytes().size();
      image.Data = std::move(data.Bytes());
    }
    Images.push_back(std::move(image));
  }
  for (const auto& s : doc.Samplers)
    Samplers.push_back({s->Name, std::uint16_t(s->MagFilter), std::uint16_t(s->MinFilter), std::uint16_t(s->WrapS),
                        std::uint16_t(s->WrapT)});
  for (const auto& t : doc.Textures) Textures.push_back({t->Name, t->Source, t->Sampler, 0, 0});

  // Step 6 and 7.
  LoadMaterials(doc);
  // Meshes draw on the budget left by animations and images. They must exist before the node loop,
  // which copies their default weights, and before the bounding box is built.
  LoadMeshes(doc, budget);

  // Step 8: skins.
  for (const auto& s : doc.Skins) {
    TSkin skin;
    skin.Name = s->Name;
    skin.Skeleton = s->Skeleton;
    if (s->InverseBindMatrices >= 0) {
      const auto& accessor = doc.Accessors[s->InverseBindMatrices];
      if (accessor.Count * 64 > budget) throw EGLTFOpenGL("glTF scene too large");
      skin.InverseBindMatrices = accessor.DecodeAsMatrix4x4Array(false);
    }
    // Three 4x4 float matrices of 64 bytes are charged per joint, so 100 joints cost 19200 bytes.
    const std::uint64_t jointBytes = std::uint64_t(s->Joints.size()) * 64 * 3;
    if (jointBytes > budget) throw EGLTFOpenGL("glTF scene too large");
    budget -= jointBytes;
    skin.Matrices.resize(s->Joints.size());
    skin.Joints.assign(s->Joints.begin(), s->Joints.end());
    // A matrix list that is missing or shorter than the joint list is replaced as a whole, not
    // padded: three matrices for four joints become four identities. Every joint index therefore
    // has a matrix.
    if (skin.InverseBindMatrices.size() < skin.Joints.size())
      skin.InverseBindMatrices.assign(skin.Joints.size(), GLTFMatrix4x4Identity());
    Skins.push_back(std::move(skin));
  }

  // Step 9: cameras.
  for (const auto& c : doc.Cameras) {
    TCamera camera;
    camera.Name = c->Name;
    camera.Type_ = std::uint8_t(c->Type_);
    // Only the members of the camera's own projection are copied; the others keep the defaults of
    // TCamera.
    if (c->Type_ == TScenova::TCamera::TType::Perspective) {
      camera.AspectRatio = c->Perspective.AspectRatio;
      camera.YFov = c->Perspective.YFov;
      camera.ZNear = c->Perspective.ZNear;
      camera.ZFar = c->Perspective.ZFar;
    } else if (c->Type_ == TScenova::TCamera::TType::Orthographic) {
      camera.XMag = c->Orthographic.XMag;
      camera.YMag = c->Orthographic.YMag;
      camera.ZNear = c->Orthographic.ZNear;
      camera.ZFar = c->Orthographic.ZFar;
    }
    Cameras.push_back(camera);
  }

  // Step 10: nodes.
  for (std::int64_t index = 0; index < doc.Nodes.Count(); ++index) {
    const auto& n = doc.Nodes[index];
    TNode node;
    node.Name = n.Name;
    // Unnamed nodes are not entered. When two nodes share a name the later one replaces the
    // earlier, so GetNodeIndex returns the highest index.
    if (!node.Name.empty()) NodeNameHashMap[node.Name] = index;
    node.Mesh = n.Mesh;
    node.Camera = n.Camera;
    node.Skin = n.Skin;
    // -1 means the node is no joint. Step 12 changes it to -2 for nodes named by a skin, then to a
    // joint number.
    node.Joint = -1;
    node.Matrix = n.Matrix;
    node.Translation = n.Translation;
    node.Rotation = n.Rotation;
    node.Scale = n.Scale;
    node.Weights.assign(n.Weights.begin(), n.Weights.end());
    if (node.Mesh >= 0 && node.Mesh < std::int64_t(Meshes.size())) {
      const auto& meshWeights = Meshes[std::size_t(node.Mesh)].Weights;
      // The node's own weights win and the mesh supplies only the missing tail. A node with one
      // weight on a mesh with three keeps its own and takes the mesh's second and third.
      for (std::size_t k = node.Weights.size(); k < meshWeights.size(); ++k) node.Weights.push_back(meshWeights[k]);
    }
    // A negative index turns into a huge unsigned one, -1 into 2^64 - 1, so the single upper-bound
    // test in CheckAcyclic and WalkScene rejects it as well.
    for (std::int64_t child : n.Children) node.Children.push_back(std::uint64_t(child));
    node.Light = -1;
    if (usesLights) {
      if (const TNodrelItemObject* ext = AsObject(n.Extensions.GetValue("KHR_lights_punctual"))) {
        const std::int64_t light = NodrelGetInt64(ext->GetValue("light"), -1);
        // An index outside Lights leaves the node without a light. If several nodes name one
        // light, each keeps its own reference, but the light's Node is the last of them.
        if (light >= 0 && light < std::int64_t(Lights.size())) {
          Lights[std::size_t(light)].Node = std::int32_t(index);
          node.Light = light;
        }
      }
    }
    Nodes.push_back(std::move(node));
  }
  // This has to wait until all nodes are stored, since a child may have a higher index than its
  // parent.
  CheckAcyclic(Nodes);

  // Animation outputs must hold what sampling reads (glTF 2.0 s. 3.11: one
  // value per key, three for cubic splines, times the morph-weight count for
  // "weights"); a channel naming no node is refused too.
  for (const TAnimation& animation : Animations)
    for (const TChannel& c : animation.Channels) {
      if (c.Node >= std::int64_t(Nodes.size())) throw EGLTFOpenGL("Invalid animation channel");
      // A channel with no target node or no keys is accepted without a length check.
      if (c.Node < 0 || c.InputTimeArray.empty()) continue;
      const std::uint64_t perKey = c.Interpolation == 2 ? 3 : 1;
      const std::uint64_t keys = c.InputTimeArray.size();
      std::uint64_t have = 0, width = 1;
      if (c.Target == 0 || c.Target == 2) have = c.OutputVector3Array.size();
      else if (c.Target == 1) have = c.OutputVector4Array.size();
      else {
        have = c.OutputScalarArray.size();
        // The width is the node's weight count after the mesh defaults were filled in. Four cubic
        // keys on a node with five weights need 4 * 3 * 5 = 60 scalars; surplus values are
        // allowed.
        width = Nodes[std::size_t(c.Node)].Weights.size();
      }
      if (have < keys * perKey * width) throw EGLTFOpenGL("Invalid animation channel");
    }

  // Step 11: scenes.
  for (const auto& s : doc.Scenes) Scenes.push_back({s->Name, std::vector<std::uint64_t>(s->Nodes.begin(), s->Nodes.end())});

  // Step 12: joint hierarchy and bounding box.
  Scene = doc.Scene;
  const float inf = std::numeric_limits<float>::infinity();
  // The box starts inside out, so that the first point added sets both corners. It stays that way
  // when no scene reaches a mesh.
  BoundingBox = {{inf, inf, inf}, {-inf, -inf, -inf}};
  // -2 marks a joint that has no number yet. Testing for -1 makes a node listed by several skins,
  // or twice in one, count once. A joint that no scene reaches stays at -2.
  for (const TSkin& skin : Skins)
    for (std::int64_t j : skin.Joints)
      if (j >= 0 && j < std::int64_t(Nodes.size()) && Nodes[std::size_t(j)].Joint == -1) Nodes[std::size_t(j)].Joint = -2;
  std::vector<TWalkEntry> walk;
  std::vector<TGLTFMatrix4x4> world(Nodes.size());
  // Holds, for each visited node, the nearest joint at or above it. It lets a joint find its
  // parent joint across plain nodes: with joint A over plain node B over joint C, B passes on A
  // and C becomes a child of A.
  std::vector<std::int64_t> passedJoint(Nodes.size(), -1);
  for (const TScene& scene : Scenes) {
    WalkScene(scene, walk);
    for (const TWalkEntry& e : walk) {
      TNode& node = Nodes[std::size_t(e.Node)];
      const std::int64_t parentJoint = e.Parent < 0 ? -1 : passedJoint[std::size_t(e.Parent)];
      std::int64_t joint = parentJoint;
      if (node.Joint == -2) {
        // Joints are numbered in walk order, so a parent joint has a lower number than its
        // children.
        node.Joint = std::int64_t(Joints.size());
        Joints.push_back({parentJoint, e.Node, {}, 0});
        if (parentJoint >= 0) {
          // This reference is taken after the push_back above, which may have moved the array.
          TJoint& parent = Joints[std::size_t(parentJoint)];
          parent.Children.push_back(node.Joint);
          parent.CountChildren = std::int64_t(parent.Children.size());
        }
        joint = node.Joint;
      }
      passedJoint[std::size_t(e.Node)] = joint;
      const TGLTFMatrix4x4 parentMatrix = e.Parent < 0 ? GLTFMatrix4x4Identity() : world[std::size_t(e.Parent)];
      // The world matrix is parent * matrix * translation * rotation * scale. glTF gives a node
      // either a matrix or the three separate parts, so the product is right as long as the unused
      // form is the identity.
      TGLTFMatrix4x4 m = GLTFMatrixProduct(parentMatrix, node.Matrix);
      m = GLTFMatrixProduct(m, GLTFMatrix4x4Translate(node.Translation));
      m = GLTFMatrixProduct(m, GLTFMatrix4x4FromQuaternion(node.Rotation));
      m = GLTFMatrixProduct(m, GLTFMatrix4x4Scale(node.Scale));
      world[std::size_t(e.Node)] = m;
      if (node.Mesh >= 0 && node.Mesh < std::int64_t(Meshes.size())) {
        const TGLTFBoundingBox& box = Meshes[std::size_t(node.Mesh)].BoundingBox;
        BoundingBox = GLTFBoundingBoxExtend(BoundingBox, GLTFVector3TransformAffine(m, box.Min));
        BoundingBox = GLTFBoundingBoxExtend(BoundingBox, GLTFVector3TransformAffine(m, box.Max));
      }
    }
  }

  // Step 13: joint-matrix buffers.
  for (std::size_t s = 0; s < Skins.size(); ++s) {
    TSkin& skin = Skins[s];
    const std::int64_t bytes = std::int64_t(skin.Joints.size()) * 64;
    // Skins are packed in order, and a new buffer starts when the next skin would exceed the
    // limit. A skin is never split: one larger than the limit still goes whole into a buffer of
    // its own.
    if (SkinShaderStorageBufferObjects.empty() ||
        SkinShaderStorageBufferObjects.back().Size + bytes > kGLTFMaxSkinBufferSize)
      SkinShaderStorageBufferObjects.emplace_back();
    TSkinShaderStorageBufferObject& buffer = SkinShaderStorageBufferObjects.back();
    skin.SkinShaderStorageBufferObjectIndex = std::int64_t(SkinShaderStorageBufferObjects.size()) - 1;
    // The offset counts matrices and the byte offset counts bytes, 64 per matrix. If skins of 30
    // and 20 joints share a buffer, the second gets offset 30, byte offset 1920 and byte size
    // 1280. Both are read before the buffer's totals grow.
    skin.SkinShaderStorageBufferObjectOffset = buffer.Count;
    skin.SkinShaderStorageBufferObjectByteOffset = buffer.Count * 64;
    skin.SkinShaderStorageBufferObjectByteSize = bytes;
    buffer.Count += std::int64_t(skin.Joints.size());
    buffer.Size += bytes;
    buffer.Skins.push_back(std::int64_t(s));
    buffer.CountSkins = std::int64_t(buffer.Skins.size());
  }
  Loaded = true;
}

void TGLTFOpenGL::AddDefaultDirectionalLight(float dx, float dy, float dz, float r, float g, float b) {
  // The light is added only when there is none yet. Call this after loading, because
  // LoadFromDocument resets both shadow map counts.
  if (!Lights.empty()) return;
  CountNormalShadowMaps = 1;
  CountCubeMapShadowMaps = 0;
  TLight light;
  light.Name = "DefaultDirectionalLight";
  light.Type_ = 1;
  // The light hangs on no node, so its direction is stored in the light itself.
  light.Node = kGLTFLightNodeless;
  light.ShadowMapIndex = 0;
  light.Intensity = 1.0f;
  light.Range = std::numeric_limits<float>::infinity();
  light.InnerConeAngle = 0;
  light.OuterConeAngle = 0;
  light.Direction = {dx, dy, dz};
  light.Color = {r, g, b};
  light.CastShadows = true;
  Lights.push_back(light);
}

float TGLTFOpenGL::GetAnimationStartTime(std::int64_t a) const {
  // An index outside the list gives 0 rather than an error, here and in GetAnimationEndTime.
  if (a < 0 || a >= std::int64_t(Animations.size())) return 0.0f;
  float result = 0.0f;
  const auto& channels = Animations[std::size_t(a)].Channels;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (channels[c].InputTimeArray.empty()) continue;
    // Only the first key of a channel is looked at, which relies on glTF key times being in
    // ascending order. Channels starting at 0.5 and 0.2 give 0.2.
    result = c == 0 ? channels[c].InputTimeArray.front() : std::min(result, channels[c].InputTimeArray.front());
  }
  return result;
}

float TGLTFOpenGL::GetAnimationEndTime(std::int64_t a) const {
  if (a < 0 || a >= std::int64_t(Animations.size())) return 0.0f;
  // An animation without any keys is reported as ending at 1, so its length is not zero.
  float result = 1.0f;
  const auto& channels = Animations[std::size_t(a)].Channels;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (channels[c].InputTimeArray.empty()) continue;
    // The last key is the latest one for the same reason: channels ending at 2 and 3.5 give 3.5.
    result = c == 0 ? channels[c].InputTimeArray.back() : std::max(result, channels[c].InputTimeArray.back());
  }
  return result;
}

std::int64_t TGLTFOpenGL::GetNodeIndex(const std::string& aNodeName) const {
  const auto it = NodeNameHashMap.find(aNodeName);
  // -1 stands for an unknown name, and also for the empty name, which is never entered in the map.
  return it == NodeNameHashMap.end() ? -1 : it->second;
}

// The caller owns the instance. It is handed a plain pointer to this object, which does not keep
// the object alive.
std::unique_ptr<TGLTFOpenGL::TInstance> TGLTFOpenGL::AcquireInstance() { return std::make_unique<TInstance>(this); }

}  // namespace gd
