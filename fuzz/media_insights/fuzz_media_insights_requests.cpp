// Fuzzes the two entries that read outside input about media insights
// rooms: the request compiler (request text and credentials) and the
// response decompiler (request text and the driver's answer), and the
// stored-room reader behind them, and compiles stored rooms (a compiled room
// must decode). Seeded from the family's test inputs (seeds/, written by
// fuzz/make_seeds.py): rooms of every compute version. The input is the request text, a NUL
// byte, then the bytes of the credentials or the answer; the first byte
// chooses the entry. Every failure must be a CompileError with a text; a
// success must give a driver request that decodes, or an answer that is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media_insights/data_room/data_room.hpp"
#include "kvl/media_insights/request/request.hpp"
#include "kvl/media_insights/response/response.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/proto.hpp"
#include "kvl/proto/utf8.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto [text, bytes] = split_at_nul(input);
  // The entries take text, which callers hand over as UTF-8.
  if (!kvl::proto::valid_utf8(text)) return 0;
  try {
    using kvl::media_insights::data_room::FrontEnd;
    switch (data[0] % 4) {
      case 0: {
        const std::string request = kvl::media_insights::request::compile_serialized(text, bytes);
        kvl::proto::decode_length_delimited<gcg::GcgRequest>(request);
        break;
      }
      case 1: {
        const std::string answer = kvl::media_insights::response::decompile_serialized(text, bytes);
        kvl::json::parse_value(answer);
        break;
      }
      case 3:
        kvl::proto::decode_length_delimited<data_room::DataRoom>(FrontEnd::compile_serialized(text).to_string());
        break;
      default: {
        const auto vud = FrontEnd::read(text);
        const std::string written = FrontEnd::write(vud);
        if (FrontEnd::write(FrontEnd::read(written)) != written) {
          std::abort();
        }
        break;
      }
    }
  } catch (const kvl::error::CompileError& e) {
    if (e.message().empty()) std::abort();
  }
  return 0;
}
