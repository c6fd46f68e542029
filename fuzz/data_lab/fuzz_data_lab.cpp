// Feeds arbitrary bytes to the data-lab front end. The first byte picks the
// entry; the rest holds its texts, separated by NUL bytes (a data lab, then
// the room to check it against, or the driver and Python enclave
// specifications and the root certificate of an update). Every failure must
// be a CompileError with a text; a created or updated data lab must read
// back and compile, and a compiled room must decode.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvl/data_lab/compiler/compatibility.hpp"
#include "kvl/data_lab/compiler/data_lab.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/proto.hpp"
#include "kvl/proto/utf8.hpp"
#include "fuzz_common.hpp"

namespace dl = kvl::data_lab::compiler;

namespace {

// The input's first four texts, cut at NUL bytes (missing ones empty).
std::array<std::string_view, 4> texts(std::string_view input) {
  std::array<std::string_view, 4> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t cut = input.find('\0');
    out[i] = input.substr(0, cut);
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }
  return out;
}

void compiles(std::string_view lab) {
  dl::get_data_lab_features_serialized(lab);
  kvl::proto::decode_length_delimited<data_room::DataRoom>(dl::compile_data_lab_serialized(lab));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The entries take text, which callers hand over as UTF-8.
  if (!kvl::proto::valid_utf8(input)) return 0;
  const auto [first, second, third, fourth] = texts(input);
  try {
    switch (data[0] % 6) {
      case 0:
        compiles(dl::create_data_lab_serialized(first));
        break;
      case 1:
        compiles(first);
        break;
      case 2:
        compiles(dl::update_enclave_specifications_serialized(first, second, third, std::string(fourth)));
        break;
      case 3:
        dl::is_data_lab_compatible_with_media_insights_vud_serialized(first, second);
        break;
      case 4:
        dl::is_data_lab_compatible_with_ab_media_vud_serialized(first, second);
        break;
      default:
        dl::is_data_lab_compatible_with_lookalike_media_vud_serialized(first, second);
        break;
    }
  } catch (const kvl::error::CompileError& e) {
    if (e.message().empty()) std::abort();
  }
  return 0;
}
