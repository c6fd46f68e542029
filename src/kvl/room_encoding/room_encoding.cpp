#include "kvl/room_encoding/room_encoding.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/proto/wire.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::room_encoding {
namespace {

void append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

using proto::detail::varint_len;

// A length-delimited field of `len` bytes with a one-byte tag.
std::size_t tagged_len(std::size_t len) { return 1 + varint_len(len) + len; }

// A text field; an empty text is left out, as the encoder leaves it out.
std::size_t text_field_len(std::string_view text) { return text.empty() ? 0 : tagged_len(text.size()); }

// Tags (field number, length-delimited) of the fields written by hand.
constexpr unsigned char kDataRoomInitialConfiguration = (5 << 3) | 2;
constexpr unsigned char kConfigurationElements = (1 << 3) | 2;
constexpr unsigned char kElementId = (1 << 3) | 2;
constexpr unsigned char kElementUserPermission = (4 << 3) | 2;
constexpr unsigned char kUserEmail = (1 << 3) | 2;
constexpr unsigned char kUserPermissions = (2 << 3) | 2;
constexpr unsigned char kUserAuthenticationMethod = (3 << 3) | 2;

constexpr std::string_view kAuthentication = "authentication_method";

// A user-permission element from its parts: the element's id, the user's
// e-mail, the encoded entries of its permission list and the id of its
// authentication method.
struct UserElement {
  std::string_view id;
  std::string_view email;
  std::span<const std::string_view> permissions;  // in pieces, written in order
  std::string_view authentication;
};

std::size_t user_len(const UserElement& e) {
  std::size_t len = text_field_len(e.email) + text_field_len(e.authentication);
  for (std::string_view piece : e.permissions) len += piece.size();
  return len;
}

std::size_t element_len(const UserElement& e) { return text_field_len(e.id) + tagged_len(user_len(e)); }

// Appends the element as an entry of DataRoomConfiguration.elements.
template <class Buffer>
void append_user_element(Buffer& out, const UserElement& e) {
  const auto put = [&out](std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  const auto varint = [&out](std::uint64_t value) {
    while (value >= 0x80) {
      out.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    out.push_back(static_cast<char>(value));
  };
  const auto text = [&](unsigned char tag, std::string_view t) {
    if (t.empty()) return;
    out.push_back(static_cast<char>(tag));
    varint(t.size());
    put(t);
  };
  out.push_back(static_cast<char>(kConfigurationElements));
  varint(element_len(e));
  text(kElementId, e.id);
  out.push_back(static_cast<char>(kElementUserPermission));
  varint(user_len(e));
  text(kUserEmail, e.email);
  for (std::string_view piece : e.permissions) put(piece);
  text(kUserAuthenticationMethod, e.authentication);
}

UserElement user_element(const Participant& p) {
  return {p.id, p.email, std::span<const std::string_view>(&p.permissions, 1), kAuthentication};
}

}  // namespace

void append_permission_entry(::data_room::Permission&& permission, std::string& out) {
  append_permission_entry(std::as_const(permission), out);
}

void append_permission_entry(const ::data_room::Permission& permission, std::string& out) {
  out.push_back(static_cast<char>(kUserPermissions));
  proto::encode_append_length_delimited(permission, out);
}

std::string write_room(const ::data_room::DataRoom& header, const ::data_room::DataRoomConfiguration& graph,
                       const std::vector<Participant>& participants) {
  return write_room(header, {GraphPart{&graph, {}}}, participants);
}

std::string write_room(const ::data_room::DataRoom& header, std::initializer_list<GraphPart> graph,
                       const std::vector<Participant>& participants) {
  std::size_t configuration_len = 0;
  for (const GraphPart& part : graph)
    configuration_len += part.messages != nullptr ? proto::encoded_len(*part.messages) : part.encoded.size();
  for (const Participant& p : participants) configuration_len += tagged_len(element_len(user_element(p)));
  const std::size_t room_len = proto::encoded_len(header) + tagged_len(configuration_len);

  std::string out;
  reserve_output(out, varint_len(room_len) + room_len);
  append_varint(out, room_len);
  proto::encode_append(header, out);
  out.push_back(static_cast<char>(kDataRoomInitialConfiguration));
  append_varint(out, configuration_len);
  for (const GraphPart& part : graph) {
    if (part.messages != nullptr)
      proto::encode_append(*part.messages, out);
    else
      out.append(part.encoded);
  }
  for (const Participant& p : participants) append_user_element(out, user_element(p));
  return out;
}

namespace {
// The thread's buffer of encoded elements, kept between rooms while it is
// no larger than this.
constexpr std::size_t kKeptBytes = std::size_t{256} << 20;
// Once the thread has destroyed its buffer (at its exit), streams and
// encodings use buffers of their own.
thread_local bool t_stream_buffer_gone = false;
// Element lists kept between rooms while their storage is no larger.
constexpr std::size_t kKeptElements = (std::size_t{64} << 20) / sizeof(::data_room::ConfigurationElement);
struct StreamBuffer {
  ByteBuffer bytes;
  std::vector<::data_room::ConfigurationElement> elements;
  bool in_use = false;
  // The size of the last room finished on the thread: a buffer made afresh
  // (while the last one is still held by its encoding) is reserved at it.
  std::size_t last_size = 0;
  ~StreamBuffer() { t_stream_buffer_gone = true; }
};
thread_local StreamBuffer t_stream_buffer;

// The storage the thread's next room stream writes into (LendOutput).
thread_local LentStorage* t_lent_output = nullptr;
thread_local std::size_t t_lent_expected = 0;
// The capacity a lent storage starts with when the thread has finished no
// room yet.
constexpr std::size_t kLentStart = std::size_t{64} << 10;
}  // namespace

LendOutput::LendOutput(LentStorage& storage, std::size_t expected) noexcept {
  t_lent_output = &storage;
  t_lent_expected = expected;
}
LendOutput::~LendOutput() { t_lent_output = nullptr; }

void ByteBuffer::reallocate(std::size_t capacity) {
  if (lent_ != nullptr) {
    data_ = lent_->resize(capacity, size_);
  } else {
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
  }
  capacity_ = capacity;
}

ElementStream::ElementStream() : ElementStream(KeepAtMost{kKeptBytes}) {}

ElementStream::ElementStream(KeepAtMost keep)
    : bytes_(&own_), elements_(&own_elements_), keep_at_most_(keep.bytes) {
  LentStorage* lent = std::exchange(t_lent_output, nullptr);
  if (lent != nullptr) {
    own_ = ByteBuffer(*lent);
    const std::size_t last = t_stream_buffer_gone ? 0 : t_stream_buffer.last_size;
    own_.reserve(std::max(t_lent_expected != 0 ? t_lent_expected : last, kLentStart));
  }
  if (t_stream_buffer_gone) return;
  StreamBuffer& buffer = t_stream_buffer;
  if (!buffer.in_use) {
    buffer.in_use = true;
    buffer.elements.clear();
    elements_ = &buffer.elements;
    borrowed_ = true;
    if (lent != nullptr) return;
    buffer.bytes.clear();
    if (buffer.bytes.capacity() < buffer.last_size) reserve_output(buffer.bytes, buffer.last_size);
    bytes_ = &buffer.bytes;
  }
}

ElementStream::~ElementStream() {
  if (!borrowed_) return;
  StreamBuffer& buffer = t_stream_buffer;
  buffer.bytes.clear();
  if (buffer.bytes.capacity() > std::min(keep_at_most_, kKeptBytes)) ByteBuffer().swap(buffer.bytes);
  buffer.elements.clear();
  if (buffer.elements.capacity() > kKeptElements) std::vector<::data_room::ConfigurationElement>().swap(buffer.elements);
  buffer.in_use = false;
}

namespace {

// Where the payload of the first top-level initial configuration field of
// the length-delimited room `room` lies (offset and length); false if the
// room's fields up to it cannot be walked or it is not there whole.
bool find_initial_configuration(std::string_view room, std::size_t& start, std::size_t& len) {
  std::size_t value = 0;
  std::size_t n = 0;
  if (!read_length_prefix(room, value, n)) return false;
  std::size_t at = n;
  while (at < room.size()) {
    std::size_t key = 0;
    if (!read_length_prefix(room.substr(at), key, n)) return false;
    at += n;
    std::size_t skip = 0;
    switch (key & 7) {
      case 0:
        if (!read_length_prefix(room.substr(at), value, n)) return false;
        skip = n;
        break;
      case 1:
        skip = 8;
        break;
      case 5:
        skip = 4;
        break;
      case 2:
        if (!read_length_prefix(room.substr(at), value, n)) return false;
        at += n;
        if (value > room.size() - at) return false;
        if (key == kDataRoomInitialConfiguration) {
          start = at;
          len = value;
          return true;
        }
        skip = value;
        break;
      default:
        return false;
    }
    if (skip > room.size() - at) return false;
    at += skip;
  }
  return false;
}

// Calls `piece` with each piece of `bytes` with `splices` written in, in
// order; stops at the first piece for which it returns false (and then
// returns false).
template <class Piece>
bool for_each_piece(std::string_view bytes, const proto::SpliceList& splices, Piece&& piece) {
  std::size_t at = 0;
  for (const proto::Splice& s : splices) {
    if (s.at > at && !piece(bytes.substr(at, s.at - at))) return false;
    if (!piece(std::string_view(s.data, s.size))) return false;
    at = s.at;
  }
  return at == bytes.size() || piece(bytes.substr(at));
}

// The bytes of a room before its elements: its length prefix, the header's
// fields and the initial configuration's tag and length.
std::string room_head(const ::data_room::DataRoom& header, std::size_t configuration_len) {
  const std::size_t room_len = proto::encoded_len(header) + tagged_len(configuration_len);
  std::string head;
  head.reserve(varint_len(room_len) + room_len - configuration_len);
  append_varint(head, room_len);
  proto::encode_append(header, head);
  head.push_back(static_cast<char>(kDataRoomInitialConfiguration));
  append_varint(head, configuration_len);
  return head;
}

}  // namespace

ElementStream::ElementStream(Compare compare) : bytes_(&own_), elements_(&own_elements_) {
  comparing_ = true;
  expected_room_ = compare.expected_room;
  std::size_t len = 0;
  if (find_initial_configuration(expected_room_, expected_start_, len)) {
    expected_entries_ = expected_room_.substr(expected_start_, len);
  } else {
    mismatch_ = true;
  }
  // Only the element list is borrowed: the entries of one node at a time
  // pass through the stream's own small buffer.
  if (t_stream_buffer_gone) return;
  StreamBuffer& buffer = t_stream_buffer;
  if (!buffer.in_use) {
    buffer.in_use = true;
    buffer.elements.clear();
    elements_ = &buffer.elements;
    borrowed_ = true;
  }
}

void ElementStream::compare_taken() {
  const std::string_view made(bytes_->data(), bytes_->size());
  if (!mismatch_) {
    mismatch_ = !for_each_piece(made, splices_, [this](std::string_view piece) {
      if (piece.size() > expected_entries_.size() - matched_ ||
          std::memcmp(piece.data(), expected_entries_.data() + matched_, piece.size()) != 0) {
        return false;
      }
      matched_ += piece.size();
      return true;
    });
  }
  bytes_->clear();
  splices_.clear();
}

bool ElementStream::finish_matches(const ::data_room::DataRoom& header) && {
  if (!comparing_ || mismatch_ || matched_ != expected_entries_.size()) return false;
  const std::string head = room_head(header, matched_);
  return head.size() == expected_start_ && expected_room_.substr(0, head.size()) == head;
}

void ElementStream::take(std::vector<::data_room::ConfigurationElement>& elements) {
  if (comparing_ && mismatch_) {
    for (; taken_ < elements.size(); ++taken_) elements[taken_].element.clear();
    return;
  }
  for (; taken_ < elements.size(); ++taken_) {
    auto& element = elements[taken_];
    // The tag, then the element's length and encoding, written into bytes
    // the buffer grows by without filling them first.
    // Large lent contents (embedded scripts) are left out and listed, to be
    // copied once, where the room is written out.
    std::size_t start = 0;
    const std::size_t first_splice = splices_.size();
    const std::size_t written = proto::encode_length_delimited_into_splicing(
        element,
        [this, &start](std::size_t total) {
          char* p = open_entry(1 + total, 1 + total);
          *p++ = static_cast<char>(kConfigurationElements);
          start = static_cast<std::size_t>(p - bytes_->data());
          return p;
        },
        splices_);
    bytes_->resize(start + written);
    for (std::size_t i = first_splice; i < splices_.size(); ++i) splices_[i].at += start;
    element.element.clear();
  }
  if (comparing_) compare_taken();
}

void ElementStream::add_user_permission(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                                        std::string_view email, std::string_view permission_entries,
                                        std::string_view authentication_method_id) {
  add_user_permission(elements, id, email, std::span<const std::string_view>(&permission_entries, 1),
                      authentication_method_id);
}

void ElementStream::add_user_permission(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                                        std::string_view email, std::span<const std::string_view> permission_entries,
                                        std::string_view authentication_method_id) {
  if (!open_written(elements, id)) return;
  const UserElement element{id, email, permission_entries, authentication_method_id};
  // The modification's head, in a commit's stream; the element after it.
  if (modification_tag_ != 0) open_entry(tagged_len(element_len(element)), 0);
  append_user_element(*bytes_, element);
  if (comparing_) compare_taken();
}

std::optional<std::string_view> ElementStream::open_written(std::vector<::data_room::ConfigurationElement>& elements,
                                                            std::string&& id) {
  if (kept_ids_ != nullptr && !kept_ids_(id)) {
    // The caller's id is written from where it is: it outlives the write.
    take(elements);
    if (comparing_ && mismatch_) return std::nullopt;
    return std::string_view(id);
  }
  take(elements);
  proto::Text& kept_id = elements.emplace_back().id;
  kept_id.owned().swap(id);  // a fresh field: swapped in
  ++taken_;
  if (comparing_ && mismatch_) return std::nullopt;
  return kept_id.str();
}

std::optional<std::string_view> ElementStream::open_written(std::vector<::data_room::ConfigurationElement>& elements,
                                                            std::string_view id) {
  take(elements);
  if (kept_ids_ == nullptr || kept_ids_(id)) {
    // The element the list keeps: its id alone, in the open arena where one is.
    proto::Text& kept_id = elements.emplace_back().id;
    if (!id.empty()) std::memcpy(kept_id.assign_room(id.size()), id.data(), id.size());
    ++taken_;
  }
  if (comparing_ && mismatch_) return std::nullopt;
  return id;
}

char* ElementStream::grow(std::size_t len) {
  const std::size_t start = bytes_->size();
  bytes_->resize(start + len);
  return bytes_->data() + start;
}

namespace {
// A configuration commit's modifications field and the members of a
// modification that carry an element.
constexpr unsigned char kCommitModifications = (5 << 3) | 2;
constexpr unsigned char kModificationAdd = (1 << 3) | 2;
constexpr unsigned char kModificationChange = (2 << 3) | 2;
}  // namespace

ElementStream::ElementStream(Modifications modifications) : ElementStream() {
  modification_tag_ = modifications.kind == Modifications::Add ? kModificationAdd : kModificationChange;
}

char* ElementStream::open_entry(std::size_t entry_len, std::size_t written) {
  if (modification_tag_ == 0) return grow(written);
  // The entry is the modification's payload (its element field).
  const std::size_t modification_len = 1 + varint_len(entry_len) + entry_len;
  char* p = grow(1 + varint_len(modification_len) + 1 + varint_len(entry_len) + written);
  *p++ = static_cast<char>(kCommitModifications);
  p = proto::detail::put_varint(p, modification_len);
  *p++ = static_cast<char>(modification_tag_);
  return proto::detail::put_varint(p, entry_len);
}

namespace {
using proto::detail::put_bytes;
using proto::detail::put_len;
using proto::detail::put_varint;

// Tags of the compute-node fields written by hand.
constexpr char kElementComputeNode = (2 << 3) | 2;
constexpr char kNodeName = (1 << 3) | 2;
constexpr char kNodeLeaf = (2 << 3) | 2;
constexpr char kNodeBranch = (3 << 3) | 2;
constexpr char kLeafIsRequired = (1 << 3) | 0;
constexpr char kBranchConfig = (1 << 3) | 2;
constexpr char kBranchDependencies = (2 << 3) | 2;
constexpr char kBranchOutputFormat = (3 << 3) | 0;
constexpr char kBranchProtocol = (4 << 3) | 2;
constexpr char kBranchSpecification = (5 << 3) | 2;
constexpr char kProtocolVersion = (1 << 3) | 0;

char* put_field(char* p, char tag, std::string_view bytes) {
  *p++ = tag;
  return put_bytes(p, bytes);
}
char* put_text(char* p, char tag, std::string_view text) { return text.empty() ? p : put_field(p, tag, text); }

// The entry of an element `id` whose ComputeNode named `name` holds a node
// of `node_len` bytes under `node_tag`: its lengths, and its bytes up to the
// node's (which the caller writes after them).
std::size_t compute_node_len(std::string_view name, std::size_t node_len) {
  return text_field_len(name) + tagged_len(node_len);
}
std::size_t compute_element_len(std::string_view id, std::size_t compute_len) {
  return text_field_len(id) + tagged_len(compute_len);
}
char* put_compute_node_head(char* p, std::string_view id, std::string_view name, char node_tag, std::size_t node_len) {
  const std::size_t compute_len = compute_node_len(name, node_len);
  *p++ = static_cast<char>(kConfigurationElements);
  p = put_len(p, compute_element_len(id, compute_len));
  p = put_text(p, static_cast<char>(kElementId), id);
  *p++ = kElementComputeNode;
  p = put_len(p, compute_len);
  p = put_text(p, kNodeName, name);
  *p++ = node_tag;
  return put_len(p, node_len);
}
std::size_t compute_node_entry_len(std::string_view id, std::string_view name, std::size_t node_len) {
  return tagged_len(compute_element_len(id, compute_node_len(name, node_len))) - node_len;
}
}  // namespace

void ElementStream::add_leaf(std::vector<::data_room::ConfigurationElement>& elements, std::string&& id,
                             std::string_view name, bool is_required) {
  const auto kept_id = open_written(elements, std::move(id));
  if (kept_id) write_leaf(*kept_id, name, is_required);
}

void ElementStream::add_leaf(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                             std::string_view name, bool is_required) {
  if (open_written(elements, id)) write_leaf(id, name, is_required);
}

void ElementStream::write_leaf(std::string_view id, std::string_view name, bool is_required) {
  const std::size_t leaf_len = is_required ? 2 : 0;
  const std::size_t len = compute_node_entry_len(id, name, leaf_len) + leaf_len;
  char* p = put_compute_node_head(open_entry(len, len), id, name, kNodeLeaf, leaf_len);
  if (is_required) {
    *p++ = kLeafIsRequired;
    *p++ = 1;
  }
  if (comparing_) compare_taken();
}

void ElementStream::add_branch(std::vector<::data_room::ConfigurationElement>& elements, std::string&& id,
                               std::string_view name, const Branch& branch) {
  const auto kept_id = open_written(elements, std::move(id));
  if (!kept_id) return;
  // The dependencies as views, in a list the thread keeps.
  thread_local std::vector<std::string_view> dependencies;
  dependencies.assign(branch.dependencies.begin(), branch.dependencies.end());
  write_branch(*kept_id, name,
               {branch.config, dependencies, branch.output_format, branch.protocol,
                branch.attestation_specification_id});
}

void ElementStream::add_branch(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                               std::string_view name, const BranchView& branch) {
  if (open_written(elements, id)) write_branch(id, name, branch);
}

namespace {

// The fields of a branch after its configuration: the dependencies, the
// output format, the protocol and the specification id.
struct BranchTail {
  std::uint64_t format;
  std::size_t protocol_len;
  std::size_t len;
};

BranchTail branch_tail(const BranchView& branch) {
  BranchTail tail{static_cast<std::uint64_t>(branch.output_format),
                  branch.protocol != 0 ? 1 + varint_len(branch.protocol) : 0, 0};
  tail.len = (tail.format != 0 ? 1 + varint_len(tail.format) : 0) + tagged_len(tail.protocol_len) +
             text_field_len(branch.attestation_specification_id);
  for (std::string_view dependency : branch.dependencies) tail.len += tagged_len(dependency.size());
  return tail;
}

char* put_branch_tail(char* p, const BranchView& branch, const BranchTail& tail) {
  for (std::string_view dependency : branch.dependencies) p = put_field(p, kBranchDependencies, dependency);
  if (tail.format != 0) {
    *p++ = kBranchOutputFormat;
    p = put_varint(p, tail.format);
  }
  *p++ = kBranchProtocol;
  p = put_len(p, tail.protocol_len);
  if (tail.protocol_len != 0) {
    *p++ = kProtocolVersion;
    p = put_varint(p, branch.protocol);
  }
  return put_text(p, kBranchSpecification, branch.attestation_specification_id);
}

}  // namespace

void ElementStream::write_branch(std::string_view id, std::string_view name, const BranchView& branch) {
  const BranchTail tail = branch_tail(branch);
  if (const proto::Blob* config = branch.config.bytes()) {
    const std::size_t config_size = config->size();
    const bool splice = config_size >= kSplicedConfigMin && config->is_lent();
    const std::size_t branch_len = (config_size != 0 ? tagged_len(config_size) : 0) + tail.len;
    const std::size_t len = compute_node_entry_len(id, name, branch_len) + branch_len;
    char* const start = open_entry(len, len - (splice ? config_size : 0));
    char* p = put_compute_node_head(start, id, name, kNodeBranch, branch_len);
    if (splice) {
      *p++ = kBranchConfig;
      p = put_len(p, config_size);
      splices_.push_back(proto::Splice{static_cast<std::size_t>(p - bytes_->data()), config->data(), config_size});
    } else if (config_size != 0) {
      p = put_field(p, kBranchConfig, config->str());
    }
    put_branch_tail(p, branch, tail);
  } else {
    // The configuration is encoded where it goes: its length, known once
    // the encoder has measured it, gives the lengths of the node's head,
    // which is written first.
    struct Room {
      ElementStream* stream;
      std::string_view id, name;
      std::size_t tail_len;
      std::size_t entry_start = 0;
      std::size_t config_start = 0;
    } room{this, id, name, tail.len};
    const std::size_t first_splice = splices_.size();
    const std::size_t config_written = proto::detail::encode_into_splicing(
        branch.config.info(), branch.config.message(),
        [](void* context, std::size_t config_size) -> char* {
          auto& r = *static_cast<Room*>(context);
          const std::size_t branch_len = tagged_len(config_size) + r.tail_len;
          const std::size_t len = compute_node_entry_len(r.id, r.name, branch_len) + branch_len;
          r.entry_start = r.stream->bytes_->size();
          char* p = put_compute_node_head(r.stream->open_entry(len, len), r.id, r.name, kNodeBranch, branch_len);
          *p++ = kBranchConfig;
          p = put_len(p, config_size);
          r.config_start = static_cast<std::size_t>(p - r.stream->bytes_->data());
          return p;
        },
        &room, splices_);
    for (std::size_t i = first_splice; i < splices_.size(); ++i) splices_[i].at += room.config_start;
    char* const end = put_branch_tail(bytes_->data() + room.config_start + config_written, branch, tail);
    bytes_->resize(static_cast<std::size_t>(end - bytes_->data()));
  }
  if (comparing_) compare_taken();
}

namespace {

// An element field's key: its number, length-delimited.
std::size_t key_len(std::uint32_t field) { return varint_len((std::uint64_t{field} << 3) | 2); }
char* put_key(char* p, std::uint32_t field) { return put_varint(p, (std::uint64_t{field} << 3) | 2); }

// Encodes `message` (plain) where `head(total)` says, after the head it
// writes there for the message's length `total`; returns where the message
// starts in the stream's bytes and how much of it was written (lent
// contents spliced out), the splices listed from the message's start.
template <class Head>
std::pair<std::size_t, std::size_t> encode_after(const proto::MessageInfo& info, const void* message,
                                                 proto::SpliceList& splices, Head&& head) {
  struct Context {
    Head* head;
    std::size_t start = 0;
  } context{&head};
  const std::size_t first = splices.size();
  // The plain encoding: the splicing encoder writes it length-delimited,
  // so the prefix it writes is replaced by the head's own.
  const std::size_t written = proto::detail::encode_into_splicing(
      info, message,
      [](void* c, std::size_t total) -> char* {
        auto& ctx = *static_cast<Context*>(c);
        return (*ctx.head)(total, ctx.start);
      },
      &context, splices);
  for (std::size_t i = first; i < splices.size(); ++i) splices[i].at += context.start;
  return {context.start, written};
}

}  // namespace

void ElementStream::add_element(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                                std::uint32_t field, const proto::MessageInfo& info, const void* message) {
  if (!open_written(elements, id)) return;
  // The message goes in length-delimited, as the member's value: the
  // encoder writes its length prefix right after the member's key.
  const auto [start, written] = encode_after(info, message, splices_, [&](std::size_t total, std::size_t& at) {
    const std::size_t element_len = text_field_len(id) + key_len(field) + total;
    char* p = open_entry(tagged_len(element_len), tagged_len(element_len));
    *p++ = static_cast<char>(kConfigurationElements);
    p = put_len(p, element_len);
    p = put_text(p, static_cast<char>(kElementId), id);
    p = put_key(p, field);
    at = static_cast<std::size_t>(p - bytes_->data());
    return p;
  });
  bytes_->resize(start + written);
  if (comparing_) compare_taken();
}

void ElementStream::add_compute_node(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                                     std::string_view name, std::uint32_t field, const proto::MessageInfo& info,
                                     const void* node) {
  if (!open_written(elements, id)) return;
  const auto [start, written] = encode_after(info, node, splices_, [&](std::size_t total, std::size_t& at) {
    const std::size_t compute_len = text_field_len(name) + key_len(field) + total;
    const std::size_t element_len = compute_element_len(id, compute_len);
    char* p = open_entry(tagged_len(element_len), tagged_len(element_len));
    *p++ = static_cast<char>(kConfigurationElements);
    p = put_len(p, element_len);
    p = put_text(p, static_cast<char>(kElementId), id);
    *p++ = kElementComputeNode;
    p = put_len(p, compute_len);
    p = put_text(p, kNodeName, name);
    p = put_key(p, field);
    at = static_cast<std::size_t>(p - bytes_->data());
    return p;
  });
  bytes_->resize(start + written);
  if (comparing_) compare_taken();
}

std::string ElementStream::write_room(const ::data_room::DataRoom& header) const {
  std::string entries;
  for_each_piece(std::string_view(bytes_->data(), bytes_->size()), splices_, [&entries](std::string_view piece) {
    entries.append(piece);
    return true;
  });
  return room_encoding::write_room(header, {GraphPart{nullptr, entries}}, {});
}

std::string write_commit(const ::data_room::ConfigurationCommit& header, const ElementStream& added,
                         const ElementStream& changed) {
  std::size_t len = proto::encoded_len(header);
  for (const ElementStream* stream : {&added, &changed}) {
    len += stream->bytes_->size();
    for (const proto::Splice& s : stream->splices_) len += s.size;
  }
  std::string out;
  reserve_output(out, varint_len(len) + len);
  append_varint(out, len);
  proto::encode_append(header, out);
  for (const ElementStream* stream : {&added, &changed}) {
    for_each_piece(std::string_view(stream->bytes_->data(), stream->bytes_->size()), stream->splices_,
                   [&out](std::string_view piece) {
                     out.append(piece);
                     return true;
                   });
  }
  return out;
}

EncodedRoom ElementStream::finish(const ::data_room::DataRoom& header) && {
  std::size_t configuration_len = bytes_->size();
  for (const proto::Splice& s : splices_) configuration_len += s.size;
  if (borrowed_) t_stream_buffer.last_size = std::min({bytes_->size(), keep_at_most_, kKeptBytes});
  return EncodedRoom(room_head(header, configuration_len), std::move(*bytes_), std::move(splices_), keep_at_most_);
}

std::size_t EncodedRoom::size() const {
  std::size_t size = head_.size() + entries_.size();
  for (const proto::Splice& s : splices_) size += s.size;
  return size;
}

EncodedRoom& EncodedRoom::operator=(EncodedRoom&& other) noexcept {
  if (this != &other) {
    give_back();
    head_ = std::move(other.head_);
    entries_ = std::move(other.entries_);
    splices_ = std::move(other.splices_);
    keep_at_most_ = other.keep_at_most_;
  }
  return *this;
}

EncodedRoom::~EncodedRoom() { give_back(); }

void EncodedRoom::give_back() noexcept {
  if (t_stream_buffer_gone || entries_.capacity() == 0 || entries_.lent()) return;
  StreamBuffer& buffer = t_stream_buffer;
  if (!buffer.in_use && entries_.capacity() > buffer.bytes.capacity() &&
      entries_.capacity() <= std::min(keep_at_most_, kKeptBytes)) {
    entries_.clear();
    buffer.bytes.swap(entries_);
  }
}

void EncodedRoom::write_to(char* out) const {
  std::memcpy(out, head_.data(), head_.size());
  out += head_.size();
  // An empty entries buffer may have no storage at all.
  for_each_piece(std::string_view(entries_.data(), entries_.size()), splices_, [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
    return true;
  });
}

std::size_t EncodedRoom::write_in_place() {
  const std::size_t total = size();
  entries_.reserve(total);
  char* const p = entries_.data();
  // Each run of entries moves right by the head and the lent contents
  // before it; the last run first, so that none is overwritten unmoved.
  std::size_t shift = total - entries_.size();
  std::size_t run_end = entries_.size();
  for (std::size_t i = splices_.size(); i-- > 0;) {
    const proto::Splice& s = splices_[i];
    if (run_end > s.at) std::memmove(p + s.at + shift, p + s.at, run_end - s.at);
    shift -= s.size;
    std::memcpy(p + s.at + shift, s.data, s.size);
    run_end = s.at;
  }
  if (run_end > 0) std::memmove(p + shift, p, run_end);
  std::memcpy(p, head_.data(), head_.size());
  entries_.resize(total);
  head_.clear();
  splices_.clear();
  return total;
}

std::string EncodedRoom::to_string() const {
  std::string out;
  reserve_output(out, size());
  out.append(head_);
  for_each_piece(std::string_view(entries_.data(), entries_.size()), splices_, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

namespace {
// The texts' buffers kept by a thread (see KeptText).
constexpr std::size_t kKeptTexts = 2;
constexpr std::size_t kKeptTextMinBytes = std::size_t{1} << 20;
constexpr std::size_t kKeptTextMaxBytes = std::size_t{256} << 20;
thread_local bool t_text_buffers_gone = false;
struct TextBuffers {
  std::array<std::string, kKeptTexts> kept;
  ~TextBuffers() { t_text_buffers_gone = true; }
};
thread_local TextBuffers t_text_buffers;
}  // namespace

std::string KeptText::storage(std::size_t capacity) {
  std::string out;
  if (!t_text_buffers_gone) {
    std::string* best = nullptr;
    for (std::string& kept : t_text_buffers.kept)
      if (kept.capacity() >= capacity && kept.capacity() >= kKeptTextMinBytes &&
          (best == nullptr || kept.capacity() < best->capacity()))
        best = &kept;
    if (best != nullptr) {
      out.swap(*best);
      return out;
    }
  }
  reserve_output(out, capacity);
  return out;
}

KeptText& KeptText::operator=(KeptText&& other) noexcept {
  if (this != &other) {
    give_back();
    text_ = std::move(other.text_);
  }
  return *this;
}

KeptText::~KeptText() { give_back(); }

void KeptText::give_back() noexcept {
  const std::size_t capacity = text_.capacity();
  if (t_text_buffers_gone || capacity < kKeptTextMinBytes || capacity > kKeptTextMaxBytes) return;
  // In place of the smallest kept buffer, if that one is smaller.
  std::string* smallest = &t_text_buffers.kept[0];
  for (std::string& kept : t_text_buffers.kept)
    if (kept.capacity() < smallest->capacity()) smallest = &kept;
  if (smallest->capacity() >= capacity) return;
  text_.clear();
  smallest->swap(text_);
}

namespace {

// `advice` for the whole pages of `page` bytes within a block of at least
// kOwnMapping bytes (from that size on the allocator maps every block
// afresh, so the advice concerns this block alone). Advice only: a refusal
// changes nothing.
void advise_own_mapping(char* data, std::size_t size, std::size_t page, int advice) {
  if (size < kOwnMapping) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void advise_huge_pages(char* data, std::size_t size) {
  advise_own_mapping(data, size, std::size_t{2} << 20, MADV_HUGEPAGE);
}

void populate_fresh_block(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  advise_own_mapping(data, size, 4096, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

void reserve_output(std::string& out, std::size_t capacity) {
  out.reserve(capacity);
  advise_huge_pages(out.data(), out.capacity());
}

void reserve_output(ByteBuffer& out, std::size_t capacity) {
  out.reserve(capacity);
  advise_huge_pages(out.data(), out.capacity());
}

std::string length_prefix(std::size_t len) {
  std::string out;
  append_varint(out, len);
  return out;
}

bool read_length_prefix(std::string_view bytes, std::size_t& value, std::size_t& len) {
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 10; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      value = static_cast<std::size_t>(result);
      len = i + 1;
      return true;
    }
  }
  return false;
}

namespace {

// What the thread assembles the static contents in: the configuration of
// other texts, viewing them (its content source made once per thread), and
// the Blob lending an embedded resource's build-time encoding. Held through
// a pointer: the module's thread-local block stays small enough for the
// static TLS space that glibc reserves for loaded modules.
struct KeptStaticContent {
  StaticContentWorkerConfiguration configuration;
  proto::Blob lent;
};

KeptStaticContent& kept_static_content() {
  thread_local std::unique_ptr<KeptStaticContent> kept;
  if (!kept) {
    kept = std::make_unique<KeptStaticContent>();
    kept->configuration.source.set_content();
  }
  return *kept;
}

StaticContentWorkerConfiguration& kept_static_content(std::string_view content) {
  StaticContentWorkerConfiguration& configuration = kept_static_content().configuration;
  configuration.source.get_content()->content.assign_viewed(content.data(), content.size());
  return configuration;
}

}  // namespace

proto::Blob static_content_configuration(std::string_view content) {
  // An embedded resource carries its encoding, made when the library is
  // built.
  if (const std::optional<std::string_view> encoding = resources::static_content_configuration(content))
    return proto::Blob::lend(*encoding);
  return proto::encode_length_delimited_blob(kept_static_content(content));
}

BranchConfig static_content_branch_config(std::string_view content) {
  if (const std::optional<std::string_view> encoding = resources::static_content_configuration(content)) {
    proto::Blob& lent = kept_static_content().lent;
    lent = proto::Blob::lend(*encoding);
    return BranchConfig(lent);
  }
  return BranchConfig(kept_static_content(content));
}

}  // namespace kvl::room_encoding

namespace kvl::room_encoding {
namespace {

// The number of the field or oneof member `name` of the message `info`
// describes, as the schema gives it.
std::uint32_t field_number(const proto::MessageInfo& info, std::string_view name) {
  for (std::uint32_t i = 0; i < info.field_count; ++i)
    if (name == info.fields[i].name) return info.fields[i].number;
  throw error::Defect("no field " + std::string(name) + " in " + info.name);
}

// A text written into `field` as the builders of messages write it: short
// ones in the string itself, longer ones into the open message arena.
void set_text(proto::Text& field, std::string_view text) {
  if (text.size() <= 15) {
    field.owned().assign(text.data(), text.size());
  } else {
    field.assign_decoded(text.data(), text.size());
  }
}

::data_room::ConfigurationElement& new_element(std::vector<::data_room::ConfigurationElement>& elements,
                                               std::string_view id) {
  auto& element = elements.emplace_back();
  set_text(element.id, id);
  return element;
}

::data_room::ComputeNode& new_compute_node(std::vector<::data_room::ConfigurationElement>& elements,
                                           std::string_view id, std::string_view name) {
  auto& node = new_element(elements, id).element.set_ComputeNode();
  set_text(node.node_name, name);
  return node;
}

}  // namespace

void ElementSink::add_leaf(std::string_view id, std::string_view name, bool is_required) const {
  if (stream_ != nullptr) return stream_->add_leaf(*elements_, id, name, is_required);
  new_compute_node(*elements_, id, name).node.set_Leaf().is_required = is_required;
}

void ElementSink::add_branch(std::string_view id, std::string_view name, const BranchView& view) const {
  if (stream_ != nullptr) return stream_->add_branch(*elements_, id, name, view);
  auto& branch = new_compute_node(*elements_, id, name).node.set_Branch();
  if (const proto::Blob* bytes = view.config.bytes()) {
    branch.config = *bytes;
  } else {
    proto::Blob& config = branch.config;
    proto::detail::encode_into(
        view.config.info(), view.config.message(), true,
        [](void* c, std::size_t total) { return static_cast<proto::Blob*>(c)->assign_room(total); }, &config);
  }
  branch.dependencies.resize(view.dependencies.size());
  for (std::size_t i = 0; i < view.dependencies.size(); ++i) set_text(branch.dependencies[i], view.dependencies[i]);
  branch.output_format = view.output_format;
  branch.protocol.emplace().version = view.protocol;
  set_text(branch.attestation_specification_id, view.attestation_specification_id);
}

void ElementSink::add_airlock(std::string_view id, std::string_view name, std::uint64_t quota_bytes,
                              std::string_view dependency) const {
  if (stream_ != nullptr) {
    static const std::uint32_t airlock = field_number(::data_room::ComputeNode::proto_info, "Airlock");
    ::data_room::ComputeNodeAirlock node;
    node.quota_bytes = quota_bytes;
    node.airlocked_dependency.assign_viewed(dependency.data(), dependency.size());
    return stream_->add_compute_node(*elements_, id, name, airlock, ::data_room::ComputeNodeAirlock::proto_info, &node);
  }
  auto& airlock = new_compute_node(*elements_, id, name).node.set_Airlock();
  airlock.quota_bytes = quota_bytes;
  set_text(airlock.airlocked_dependency, dependency);
}

void ElementSink::add_attestation_specification(std::string_view id,
                                                ::attestation::AttestationSpecification&& specification) const {
  if (stream_ != nullptr) {
    static const std::uint32_t field =
        field_number(::data_room::ConfigurationElement::proto_info, "AttestationSpecification");
    return stream_->add_element(*elements_, id, field, ::attestation::AttestationSpecification::proto_info,
                                &specification);
  }
  new_element(*elements_, id).element.set_AttestationSpecification(std::move(specification));
}

void ElementSink::add_authentication_method(std::string_view id, ::data_room::AuthenticationMethod&& method) const {
  if (stream_ != nullptr) {
    static const std::uint32_t field = field_number(::data_room::ConfigurationElement::proto_info, "AuthenticationMethod");
    return stream_->add_element(*elements_, id, field, ::data_room::AuthenticationMethod::proto_info, &method);
  }
  new_element(*elements_, id).element.set_AuthenticationMethod(std::move(method));
}

}  // namespace kvl::room_encoding
