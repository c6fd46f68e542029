// Feeds arbitrary bytes to the lookalike media front end. The first byte
// picks the entry; the rest is its text, then (for the request compiler and
// the response decompiler) a NUL and the bytes of the credentials or the
// driver's answer. Every failure must be a CompileError with a text; a
// created room must read back and compile, a compiled room and a driver
// request must decode, an answer must be JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/lookalike_media/request/request.hpp"
#include "kvl/lookalike_media/response/response.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/gcg.pb.hpp"
#include "kvl/proto/proto.hpp"
#include "kvl/proto/utf8.hpp"
#include "fuzz_common.hpp"

namespace lm = kvl::lookalike_media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto [text, bytes] = split_at_nul(input);
  // The entries take text, which callers hand over as UTF-8.
  if (!kvl::proto::valid_utf8(text)) return 0;
  try {
    switch (data[0] % 5) {
      case 0: {
        const std::string room = lm::data_room::create_serialized(text);
        lm::data_room::features_serialized(room);
        kvl::proto::decode_length_delimited<data_room::DataRoom>(lm::data_room::compile_serialized(room).to_string());
        break;
      }
      case 1:
        kvl::proto::decode_length_delimited<data_room::DataRoom>(lm::data_room::compile_serialized(text).to_string());
        break;
      case 2:
        lm::data_room::features_serialized(text);
        kvl::json::parse_value(lm::data_room::consumed_datasets_serialized(text));
        break;
      case 3:
        kvl::proto::decode_length_delimited<gcg::GcgRequest>(lm::request::compile_serialized(text, bytes));
        break;
      default:
        kvl::json::parse_value(lm::response::decompile_serialized(text, bytes));
        break;
    }
  } catch (const kvl::error::CompileError& e) {
    if (e.message().empty()) std::abort();
  }
  return 0;
}
