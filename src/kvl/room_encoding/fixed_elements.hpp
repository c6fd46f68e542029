// Runs of a room's elements that are the same in every room that has them,
// encoded once.
//
// Most of a compiled room is the same from one room of a version to the
// next: the embedded scripts and archives, the containers with their mounts
// and commands, the validation pipelines. What a room changes in them is
// the enclave each compute node runs on (the attestation specification id
// and the worker protocol at the end of every branch) and, in a few static
// nodes, the content (a validation pipeline's configuration file). A
// `FixedElements` is such a run made once from elements built as usual,
// with stand-in enclaves (`kStandInEnclaves`) where the room's go: every
// element without a branch on a stand-in enclave is kept as its encoded
// entry, consecutive ones as one block; every branch on a stand-in enclave
// as the encoded bytes around its enclave fields. An element stream
// (`ElementStream::add_fixed`) then writes the run into a room with the
// room's enclaves: each block with one copy, each branch with its lengths,
// its constant bytes and the room's enclave fields, large lent
// configurations (embedded scripts and archives) and the run's own longer
// bytes left out to be copied once, where the room is written out: a room
// refers to the run until it is written out (the families keep theirs for
// the life of the process).
//
// An opening is a static node of the run whose configuration the room
// gives: its element is kept without its configuration, and each room that
// adds the run gives the configurations of the run's openings, in their
// order.
//
// A FixedElements made from the builders' elements writes what the builders'
// elements write: the family tests compare the two for every version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/proto/blob.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::room_encoding {

// The two enclaves of a room: the element id of each one's attestation
// specification and its worker protocol.
struct Enclaves {
  std::string_view driver_specification_id;
  std::uint32_t driver_protocol = 0;
  std::string_view python_specification_id;
  std::uint32_t python_protocol = 0;
};

// Enclaves to build the elements of a FixedElements on: a run keeps nothing
// of its enclaves, so any ids that its elements use for nothing else do.
extern const Enclaves kStandInEnclaves;

class FixedElements {
 public:
  FixedElements() = default;
  // The run of `elements`, whose branches run on the enclaves
  // `stand_ins` (or on none of them; such a branch is kept as it is).
  // `openings`: the ids of the run's static nodes whose configuration each
  // room gives, in the order the room gives them. Throws kvl::error::Defect
  // when an element that is kept whole names a stand-in enclave, or when an
  // opening is not a branch on a stand-in enclave of the run.
  FixedElements(std::span<const ::data_room::ConfigurationElement> elements, const Enclaves& stand_ins,
                std::span<const std::string_view> openings = {});

  // How many elements the run has.
  std::size_t size() const noexcept { return elements_; }
  bool empty() const noexcept { return elements_ == 0; }
  // How many configurations a room gives.
  std::size_t openings() const noexcept { return openings_; }

 private:
  friend class ElementStream;

  // Bytes of `bytes_`.
  struct Range {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // A block of whole entries, or a branch on an enclave of the room.
  struct Piece {
    bool branch = false;
    bool python = false;  // a branch's enclave: the Python one, else the driver
    std::int32_t opening = -1;  // a branch whose configuration the room gives
    Range bytes;  // a block: its entries
    // A branch, written as
    //   entry tag, len(E), before_node, len(C), before_branch, len(B),
    //   config field, after_config, enclave fields, after_branch
    // where E is the element's length, C the compute node's and B the
    // branch's.
    Range before_node;    // the element's id field and the compute node's tag
    Range before_branch;  // the node name field and the branch's tag
    Range config_field;   // the configuration's field, or only its tag and length when it is left out
    std::string_view left_out;  // a large lent configuration, written out where the room is
    Range after_config;   // the dependencies and the output format
    Range after_branch;   // the rest of the compute node (its rate limiting)
  };

  std::string_view bytes(Range r) const noexcept { return std::string_view(bytes_).substr(r.offset, r.size); }

  std::string bytes_;
  std::vector<Piece> pieces_;
  std::size_t elements_ = 0;
  std::size_t openings_ = 0;
};

}  // namespace kvl::room_encoding
