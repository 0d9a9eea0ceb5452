// Loading a model file: parsing, safety checks, operator support and declared shapes.
// Everything read from the file is checked before use; external data is refused outright.
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

#include <onnx/checker.h>

#include "engine/onnx/graph.h"

namespace plumo::onnx {

namespace detail {

// Turns the bytes of an ONNX model into the engine's own nodes, initializers and input and output
// descriptions, and lets the caller fix input shapes afterwards. fromFile reads the file and hands
// it to fromBytes, which parses the protobuf message and passes it to loadProto for checking and
// conversion. A Model is built only from a message that passed those checks. Once converted, the
// message is cleared and later calls work on the converted data. fixInput narrows an input and
// discards the plan, so a plan must be asked for again after it.
ElementType elementTypeOf(int32_t onnxType) {
  switch (onnxType) {
    case ::onnx::TensorProto_DataType_FLOAT: return ElementType::f32;
    case ::onnx::TensorProto_DataType_INT64: return ElementType::i64;
    case ::onnx::TensorProto_DataType_INT32: return ElementType::i32;
    case ::onnx::TensorProto_DataType_BOOL: return ElementType::boolean;
    default: return ElementType::other;
  }
}

namespace {

// The file may hold a number outside the enum, which has no name to print, so the number itself is
// shown.
std::string dataTypeName(int32_t t) {
  return ::onnx::TensorProto_DataType_IsValid(t)
             ? ::onnx::TensorProto_DataType_Name(static_cast<::onnx::TensorProto_DataType>(t))
             : "type " + std::to_string(t);
}

template <class T, class Field>
void copyTyped(Tensor& out, std::span<T> dst, const Field& field, const std::string& name) {
  if (static_cast<int64_t>(field.size()) != out.size())
    fail("tensor '" + name + "' declares " + std::to_string(out.size()) + " values but holds " +
         std::to_string(field.size()));
  for (size_t i = 0; i < dst.size(); ++i) dst[i] = static_cast<T>(field.Get(static_cast<int>(i)));
}

}  // namespace

Tensor tensorFromProto(const ::onnx::TensorProto& p) {
  const std::string& name = p.name();
  // Entries in external_data are enough for a refusal, even when the location field does not say
  // external.
  if (p.data_location() == ::onnx::TensorProto_DataLocation_EXTERNAL || p.external_data_size() > 0)
    fail("tensor '" + name + "' refers to external data, which is not supported");
  std::vector<int64_t> shape(p.dims().begin(), p.dims().end());
  int32_t dt = p.data_type();
  bool isDouble = dt == ::onnx::TensorProto_DataType_DOUBLE;
  // DOUBLE has no element type of its own here and is narrowed to f32. Its width in the file is
  // still 8 bytes, which is why isDouble is tested again wherever raw data is measured or read.
  ElementType type = isDouble ? ElementType::f32 : elementTypeOf(dt);
  if (type == ElementType::other)
    fail("tensor '" + name + "' has element type " + dataTypeName(dt) + ", which is not supported");
  // The declared size must match the data the file holds before anything is allocated for it.
  uint64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) fail("tensor '" + name + "' has a negative dimension");
    // Dividing the limit, instead of multiplying first, keeps the test itself from overflowing.
    // With count at 2^30, a dimension of 1024 just reaches 2^40 and 1025 is refused.
    if (d != 0 && count > (uint64_t{1} << 40) / static_cast<uint64_t>(d))
      fail("tensor '" + name + "' of shape " + formatDims(shape) + " is too large");
    count *= static_cast<uint64_t>(d);
  }
  uint64_t held = 0;
  if (p.has_raw_data()) {
    uint64_t width = isDouble ? 8 : type == ElementType::i64 ? 8 : type == ElementType::boolean ? 1 : 4;
    held = p.raw_data().size() / width;
    // A count of UINT64_MAX can never match, as the declared count is at most 2^40. Without this,
    // 10 bytes would pass as two floats.
    if (p.raw_data().size() % width != 0) held = UINT64_MAX;
  } else {
    switch (dt) {
      case ::onnx::TensorProto_DataType_FLOAT: held = static_cast<uint64_t>(p.float_data_size()); break;
      case ::onnx::TensorProto_DataType_DOUBLE: held = static_cast<uint64_t>(p.double_data_size()); break;
      case ::onnx::TensorProto_DataType_INT64: held = static_cast<uint64_t>(p.int64_data_size()); break;
      // INT32 and BOOL values both arrive in int32_data.
      default: held = static_cast<uint64_t>(p.int32_data_size()); break;
    }
  }
  if (held != count)
    fail("tensor '" + name + "' of shape " + formatDims(shape) + " holds " +
         (p.has_raw_data() ? std::to_string(p.raw_data().size()) + " bytes of data"
                           : std::to_string(held) + " values"));
  Tensor out(type, shape);
  if (p.has_raw_data()) {
    const std::string& raw = p.raw_data();
    // The divisor is at least 1, so an empty tensor does not cause a division by zero.
    size_t width = isDouble ? 8 : out.byteSize() / std::max<int64_t>(out.size(), 1);
    if (out.size() == 0 ? !raw.empty() : raw.size() != static_cast<size_t>(out.size()) * width)
      fail("tensor '" + name + "' of shape " + formatDims(shape) + " holds " + std::to_string(raw.size()) +
           " bytes of data");
    if (isDouble) {
      auto dst = out.f32();
      for (size_t i = 0; i < dst.size(); ++i) {
        double v;
        // The string promises no alignment for a double, so each value is copied out before it is
        // narrowed.
        std::memcpy(&v, raw.data() + i * 8, 8);
        dst[i] = static_cast<float>(v);
      }
    } else if (!raw.empty()) {
      std::memcpy(out.mutableRaw(), raw.data(), raw.size());
      // Stored booleans are 0 or 1, so a raw byte such as 5 becomes 1.
      if (type == ElementType::boolean)
        for (uint8_t& b : out.boolean()) b = b ? 1 : 0;
    }
    return out;
  }
  switch (dt) {
    case ::onnx::TensorProto_DataType_FLOAT: copyTyped(out, out.f32(), p.float_data(), name); break;
    case ::onnx::TensorProto_DataType_DOUBLE: copyTyped(out, out.f32(), p.double_data(), name); break;
    case ::onnx::TensorProto_DataType_INT64: copyTyped(out, out.i64(), p.int64_data(), name); break;
    case ::onnx::TensorProto_DataType_INT32: copyTyped(out, out.i32(), p.int32_data(), name); break;
    case ::onnx::TensorProto_DataType_BOOL:
      copyTyped(out, out.boolean(), p.int32_data(), name);
      for (uint8_t& b : out.boolean()) b = b ? 1 : 0;
      break;
    default: break;
  }
  return out;
}

}  // namespace detail

namespace {

using detail::fail;

constexpr int kMinOpset = 11;
// Opset 18 moves the axes of ReduceMean, ReduceMax and others from an attribute to an input. Their
// kernels are registered to read the attribute, so raising this limit needs changes there as well.
constexpr int kMaxOpset = 17;

ValueInfo valueInfoOf(const ::onnx::ValueInfoProto& v) {
  ValueInfo info;
  info.name = v.name();
  if (!v.type().has_tensor_type()) fail("value '" + v.name() + "' is not a tensor");
  const auto& tt = v.type().tensor_type();
  // An element type without a counterpart becomes other and does not fail here.
  info.type = detail::elementTypeOf(tt.elem_type());
  if (tt.has_shape()) {
    info.hasShape = true;
    for (const auto& d : tt.shape().dim()) {
      if (d.has_dim_value()) {
        if (d.dim_value() < 0) fail("value '" + v.name() + "' has a negative dimension");
        info.shape.push_back(Dim::fixed(d.dim_value()));
      } else if (d.has_dim_param()) {
        info.shape.push_back(Dim::named(d.dim_param()));
      } else {
        info.shape.push_back(Dim{});
      }
    }
  }
  return info;
}

// The kind is set together with the value, because the Node getters refuse a kind they did not
// expect. Tensor attributes pass the same checks as initializers. Kinds not listed, such as
// graphs, fail with a message that names the node through where.
detail::Attribute attributeOf(const ::onnx::AttributeProto& a, const std::string& where) {
  detail::Attribute out;
  using AP = ::onnx::AttributeProto;
  switch (a.type()) {
    case AP::INT: out.kind = detail::Attribute::i; out.intValue = a.i(); break;
    case AP::FLOAT: out.kind = detail::Attribute::f; out.floatValue = a.f(); break;
    case AP::STRING: out.kind = detail::Attribute::s; out.stringValue = a.s(); break;
    case AP::TENSOR:
      out.kind = detail::Attribute::t;
      out.tensorValue = detail::tensorFromProto(a.t());
      break;
    case AP::INTS:
      out.kind = detail::Attribute::ints;
      out.intList.assign(a.ints().begin(), a.ints().end());
      break;
    case AP::FLOATS:
      out.kind = detail::Attribute::floats;
      out.floatList.assign(a.floats().begin(), a.floats().end());
      break;
    case AP::STRINGS:
      out.kind = detail::Attribute::strings;
      out.stringList.assign(a.strings().begin(), a.strings().end());
      break;
    default: fail(where + ": attribute '" + a.name() + "' has a kind that is not supported");
  }
  return out;
}

std::unique_ptr<ModelData> loadProto(std::unique_ptr<ModelData> m) {
  const auto& proto = m->proto;
  if (!proto.has_graph()) fail("the model has no graph");
  // Stays -1 when no import of the default domain is found. The empty domain and ai.onnx mean the
  // same, and if both appear the last one counts.
  m->opset = -1;
  for (const auto& o : proto.opset_import())
    if (o.domain().empty() || o.domain() == "ai.onnx") m->opset = static_cast<int>(o.version());
  if (m->opset < 0) fail("the model imports no opset of the default domain");
  if (m->opset < kMinOpset || m->opset > kMaxOpset)
    fail("opset " + std::to_string(m->opset) + " is not supported (" + std::to_string(kMinOpset) + " to " +
         std::to_string(kMaxOpset) + " are)");
  const auto& g = proto.graph();
  if (g.sparse_initializer_size() > 0) fail("sparse initializers are not supported");

  // Operators first, so an unsupported one is named even if other checks would fail later.
  for (const auto& n : g.node()) {
    bool defaultDomain = n.domain().empty() || n.domain() == "ai.onnx";
    std::string op = defaultDomain ? n.op_type() : n.domain() + "." + n.op_type();
    // An operator from another domain is refused even if its name is in the table, since the table
    // is keyed by name alone.
    if (!defaultDomain || !detail::findKernel(n.op_type())) fail("unsupported operator " + op);
  }
  // Each node against its operator's schema (input counts, attribute kinds), so that shape inference
  // and the kernels only see nodes of a form they know. Graph-level rules are left to our own checks:
  // models in the wild omit output shapes, which the full checker would refuse.
  try {
    ::onnx::checker::CheckerContext ctx;
    ctx.set_ir_version(static_cast<int>(proto.ir_version()));
    std::unordered_map<std::string, int> imports;
    for (const auto& o : proto.opset_import()) imports[o.domain()] = static_cast<int>(o.version());
    ctx.set_opset_imports(imports);
    ::onnx::checker::LexicalScopeContext scope;
    for (const auto& n : g.node()) ::onnx::checker::check_node(n, ctx, scope);
  } catch (const std::exception& e) {
    // The checker throws its own exception type, which becomes an Error here.
    fail(std::string("the model is not valid: ") + e.what());
  }

  // Initializers come before the inputs because older models list their weights as graph inputs
  // too. Those names are skipped below, so the caller is asked only for values the file does not
  // hold.
  for (const auto& init : g.initializer()) {
    if (m->initializers.count(init.name())) fail("initializer '" + init.name() + "' is defined twice");
    m->initializers.emplace(init.name(), detail::tensorFromProto(init));
  }
  for (const auto& in : g.input())
    if (!m->initializers.count(in.name())) m->inputs.push_back(valueInfoOf(in));
  for (const auto& out : g.output()) m->declaredOutputs.push_back(valueInfoOf(out));

  for (const auto& n : g.node()) {
    detail::Node node;
    node.op = n.op_type();
    node.name = n.name();
    node.opset = m->opset;
    // Empty names stand for omitted optional inputs and must be kept, or later inputs would move
    // to the wrong position.
    node.inputs.assign(n.input().begin(), n.input().end());
    node.outputs.assign(n.output().begin(), n.output().end());
    std::string where = node.op + (node.name.empty() ? "" : " '" + node.name + "'");
    for (const auto& a : n.attribute()) node.attributes[a.name()] = attributeOf(a, where);
    m->nodes.push_back(std::move(node));
  }
  // proto and g refer into this message, so nothing may read them after this line.
  m->proto.Clear();  // everything needed is converted; the weights need not be held twice
  return m;
}

}  // namespace

Model::Model(std::unique_ptr<ModelData> data) : data_(std::move(data)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

Model Model::fromBytes(std::span<const uint8_t> bytes) {
  // ParseFromArray takes its length as an int, which sets this limit.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) fail("the model is larger than 2 GiB");
  auto m = std::make_unique<ModelData>();
  if (!m->proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    fail("the bytes are not a readable ONNX model");
  try {
    return Model(loadProto(std::move(m)));
  } catch (const Error&) {
    // An Error already carries its full message and passes unchanged; other standard exceptions,
    // such as a failed allocation, are turned into one below.
    throw;
  } catch (const std::exception& e) {
    fail(std::string("the model cannot be loaded: ") + e.what());
  }
}

Model Model::fromFile(const std::string& path) {
  std::error_code ec;
  // On Linux, opening a directory can succeed and only the read fails, so it is caught first to
  // give a clear message. This overload does not throw; if the query itself fails, the open below
  // reports the problem.
  if (std::filesystem::is_directory(path, ec)) fail(path + ": " + std::strerror(EISDIR));
  std::ifstream file(path, std::ios::binary);
  if (!file) fail(path + ": " + std::strerror(errno));
  file.seekg(0, std::ios::end);
  std::streamoff size = file.tellg();
  if (size < 0) fail(path + ": cannot read the file size");
  if (size > static_cast<std::streamoff>(INT_MAX)) fail(path + ": the model is larger than 2 GiB");
  file.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) fail(path + ": read failed");
  return fromBytes(bytes);
}

const std::vector<ValueInfo>& Model::inputs() const { return data_->inputs; }
// Gives the outputs of the prepared plan, or those the file declares if preparing fails. As
// fixInput drops the plan, fetch the outputs again after calling it.
const std::vector<ValueInfo>& Model::outputs() const {
  try {
    return prepare()->outputs();
  } catch (const Error&) {
    return data_->declaredOutputs;  // prepare() reports the failure when it is asked for a plan
  }
}

// The input is changed only after every check has passed, so a failed call leaves it and the plan
// as they were. Calls can only narrow: once a dimension is fixed at 4, a later call asking for 8
// is refused.
void Model::fixInput(size_t index, const std::vector<Dim>& shape, std::optional<ElementType> type) {
  if (index >= data_->inputs.size())
    fail("the model has " + std::to_string(data_->inputs.size()) + " inputs, no input " + std::to_string(index));
  ValueInfo& in = data_->inputs[index];
  std::string what = "input " + std::to_string(index) + " '" + in.name + "'";
  // The caller can confirm the element type but not change it.
  if (type && *type != in.type)
    fail(what + " holds " + std::string(typeName(in.type)) + ", not " + std::string(typeName(*type)));
  ValueInfo next = in;
  next.hasShape = true;
  next.shape = shape;
  if (in.hasShape) {
    bool fits = in.shape.size() == shape.size();
    for (size_t i = 0; fits && i < shape.size(); ++i) {
      if (in.shape[i].isFixed() && shape[i].isFixed() && in.shape[i].value != shape[i].value) fits = false;
      // A declared [N, 3, 224] and a requested [4, 3, W] give [4, 3, 224], while [4, 1, 224] is
      // refused because 3 and 1 are both fixed.
      if (in.shape[i].isFixed()) next.shape[i] = in.shape[i];  // the model's own size is the stricter one
    }
    if (!fits) fail(what + " has the shape " + formatShape(in) + ", which cannot be " + formatShape(shape));
  }
  for (const Dim& d : shape)
    if (d.value < -1) fail(what + ": negative size in " + formatShape(shape));
  in = next;
  // A plan made for the old shape may no longer fit.
  data_->plan.reset();
}

void Model::fixInput(const std::string& name, const std::vector<Dim>& shape, std::optional<ElementType> type) {
  // If several inputs share a name, the first one is used.
  for (size_t i = 0; i < data_->inputs.size(); ++i)
    if (data_->inputs[i].name == name) return fixInput(i, shape, type);
  fail("the model has no input '" + name + "'");
}

}  // namespace plumo::onnx
