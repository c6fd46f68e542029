#include "kvl/room_encoding/fixed_elements.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/splice.hpp"
#include "kvl/proto/wire.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::room_encoding {
namespace {

using proto::detail::delimited_len;
using proto::detail::put_len;
using proto::detail::put_varint;
using proto::detail::varint_len;

// Tags (field number and wire type) of the fields written here.
constexpr char kEntry = (1 << 3) | 2;          // DataRoomConfiguration.elements
constexpr char kElementIdTag = (1 << 3) | 2;   // ConfigurationElement.id
constexpr char kComputeNode = (2 << 3) | 2;    // ConfigurationElement.ComputeNode
constexpr char kNodeNameTag = (1 << 3) | 2;    // ComputeNode.node_name
constexpr char kBranch = (3 << 3) | 2;         // ComputeNode.Branch
constexpr char kConfig = (1 << 3) | 2;         // ComputeNodeBranch.config
constexpr char kProtocol = (4 << 3) | 2;       // ComputeNodeBranch.protocol
constexpr char kSpecification = (5 << 3) | 2;  // ComputeNodeBranch.attestation_specification_id
constexpr char kVersion = (1 << 3) | 0;        // ComputeNodeProtocol.version

void append_len(std::string& out, std::size_t n) {
  char buffer[10];
  out.append(buffer, static_cast<std::size_t>(put_varint(buffer, n) - buffer));
}

// A text field; an empty text is left out, as the encoder leaves it out.
void append_text_field(std::string& out, char tag, std::string_view text) {
  if (text.empty()) return;
  out.push_back(tag);
  append_len(out, text.size());
  out.append(text);
}

// The enclave fields of a branch (its protocol and its attestation
// specification id), as the encoder writes them.
std::size_t protocol_len(std::uint32_t protocol) { return protocol != 0 ? 1 + varint_len(protocol) : 0; }
std::size_t enclave_fields_len(std::uint32_t protocol, std::string_view id) {
  const std::size_t len = protocol_len(protocol);
  return 1 + varint_len(len) + len + (id.empty() ? 0 : 1 + delimited_len(id.size()));
}
char* put_enclave_fields(char* p, std::uint32_t protocol, std::string_view id) {
  *p++ = kProtocol;
  const std::size_t len = protocol_len(protocol);
  p = put_len(p, len);
  if (len != 0) {
    *p++ = kVersion;
    p = put_varint(p, protocol);
  }
  if (!id.empty()) {
    *p++ = kSpecification;
    p = put_len(p, id.size());
    std::memcpy(p, id.data(), id.size());
    p += id.size();
  }
  return p;
}

char* put(char* p, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// A run's own bytes from this size on are left out of the stream's bytes
// too, to be copied once, where the room is written out: below it, copying
// them twice costs less than another piece to write out.
constexpr std::size_t kLeftOutRunBytes = 512;

}  // namespace

const Enclaves kStandInEnclaves{"stand-in driver enclave", 0x7F7F7F01, "stand-in python enclave", 0x7F7F7F02};

FixedElements::FixedElements(std::span<const ::data_room::ConfigurationElement> elements, const Enclaves& stand_ins,
                             std::span<const std::string_view> openings)
    : elements_(elements.size()), openings_(openings.size()) {
  std::vector<bool> found(openings.size(), false);
  const auto range = [this](std::size_t from) {
    return Range{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(bytes_.size() - from)};
  };
  for (const ::data_room::ConfigurationElement& element : elements) {
    const ::data_room::ComputeNode* node = element.element.get_ComputeNode();
    const ::data_room::ComputeNodeBranch* branch = node != nullptr ? node->node.get_Branch() : nullptr;
    const bool on_driver = branch != nullptr && branch->attestation_specification_id == stand_ins.driver_specification_id;
    const bool on_python =
        branch != nullptr && !on_driver && branch->attestation_specification_id == stand_ins.python_specification_id;
    const auto opening = std::find(openings.begin(), openings.end(), element.id.str());

    if (!on_driver && !on_python) {
      // Kept whole, in the block the run's last piece is, or a new one.
      if (opening != openings.end()) throw error::Defect("an opening of a fixed run is not a branch on its enclaves");
      const std::size_t from = bytes_.size();
      bytes_.push_back(kEntry);
      proto::encode_append_length_delimited(element, bytes_);
      const std::string_view entry = std::string_view(bytes_).substr(from);
      for (std::string_view id : {stand_ins.driver_specification_id, stand_ins.python_specification_id})
        if (entry.find(id) != std::string_view::npos)
          throw error::Defect("an element of a fixed run names a stand-in enclave outside its branch");
      if (!pieces_.empty() && !pieces_.back().branch) {
        pieces_.back().bytes.size += static_cast<std::uint32_t>(bytes_.size() - from);
      } else {
        Piece block;
        block.bytes = range(from);
        pieces_.push_back(block);
      }
      continue;
    }

    const std::uint32_t protocol = on_driver ? stand_ins.driver_protocol : stand_ins.python_protocol;
    if (!branch->protocol.has_value() || branch->protocol.get()->version != protocol)
      throw error::Defect("a branch of a fixed run does not run on the stand-in enclave's protocol");
    Piece piece;
    piece.branch = true;
    piece.python = on_python;
    std::size_t from = bytes_.size();
    append_text_field(bytes_, kElementIdTag, element.id.str());
    bytes_.push_back(kComputeNode);
    piece.before_node = range(from);
    from = bytes_.size();
    append_text_field(bytes_, kNodeNameTag, node->node_name.str());
    bytes_.push_back(kBranch);
    piece.before_branch = range(from);
    from = bytes_.size();
    if (opening != openings.end()) {
      const auto index = static_cast<std::size_t>(opening - openings.begin());
      if (found[index]) throw error::Defect("an opening of a fixed run names two elements");
      found[index] = true;
      piece.opening = static_cast<std::int32_t>(index);
    } else if (branch->config.is_lent() && branch->config.size() >= proto::kSpliceMin) {
      bytes_.push_back(kConfig);
      append_len(bytes_, branch->config.size());
      piece.left_out = branch->config.str();
    } else if (!branch->config.empty()) {
      bytes_.push_back(kConfig);
      append_len(bytes_, branch->config.size());
      bytes_.append(branch->config.str());
    }
    piece.config_field = range(from);
    from = bytes_.size();
    {
      ::data_room::ComputeNodeBranch rest;
      rest.dependencies = branch->dependencies;
      rest.output_format = branch->output_format;
      proto::encode_append(rest, bytes_);
    }
    piece.after_config = range(from);
    from = bytes_.size();
    if (node->rate_limiting.has_value()) {
      ::data_room::ComputeNode rest;
      rest.rate_limiting = node->rate_limiting;
      proto::encode_append(rest, bytes_);
    }
    piece.after_branch = range(from);
    pieces_.push_back(piece);
  }
  if (std::find(found.begin(), found.end(), false) != found.end())
    throw error::Defect("an opening of a fixed run names no element of the run");
}

void ElementStream::add_fixed(std::vector<::data_room::ConfigurationElement>& elements, const FixedElements& run,
                              const Enclaves& enclaves, std::span<const proto::Blob> openings) {
  if (openings.size() != run.openings()) throw error::Defect("a fixed run is given other openings than it has");
  take(elements);
  if (comparing_ && mismatch_) return;

  const std::size_t driver_len = enclave_fields_len(enclaves.driver_protocol, enclaves.driver_specification_id);
  const std::size_t python_len = enclave_fields_len(enclaves.python_protocol, enclaves.python_specification_id);
  // The lengths of a branch's configuration field, its branch, compute node
  // and element.
  struct Lengths {
    std::size_t config, branch, node, element;
  };
  const auto lengths = [&](const FixedElements::Piece& piece) {
    Lengths l{};
    if (piece.opening >= 0) {
      const std::size_t size = openings[static_cast<std::size_t>(piece.opening)].size();
      l.config = size != 0 ? 1 + delimited_len(size) : 0;
    } else {
      l.config = piece.config_field.size + piece.left_out.size();
    }
    l.branch = l.config + piece.after_config.size + (piece.python ? python_len : driver_len);
    l.node = piece.before_branch.size + delimited_len(l.branch) + piece.after_branch.size;
    l.element = piece.before_node.size + delimited_len(l.node);
    return l;
  };
  // Whether a configuration is left out of the bytes written, to be
  // written in where the room is written out.
  const auto left_out = [&](const FixedElements::Piece& piece) -> std::string_view {
    if (piece.opening < 0) return piece.left_out;
    const proto::Blob& config = openings[static_cast<std::size_t>(piece.opening)];
    return config.is_lent() && config.size() >= proto::kSpliceMin ? config.str() : std::string_view();
  };

  // The run's bytes long enough to be left out.
  const auto long_bytes = [](FixedElements::Range range) { return range.size >= kLeftOutRunBytes; };

  std::size_t total = 0;
  for (const FixedElements::Piece& piece : run.pieces_) {
    if (!piece.branch) {
      if (!long_bytes(piece.bytes)) total += piece.bytes.size;
      continue;
    }
    total += 1 + delimited_len(lengths(piece).element) - left_out(piece).size();
    if (piece.opening < 0 && long_bytes(piece.config_field)) total -= piece.config_field.size;
  }
  char* const start = grow(total);
  const std::size_t base = static_cast<std::size_t>(start - bytes_->data());
  char* p = start;
  const auto leave_out = [&](std::string_view bytes) {
    splices_.push_back(proto::Splice{base + static_cast<std::size_t>(p - start), bytes.data(), bytes.size()});
  };
  for (const FixedElements::Piece& piece : run.pieces_) {
    if (!piece.branch) {
      if (long_bytes(piece.bytes)) {
        leave_out(run.bytes(piece.bytes));
      } else {
        p = put(p, run.bytes(piece.bytes));
      }
      continue;
    }
    const Lengths l = lengths(piece);
    *p++ = kEntry;
    p = put_len(p, l.element);
    p = put(p, run.bytes(piece.before_node));
    p = put_len(p, l.node);
    p = put(p, run.bytes(piece.before_branch));
    p = put_len(p, l.branch);
    const std::string_view out = left_out(piece);
    if (piece.opening < 0 && long_bytes(piece.config_field)) {
      leave_out(run.bytes(piece.config_field));
    } else if (piece.opening < 0) {
      p = put(p, run.bytes(piece.config_field));
    } else if (l.config != 0) {
      const proto::Blob& config = openings[static_cast<std::size_t>(piece.opening)];
      *p++ = kConfig;
      p = put_len(p, config.size());
      if (out.empty()) p = put(p, config.str());
    }
    if (!out.empty()) leave_out(out);
    p = put(p, run.bytes(piece.after_config));
    p = piece.python ? put_enclave_fields(p, enclaves.python_protocol, enclaves.python_specification_id)
                     : put_enclave_fields(p, enclaves.driver_protocol, enclaves.driver_specification_id);
    p = put(p, run.bytes(piece.after_branch));
  }
  if (comparing_) compare_taken();
}

}  // namespace kvl::room_encoding
