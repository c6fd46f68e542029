// Feeds arbitrary bytes to the data science room front end. The first byte
// picks the entry:
//   compile: the rest is a room's JSON; a room that compiles must verify
//     against its own output and give back its text, and upgrade;
//   verify: the second byte is the number of commits (mod 4), then the
//     length-delimited room, that many length-delimited commits and the
//     room's JSON; the verify must succeed or fail with a VerificationError.
// Every other failure must be an error value with a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/data_science/data_room/data_science_data_room.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/proto/utf8.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "fuzz_common.hpp"

namespace {

using Room = kvl::data_science::data_room::DataScienceDataRoom;
using Compile = kvl::Compile<Room>;

// Cuts one length-delimited frame (prefix and payload) off `input`; the
// rest of the input when it holds no whole frame.
std::string_view frame(std::string_view& input) {
  std::size_t len = 0;
  std::size_t prefix = 0;
  std::size_t whole = input.size();
  if (kvl::room_encoding::read_length_prefix(input, len, prefix) && len <= input.size() - prefix) whole = prefix + len;
  const std::string_view out = input.substr(0, whole);
  input.remove_prefix(whole);
  return out;
}

void compile(std::string_view text) {
  // The room's text comes from callers as UTF-8 (the raw-bytes reader, which
  // checks it, is the verify's).
  if (!kvl::proto::valid_utf8(text)) return;
  std::optional<Room> room;
  try {
    room.emplace(Room::from_text(text));
  } catch (const kvl::json::Error&) {
    return;
  }
  std::optional<Compile::Output> out;
  try {
    out.emplace(Compile::compile(std::move(*room), text.size()));
  } catch (const kvl::error::CompileError& e) {
    if (e.message().empty()) std::abort();
    return;
  }
  const std::string high_level = out->high_level.str();
  // The output verifies against itself and reads back as the same room.
  const Room verified = Compile::verify(out->data_room.to_string(), std::move(out->commits), high_level);
  if (verified.to_json_text() != high_level) std::abort();
  try {
    Room::upgrade_to_latest(Room::from_text(text)).to_json_text();
  } catch (const kvl::error::CompileError& e) {
    if (e.message().empty()) std::abort();
  }
}

void verify(std::string_view input) {
  if (input.empty()) return;
  const std::size_t commits = static_cast<unsigned char>(input[0]) % 4;
  input.remove_prefix(1);
  const std::string_view room = frame(input);
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < commits; ++i) frames.emplace_back(frame(input));
  try {
    Compile::verify(room, std::move(frames), input);
  } catch (const kvl::error::VerificationError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
    compile(input);
  else
    verify(input);
  return 0;
}
