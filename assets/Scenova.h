// Scenova: a glTF 2.0 asset in memory (the glTF 2.0 specification, section 5
// "Properties Reference"), read from .gltf JSON text or a .glb container.
//
// The model mirrors the JSON one to one: a TScenova::TDocument with typed
// lists, objects referring to each other by list index (-1 for none); nothing
// is resolved or validated while reading. The reader is strict about
// structure (kinds, required members, array lengths, enumeration strings) and
// lenient about scalars, which go through the Nodrel getters. Failures raise
// EScenovaInvalidDocument with the short messages below; resource failures
// raise EInOutError "I/O error".
//
// Bad input: every length read from a file is compared with the bytes that
// are really there before anything is allocated; decoded arrays are bounded
// by the data they come from and by kMaxDecodedSize (base/DecodeLimits.h);
// external files open only below the document's RootPath (relative URIs,
// percent-decoded, "/" and "\" both separating), are regular files of at most
// 2 GiB, and a missing one raises an error naming its path.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/Nodrel.h"
#include "assets/ScenovaContainers.h"
#include "base/Stream.h"

namespace gd {

class EScenova : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EScenovaInvalidDocument : public EScenova {
 public:
  using EScenova::EScenova;
};

// An external resource that cannot be read whole, or an image whose view or
// buffer does not hold its bytes.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(const std::string& message = "I/O error") : std::runtime_error(message) {}
};

inline constexpr const char* kScenovaInvalidGLTF = "Invalid GLTF document";
inline constexpr const char* kScenovaInvalidGLB = "Invalid GLB document";
inline constexpr const char* kScenovaInvalid = "Invalid document";

// Each "/" or "\" of the URI made the platform's separator "/"; nothing else
// changes.
std::string ConvertURIPathSeparators(const std::string& uri);

// Strict RFC 4648 base64 (length a multiple of 4, only the alphabet, "=" only
// as the last one or two characters): on success the bytes are written to
// the stream and true is returned; otherwise nothing is written.
bool Base64Decode(std::string_view text, Stream& stream);

struct TScenova {
  class TDocument;

  using TVector2 = std::array<float, 2>;
  using TVector3 = std::array<float, 3>;
  using TVector4 = std::array<float, 4>;
  using TUInt32Vector4 = std::array<std::uint32_t, 4>;
  using TMatrix4x4 = std::array<float, 16>;  // column-major

  using TVector2DynamicArray = std::vector<TVector2>;
  using TVector3DynamicArray = std::vector<TVector3>;
  using TVector4DynamicArray = std::vector<TVector4>;
  using TUInt32Vector4DynamicArray = std::vector<TUInt32Vector4>;
  using TMatrix4x4DynamicArray = std::vector<TMatrix4x4>;
  using TScenovaUInt8DynamicArray = std::vector<std::uint8_t>;
  using TScenovaUInt32DynamicArray = std::vector<std::uint32_t>;
  using TScenovaFloatDynamicArray = std::vector<float>;
  using TScenovaDoubleDynamicArray = std::vector<double>;

  // Opens the resource a UTF-8 URI names; nullptr for none.
  using TGetURI = std::function<std::unique_ptr<Stream>(const std::string& uri)>;

  enum class TComponentType : std::uint16_t {
    None = 0, SignedByte = 5120, UnsignedByte = 5121, SignedShort = 5122, UnsignedShort = 5123,
    UnsignedInt = 5125, Float = 5126,
  };
  enum class TTargetType : std::uint16_t { None = 0, ArrayBuffer = 34962, ElementArrayBuffer = 34963 };
  enum class TAlphaMode : std::uint8_t { Opaque = 0, Mask = 1, Blend = 2 };
  enum class TMode : std::uint8_t {
    Points = 0, Lines = 1, LineLoop = 2, LineStrip = 3, Triangles = 4, TriangleStrip = 5, TriangleFan = 6,
  };
  enum class TMagFilter : std::uint16_t { None = 0, Nearest = 9728, Linear = 9729 };
  enum class TMinFilter : std::uint16_t {
    None = 0, Nearest = 9728, Linear = 9729, NearestMipMapNearest = 9984, LinearMipMapNearest = 9985,
    NearestMipMapLinear = 9986, LinearMipMapLinear = 9987,
  };
  enum class TWrappingMode : std::uint16_t { Repeat_ = 10497, ClampToEdge = 33071, MirroredRepeat = 33648 };

  class TBaseObject {
   public:
    explicit TBaseObject(TDocument* document) : Document(document) {}
    virtual ~TBaseObject() = default;
    TBaseObject(const TBaseObject&) = delete;
    TBaseObject& operator=(const TBaseObject&) = delete;
    TDocument* Document;  // not owned
  };

  class TBaseExtensionsExtrasObject : public TBaseObject {
   public:
    using TBaseObject::TBaseObject;
    TNodrelItemObject Extensions;
    TNodrelItemObject Extras;
  };

  class TAccessor : public TBaseExtensionsExtrasObject {
   public:
    enum class TType : std::uint8_t { None = 0, Scalar = 1, Vec2 = 2, Vec3 = 3, Vec4 = 4, Mat2 = 5, Mat3 = 6, Mat4 = 7 };

    class TSparse : public TBaseExtensionsExtrasObject {
     public:
      class TIndices : public TBaseExtensionsExtrasObject {
       public:
        using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
        TComponentType ComponentType = TComponentType::None;
        std::int64_t BufferView = 0;
        std::uint64_t ByteOffset = 0;
        bool Empty = false;
      };
      class TValues : public TBaseExtensionsExtrasObject {
       public:
        using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
        std::int64_t BufferView = 0;
        std::uint64_t ByteOffset = 0;
        bool Empty = false;
      };
      explicit TSparse(TDocument* d) : TBaseExtensionsExtrasObject(d), Indices(d), Values(d) {}
      std::int64_t Count = 0;
      TIndices Indices;
      TValues Values;
      bool Empty() const { return Count == 0; }
    };

    explicit TAccessor(TDocument* d) : TBaseExtensionsExtrasObject(d), Sparse(d) {}
    std::string Name;
    TComponentType ComponentType = TComponentType::None;
    TType Type_ = TType::None;
    std::int64_t BufferView = -1;
    std::uint64_t ByteOffset = 0;
    std::uint64_t Count = 0;
    bool Normalized = false;
    TScenovaDynamicArray<float> MinArray, MaxArray;
    TSparse Sparse;

    // Decoding (accessor elements to arrays); aForVertex rounds the stride up
    // to a multiple of 4 as vertex attributes require.
    TScenovaDoubleDynamicArray DecodeAsDoubleArray(bool aForVertex) const;
    TScenovaUInt32DynamicArray DecodeAsUInt32Array(bool aForVertex) const;
    TScenovaFloatDynamicArray DecodeAsFloatArray(bool aForVertex) const;
    TVector2DynamicArray DecodeAsVector2Array(bool aForVertex) const;
    TVector3DynamicArray DecodeAsVector3Array(bool aForVertex) const;
    TVector4DynamicArray DecodeAsVector4Array(bool aForVertex) const;
    TUInt32Vector4DynamicArray DecodeAsUInt32Vector4Array(bool aForVertex) const;
    TVector4DynamicArray DecodeAsColorArray(bool aForVertex) const;
    TMatrix4x4DynamicArray DecodeAsMatrix4x4Array(bool aForVertex) const;
  };

  class TAnimation : public TBaseExtensionsExtrasObject {
   public:
    class TChannel : public TBaseExtensionsExtrasObject {
     public:
      class TTarget : public TBaseExtensionsExtrasObject {
       public:
        using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
        std::int64_t Node = -1;
        std::string Path;
        bool Empty = false;
      };
      explicit TChannel(TDocument* d) : TBaseExtensionsExtrasObject(d), Target(d) {}
      std::int64_t Sampler = -1;
      TTarget Target;
    };
    class TSampler : public TBaseExtensionsExtrasObject {
     public:
      enum class TType : std::uint8_t { Linear = 0, Step = 1, CubicSpline = 2 };
      using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
      std::int64_t Input = -1;
      std::int64_t Output = -1;
      TType Interpolation = TType::Linear;
    };
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    TScenovaObjectList<TChannel> Channels;
    TScenovaObjectList<TSampler> Samplers;
  };

  class TAsset : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Copyright, Generator, MinVersion;
    std::string Version = "2.0";
    bool Empty = false;
  };

  class TBuffer : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::uint64_t ByteLength = 0;  // as declared; never compared with Data
    std::string Name, URI;
    MemoryStream Data;
  };

  class TBufferView : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    std::int64_t Buffer = -1;
    std::uint64_t ByteOffset = 0, ByteLength = 0, ByteStride = 0;
    TTargetType Target = TTargetType::None;
  };

  class TCamera : public TBaseExtensionsExtrasObject {
   public:
    enum class TType : std::uint8_t { None = 0, Orthographic = 1, Perspective = 2 };
    class TOrthographic : public TBaseExtensionsExtrasObject {
     public:
      using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
      // 1.0E27 and -1.0E27 (single-precision patterns 0x6C4ECB8F, 0xEC4ECB8F).
      float XMag = 1.0E27f, YMag = 1.0E27f, ZNear = -1.0E27f, ZFar = -1.0E27f;
      bool Empty = false;
    };
    class TPerspective : public TBaseExtensionsExtrasObject {
     public:
      using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
      float AspectRatio = 1.778f, YFov = 0.252f, ZNear = 0.1f, ZFar = 1000.0f;
      bool Empty = false;
    };
    explicit TCamera(TDocument* d) : TBaseExtensionsExtrasObject(d), Orthographic(d), Perspective(d) {}
    TType Type_ = TType::None;
    TOrthographic Orthographic;
    TPerspective Perspective;
    std::string Name;
  };

  class TImage : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::int64_t BufferView = -1;
    std::string Name, URI, MimeType;

    // Writes the image's bytes into aStream (see the .cpp for where it ends).
    void GetResourceData(Stream& aStream) const;
    bool IsExternalResource() const;
  };

  class TMaterial : public TBaseExtensionsExtrasObject {
   public:
    class TTexture : public TBaseExtensionsExtrasObject {
     public:
      using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
      std::int64_t Index = -1;
      std::int64_t TexCoord = 0;
      bool Empty() const { return Index < 0; }
    };
    class TNormalTexture : public TTexture {
     public:
      using TTexture::TTexture;
      float Scale = 1.0f;
    };
    class TOcclusionTexture : public TTexture {
     public:
      using TTexture::TTexture;
      float Strength = 1.0f;
    };
    class TPBRMetallicRoughness : public TBaseExtensionsExtrasObject {
     public:
      explicit TPBRMetallicRoughness(TDocument* d)
          : TBaseExtensionsExtrasObject(d), BaseColorTexture(d), MetallicRoughnessTexture(d) {}
      TVector4 BaseColorFactor{1.0f, 1.0f, 1.0f, 1.0f};
      TTexture BaseColorTexture;
      float RoughnessFactor = 1.0f;
      float MetallicFactor = 1.0f;
      TTexture MetallicRoughnessTexture;
      bool Empty() const {
        return BaseColorTexture.Empty() && MetallicRoughnessTexture.Empty() && RoughnessFactor == 1.0f &&
               MetallicFactor == 1.0f;
      }
    };
    explicit TMaterial(TDocument* d)
        : TBaseExtensionsExtrasObject(d), NormalTexture(d), OcclusionTexture(d), PBRMetallicRoughness(d),
          EmissiveTexture(d) {}
    std::string Name;
    float AlphaCutOff = 0.5f;
    TAlphaMode AlphaMode = TAlphaMode::Opaque;
    bool DoubleSided = false;
    TNormalTexture NormalTexture;
    TOcclusionTexture OcclusionTexture;
    TPBRMetallicRoughness PBRMetallicRoughness;
    TTexture EmissiveTexture;
    TVector3 EmissiveFactor{0.0f, 0.0f, 0.0f};
  };

  class TMesh : public TBaseExtensionsExtrasObject {
   public:
    class TPrimitive : public TBaseExtensionsExtrasObject {
     public:
      using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
      TMode Mode = TMode::Triangles;
      std::int64_t Indices = -1;
      std::int64_t Material = -1;
      TScenovaUTF8StringHashMap Attributes;  // name -> accessor, -1 missing
      TScenovaObjectList<TScenovaUTF8StringHashMap> Targets;
    };
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    TScenovaDynamicArray<float> Weights;
    TScenovaObjectList<TPrimitive> Primitives;
  };

  class TNode : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    std::int64_t Camera = -1, Mesh = -1, Skin = -1;
    TMatrix4x4 Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TVector4 Rotation{0.0f, 0.0f, 0.0f, 1.0f};
    TVector3 Scale{1.0f, 1.0f, 1.0f};
    TVector3 Translation{0.0f, 0.0f, 0.0f};
    TScenovaDynamicArray<std::int64_t> Children;
    TScenovaDynamicArray<float> Weights;  // not filled by the reader
  };

  class TSampler : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    TMagFilter MagFilter = TMagFilter::None;
    TMinFilter MinFilter = TMinFilter::None;
    TWrappingMode WrapS = TWrappingMode::Repeat_;
    TWrappingMode WrapT = TWrappingMode::Repeat_;
    bool Empty() const {
      return Name.empty() && MagFilter == TMagFilter::None && MinFilter == TMinFilter::None &&
             WrapS == TWrappingMode::Repeat_ && WrapT == TWrappingMode::Repeat_;
    }
  };

  class TScene : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    TScenovaDynamicArray<std::uint64_t> Nodes;
  };

  class TSkin : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    std::int64_t InverseBindMatrices = -1;
    std::int64_t Skeleton = -1;
    TScenovaDynamicArray<std::uint64_t> Joints;
  };

  class TTexture : public TBaseExtensionsExtrasObject {
   public:
    using TBaseExtensionsExtrasObject::TBaseExtensionsExtrasObject;
    std::string Name;
    std::int64_t Sampler = -1;
    std::int64_t Source = -1;
  };

  class TDocument : public TBaseExtensionsExtrasObject {
   public:
    // aDocument: the document recorded in Document (the renderer passes none).
    explicit TDocument(TDocument* aDocument = nullptr);
    ~TDocument() override;

    TAsset Asset;
    TScenovaObjectList<TAccessor> Accessors;
    TScenovaObjectList<TAnimation> Animations;
    TScenovaObjectList<TBuffer> Buffers;
    TScenovaObjectList<TBufferView> BufferViews;
    TScenovaObjectList<TCamera> Cameras;
    TScenovaObjectList<TImage> Images;
    TScenovaObjectList<TMaterial> Materials;
    TScenovaObjectList<TMesh> Meshes;
    TScenovaObjectList<TNode> Nodes;
    TScenovaObjectList<TSampler> Samplers;
    std::int64_t Scene = -1;
    TScenovaObjectList<TScene> Scenes;
    TScenovaObjectList<TSkin> Skins;
    TScenovaObjectList<TTexture> Textures;
    std::vector<std::string> ExtensionsUsed, ExtensionsRequired;
    // Folder against which relative URIs resolve; empty: no external file
    // opens through the default opener.
    std::string RootPath;
    TGetURI GetURI;  // the default opener below unless replaced

    // A .gltf (JSON text; UTF-8 unless a byte-order mark says otherwise) or
    // a .glb stream, told apart by the first four bytes.
    void LoadFromStream(Stream& aStream);
    // A GLB container from the stream's position.
    void LoadFromBinary(Stream& aStream);
    // Reads a parsed JSON tree (the caller keeps the tree), then the buffers'
    // URIs.
    void LoadFromJSON(const TNodrelItem* aRoot);
    // Appends the bytes a URI names to aStream, then rewinds aStream.
    void LoadURISource(const std::string& aURI, Stream& aStream);
    void LoadURISources();
    std::unique_ptr<Stream> DefaultGetURI(const std::string& aURI) const;
  };
};

}  // namespace gd
