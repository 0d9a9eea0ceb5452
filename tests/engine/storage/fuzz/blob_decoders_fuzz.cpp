// Feeds arbitrary bytes to every stored-record decoder. A decoder must never read out of bounds
// or allocate from an unchecked count; what it accepts must re-encode to the bytes it read.
#include <cstdlib>
#include <cstring>

#include "engine/storage/blob_io.cpp"
#include "engine/storage/recognition_blob.cpp"
#include "engine/storage/script_blob.cpp"
#include "engine/storage/stroke_blob.cpp"

using namespace plumo::storage;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool isPrefix(const std::vector<uint8_t>& head, std::string_view whole) {
  return head.size() <= whole.size() && std::memcmp(head.data(), whole.data(), head.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto stroke = decode_stroke_blob(in);
  if (auto* s = std::get_if<StoredStroke>(&stroke)) require(isPrefix(encode_stroke_blob(*s), in));

  auto recognitions = decode_recognition_blob(in);
  if (auto* r = std::get_if<std::vector<StoredSegment>>(&recognitions)) {
    std::vector<uint8_t> again = encode_recognition_blob(*r);
    // The header count may promise nothing more than what was read.
    require(again.size() >= 8 && again.size() <= size &&
            std::memcmp(again.data() + 8, data + 8, again.size() - 8) == 0);
  }

  auto script = decode_script_blob(in);
  if (auto* s = std::get_if<StoredScript>(&script)) {
    std::vector<uint8_t> v4 = encode_script_blob(*s);
    auto back = decode_script_blob(std::string_view(reinterpret_cast<const char*>(v4.data()), v4.size()));
    require(std::holds_alternative<StoredScript>(back) && encode_script_blob(std::get<StoredScript>(back)) == v4);
  }

  auto block = decode_text_block_blob(in);
  (void)block;
  std::string lossy = utf8_lossy(in);
  require(utf8_error(lossy).empty());
  return 0;
}
