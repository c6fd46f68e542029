// Fuzzes the length-delimited decoder of the three messages that arrive from
// outside: DataRoom, ConfigurationCommit and GcgResponse. The first input
// byte chooses the message. A decoded value must encode, decode again to an
// equal value and encode to the same bytes; a decode whose Blobs view the
// input gives the same value or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvl/proto/proto.hpp"

namespace {

template <class M>
void round_trip(std::string_view input) {
  M first;
  try {
    first = kvl::proto::decode_length_delimited<M>(input);
  } catch (const kvl::proto::DecodeError& e) {
    // Every error renders, and viewing the input fails the same way.
    if (e.display().empty() || e.debug().empty()) std::abort();
    try {
      (void)kvl::proto::decode_length_delimited<M>(input, {.blobs_view_input = true});
    } catch (const kvl::proto::DecodeError& again) {
      if (!(again == e)) std::abort();
      return;
    }
    std::abort();
  }
  // Viewing the input decodes the same value.
  if (!(kvl::proto::decode_length_delimited<M>(input, {.blobs_view_input = true}) == first)) std::abort();
  std::string encoded = kvl::proto::encode_length_delimited(first);
  M second = kvl::proto::decode_length_delimited<M>(encoded);
  if (!(second == first)) std::abort();
  if (kvl::proto::encode_length_delimited(second) != encoded) std::abort();
  if (kvl::proto::debug_text(second) != kvl::proto::debug_text(first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      round_trip<data_room::DataRoom>(input);
      break;
    case 1:
      round_trip<data_room::ConfigurationCommit>(input);
      break;
    default:
      round_trip<gcg::GcgResponse>(input);
      break;
  }
  return 0;
}
