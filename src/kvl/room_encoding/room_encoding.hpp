// Writing a compiled data room straight to its length-delimited encoding.
//
// The room compilers of the media families build the same shape of room: a
// node graph, then one user-permission element per participant, where every
// participant of a role carries the role's whole permission list. Building
// that room as messages copies each list into every participant's element
// and encodes it again each time; the writer here encodes each grant once
// into its roles' byte lists and writes each participant's element by hand
// around its role's bytes. The output is sized first and written once, and
// is byte for byte the encoding of the room the compilers build as messages
// (their tests compare both).
//
// Large encodings (`encode_length_delimited_once`, `is_encoding_prefix`)
// are written into one buffer allocated at their exact size; a buffer large
// enough to be a fresh mapping of its own is asked to be backed by huge
// pages before it is first written, so that writing it faults once per
// 2 MiB rather than once per 4 KiB page.
//
// A compiler that builds its room's elements one step at a time hands them
// to an `ElementStream`, which encodes them while they are in cache and
// drops them; the room is then an `EncodedRoom` (the bytes before the
// elements and the element entries), written out once where its holder
// wants it.
// Elements whose parts the compiler has at hand it writes into the stream
// directly (add_leaf, add_branch, add_element, ...), without building their
// messages; builders that serve both kinds of caller write through an
// ElementSink, which builds messages or writes into a stream. A commit's
// modifications are streamed the same way and put together by write_commit.
//
// Parts of a graph that the caller has encoded already are written as given
// (`GraphPart`); runs of elements that are the same in every room that has
// them, encoded once (fixed_elements.hpp), with the room's enclaves
// (`ElementStream::add_fixed`).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/proto/blob.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::room_encoding {

// The encoded permission lists of a compile's roles, indexed by role: each
// grant appended is encoded once, as an entry of UserPermission.permissions.
template <std::size_t Roles>
struct GrantedBytes {
  std::array<std::string, Roles> roles;

  // Encodes `permission` once and appends it to every role that `to` names.
  void grant(::data_room::Permission&& permission, const std::array<bool, Roles>& to);
};

// Appends `permission` encoded as one entry of UserPermission.permissions.
void append_permission_entry(::data_room::Permission&& permission, std::string& out);
void append_permission_entry(const ::data_room::Permission& permission, std::string& out);

template <std::size_t Roles>
void GrantedBytes<Roles>::grant(::data_room::Permission&& permission, const std::array<bool, Roles>& to) {
  thread_local std::string bytes;
  bytes.clear();
  append_permission_entry(std::move(permission), bytes);
  for (std::size_t role = 0; role < Roles; ++role)
    if (to[role]) roles[role] += bytes;
}

// One participant's element: "id", the user's e-mail and the encoded
// permission list of the participant's role (views that outlive the write).
struct Participant {
  std::string id;
  std::string_view email;
  std::string_view permissions;
};

// The length-delimited encoding of `header` (a room without its initial
// configuration) whose initial configuration holds `graph`'s elements
// followed by one UserPermission element per participant, in order, each
// naming the authentication method "authentication_method".
std::string write_room(const ::data_room::DataRoom& header, const ::data_room::DataRoomConfiguration& graph,
                       const std::vector<Participant>& participants);

// A run of the graph's elements: elements to encode, or elements encoded
// already (entries of DataRoomConfiguration.elements, as encoding a
// DataRoomConfiguration that holds only them writes them).
struct GraphPart {
  const ::data_room::DataRoomConfiguration* messages = nullptr;
  std::string_view encoded;
};

// As above, with the graph's elements given as runs, written in order.
std::string write_room(const ::data_room::DataRoom& header, std::initializer_list<GraphPart> graph,
                       const std::vector<Participant>& participants);

// The elements of a room's initial configuration encoded as they are made,
// while their messages are still in cache, so that no whole message tree
// of the room is kept until the end and torn down after its encoding. The
// compiler appends elements to its list as before and hands the list over
// after each step (`take`): the elements not taken yet are encoded, in
// order, as entries of DataRoomConfiguration.elements, and their contents
// are dropped; their ids stay, for the lookups by id that later steps make
// in the list. `write_room` then writes the room around the entries.
//
// The entries are written into a buffer that the thread keeps for its next
// room (up to kKeptBytes in room_encoding.cpp), so that a warm compile
// takes no fresh memory for them; only the room's own output is new. Each
// entry is encoded straight into bytes the buffer grows by, unfilled.
class EncodedRoom;
class FixedElements;
struct Enclaves;

// Storage that a caller lends a ByteBuffer for its bytes, so that they are
// written once where the caller wants them (the bytes object a Python
// caller receives): the caller keeps owning it, and it lives as long as the
// buffer that writes into it.
class LentStorage {
 public:
  // Makes the storage hold at least `capacity` bytes, its first `keep`
  // bytes kept, and returns where they start; throws std::bad_alloc.
  virtual char* resize(std::size_t capacity, std::size_t keep) = 0;

 protected:
  ~LentStorage() = default;
};

// A byte buffer whose growth leaves the new bytes unwritten, for bytes
// that are written right after: the element entries, encoded straight into
// it. Its bytes are on the heap, or in storage a caller lends it.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  explicit ByteBuffer(LentStorage& lent) noexcept : lent_(&lent) {}
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_), lent_(other.lent_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.lent_ = nullptr;
  }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    ByteBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ~ByteBuffer() {
    if (lent_ == nullptr) std::free(data_);
  }

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  char* end() noexcept { return data_ + size_; }
  // Whether the bytes are in storage a caller lent.
  bool lent() const noexcept { return lent_ != nullptr; }

  void clear() noexcept { size_ = 0; }
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) reallocate(capacity);
  }
  // Bytes past the old size are left unwritten.
  void resize(std::size_t size) {
    if (size > capacity_) reallocate(std::max(size, 2 * capacity_));
    size_ = size;
  }
  void push_back(char c) {
    resize(size_ + 1);
    data_[size_ - 1] = c;
  }
  // Appends [first, last); `at` must be end().
  template <class It>
  void insert(const char* at, It first, It last) {
    (void)at;
    const auto n = static_cast<std::size_t>(last - first);
    if (n == 0) return;
    const char* from = std::to_address(first);
    resize(size_ + n);
    std::memcpy(data_ + size_ - n, from, n);
  }
  void swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(lent_, other.lent_);
  }

 private:
  void reallocate(std::size_t capacity);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  LentStorage* lent_ = nullptr;
};

// A branch's worker configuration as the element writers take it: bytes
// encoded already (the value of the config field, a large lent one spliced
// in where the room is written out, as take leaves it), or a message that
// the writer encodes straight where its bytes go (length-delimited, as the
// field holds it), so that no copy of it is made first.
class BranchConfig {
 public:
  BranchConfig(const proto::Blob& bytes) noexcept : bytes_(&bytes) {}
  template <proto::Message M>
  BranchConfig(const M& message) noexcept : info_(&M::proto_info), message_(&message) {}

  // The bytes; null when a message is given.
  const proto::Blob* bytes() const noexcept { return bytes_; }
  const proto::MessageInfo& info() const noexcept { return *info_; }
  const void* message() const noexcept { return message_; }

 private:
  const proto::Blob* bytes_ = nullptr;
  const proto::MessageInfo* info_ = nullptr;
  const void* message_ = nullptr;
};

// Lent configurations of branches written from their parts are left out of
// the stream's bytes from this size on (the codec's threshold, for lent
// contents inside messages it encodes, is proto::kSpliceMin): embedded
// scripts of a few KiB are then copied once, where the room is written out.
inline constexpr std::size_t kSplicedConfigMin = 1024;

// A Branch compute node from its parts, all views that outlive the write.
struct BranchView {
  BranchConfig config;
  std::span<const std::string_view> dependencies;
  ::data_room::ComputeNodeOutputFormat output_format;
  std::uint32_t protocol;  // the version of the protocol message, which is always present
  std::string_view attestation_specification_id;
};

class ElementStream {
 public:
  ElementStream();
  // A stream whose buffer the thread keeps for its next room only while it
  // is at most `bytes` large (for compilers whose rooms are small, so that
  // an unusually large one leaves no large buffer behind).
  struct KeepAtMost {
    std::size_t bytes;
  };
  explicit ElementStream(KeepAtMost keep);
  // A stream that compares instead of keeping (a verify's recompile): each
  // taken element's entry is compared with the entry at the same place of
  // `expected_room`, a length-delimited room (bytes after it ignored), and
  // dropped, so that no encoding of the whole room is ever held. Once an
  // entry differs, later elements are dropped without being encoded.
  struct Compare {
    std::string_view expected_room;
  };
  explicit ElementStream(Compare compare);
  // A stream of a configuration commit's modifications: each element's
  // entry is written as an entry of ConfigurationCommit.modifications that
  // adds the element, or changes it (write_commit puts them together).
  struct Modifications {
    enum Kind { Add, Change } kind;
  };
  explicit ElementStream(Modifications modifications);
  ~ElementStream();
  ElementStream(const ElementStream&) = delete;
  ElementStream& operator=(const ElementStream&) = delete;

  // An empty element list for the compiler to fill and hand over; the
  // thread keeps its storage for the next room (within a bound).
  std::vector<::data_room::ConfigurationElement>& elements() { return *elements_; }

  // Has the elements the stream writes from their parts (add_leaf,
  // add_branch, ...) kept in the list only where `kept(id)`, for a compiler
  // whose later steps look up only such ids in the list: the others leave
  // nothing there. Elements taken as messages always keep their ids.
  using KeptIds = bool (*)(std::string_view id) noexcept;
  void keep_ids_if(KeptIds kept) noexcept { kept_ids_ = kept; }

  // Encodes elements[taken..] and empties them (ids kept).
  void take(std::vector<::data_room::ConfigurationElement>& elements);

  // Takes the elements not taken yet, then appends the user-permission
  // element made of the parts given: the element `id` whose UserPermission
  // has `email`, the permission list `permission_entries` (its entries of
  // UserPermission.permissions, encoded, as append_permission_entry
  // writes them) and `authentication_method_id`. Its bytes are those of the
  // element's message (written around the entries as write_room writes a
  // participant's); the list gets an element with the id alone, as take
  // leaves it.
  void add_user_permission(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                           std::string_view email, std::string_view permission_entries,
                           std::string_view authentication_method_id);
  // The same with the permission list given in pieces, written in order.
  void add_user_permission(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                           std::string_view email, std::span<const std::string_view> permission_entries,
                           std::string_view authentication_method_id);

  // The compute-node elements of a graph, written from their parts so that
  // no message of them is built: the elements not taken yet are taken, then
  // the element `id` holding a ComputeNode named `name` is written (a Leaf,
  // or a Branch whose protocol is set, as the compilers build them); the
  // list gets an element with the id alone, as take leaves it. The bytes
  // are those of encoding that element, large lent contents of the branch's
  // configuration left out and spliced back in as take leaves them.
  struct Branch {
    const proto::Blob& config;
    const proto::TextList& dependencies;
    ::data_room::ComputeNodeOutputFormat output_format;
    std::uint32_t protocol;
    std::string_view attestation_specification_id;
  };
  void add_leaf(std::vector<::data_room::ConfigurationElement>& elements, std::string&& id, std::string_view name,
                bool is_required);
  void add_branch(std::vector<::data_room::ConfigurationElement>& elements, std::string&& id, std::string_view name,
                  const Branch& branch);

  // The same with the id given as a view: the list's element gets a copy
  // of it (in the open message arena where one is).
  void add_leaf(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id, std::string_view name,
                bool is_required);
  // A branch from views; its configuration may be a message, which is
  // encoded straight into the entry.
  void add_branch(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                  std::string_view name, const BranchView& branch);
  // The element `id` whose member numbered `field` (the attestation
  // specification, the authentication method) is `message` (of the type
  // `info` describes), encoded straight into the entry.
  void add_element(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                   std::uint32_t field, const proto::MessageInfo& info, const void* message);
  // The element `id` holding a ComputeNode named `name` whose node member
  // numbered `field` (the airlock) is `node`, encoded straight into the
  // entry.
  void add_compute_node(std::vector<::data_room::ConfigurationElement>& elements, std::string_view id,
                        std::string_view name, std::uint32_t field, const proto::MessageInfo& info,
                        const void* node);
  // Takes the elements not taken yet, then writes the run `fixed` with the
  // room's `enclaves` and the configurations of its openings, in their
  // order (fixed_elements.hpp). The list gets nothing for the run's
  // elements: a later step finds none of them by its id there.
  void add_fixed(std::vector<::data_room::ConfigurationElement>& elements, const FixedElements& fixed,
                 const Enclaves& enclaves, std::span<const proto::Blob> openings = {});

  // The length-delimited encoding of `header` (a room without its initial
  // configuration) whose initial configuration holds the taken elements.
  std::string write_room(const ::data_room::DataRoom& header) const;

  // The same encoding, not yet written out: the stream's entries move into
  // the result, which writes them where its holder wants them (for
  // example straight into the buffer of the caller's output object).
  EncodedRoom finish(const ::data_room::DataRoom& header) &&;

  // For a comparing stream: whether the expected room starts with exactly
  // the bytes that finish(header) gives a keeping stream of the same
  // elements.
  bool finish_matches(const ::data_room::DataRoom& header) &&;

 private:
  void compare_taken();
  // Takes the elements not taken yet and appends the element `id` alone,
  // taken: its entry is written by hand after it. Returns the id, or none
  // when nothing is to be written (a comparing stream past a mismatch).
  std::optional<std::string_view> open_written(std::vector<::data_room::ConfigurationElement>& elements,
                                               std::string&& id);
  std::optional<std::string_view> open_written(std::vector<::data_room::ConfigurationElement>& elements,
                                               std::string_view id);
  void write_leaf(std::string_view id, std::string_view name, bool is_required);
  void write_branch(std::string_view id, std::string_view name, const BranchView& branch);
  // Grows the entries by `len` unfilled bytes and returns where they start.
  char* grow(std::size_t len);
  // Grows the entries for an element's entry of `entry_len` bytes of which
  // `written` are written here (the others are spliced in, or the caller
  // shrinks the buffer after writing fewer) and returns where the entry
  // goes: in a commit's stream, after the modification's head.
  char* open_entry(std::size_t entry_len, std::size_t written);

  // The entries are the bytes written with the large lent contents their
  // encodings left out spliced back in (proto/splice.hpp).
  proto::SpliceList splices_;

  ByteBuffer own_;  // used while another stream of the thread holds its buffer
  std::vector<::data_room::ConfigurationElement> own_elements_;
  ByteBuffer* bytes_;
  std::vector<::data_room::ConfigurationElement>* elements_;
  bool borrowed_ = false;
  std::size_t taken_ = 0;
  // A comparing stream: the expected room, the expected entries (the
  // payload of its initial configuration, found at `expected_start`), how
  // many of them matched, and whether one did not.
  bool comparing_ = false;
  bool mismatch_ = false;
  std::string_view expected_room_;
  std::string_view expected_entries_;
  std::size_t expected_start_ = 0;
  std::size_t matched_ = 0;
  std::size_t keep_at_most_ = SIZE_MAX;
  // The key of the modification member each entry is wrapped in (a commit's
  // stream), 0 for a room's stream.
  unsigned char modification_tag_ = 0;
  KeptIds kept_ids_ = nullptr;  // null: every id kept

  friend std::string write_commit(const ::data_room::ConfigurationCommit& header, const ElementStream& added,
                                  const ElementStream& changed);
};

// The length-delimited encoding of the configuration commit `header` (a
// commit without modifications) followed by the modifications of `added`
// and then of `changed`, streams made with Modifications Add and Change.
std::string write_commit(const ::data_room::ConfigurationCommit& header, const ElementStream& added,
                         const ElementStream& changed);

// Where a compile's builders put the elements they make: appended to the
// element list as messages, or, with a stream (the one whose list it is),
// written straight into it as entries, no message of them built (the list
// then gets each element's id alone, as the stream's take leaves it). Both
// give the same bytes once the list is encoded. Made from a list alone, it
// builds messages, so that a builder taking it serves callers of either
// kind.
class ElementSink {
 public:
  ElementSink(std::vector<::data_room::ConfigurationElement>& elements) noexcept : elements_(&elements) {}
  ElementSink(std::vector<::data_room::ConfigurationElement>& elements, ElementStream* stream) noexcept
      : elements_(&elements), stream_(stream) {}

  std::vector<::data_room::ConfigurationElement>& elements() const noexcept { return *elements_; }
  ElementStream* stream() const noexcept { return stream_; }

  void add_leaf(std::string_view id, std::string_view name, bool is_required) const;
  void add_branch(std::string_view id, std::string_view name, const BranchView& branch) const;
  // A compute node whose node is an airlock of `quota_bytes` on `dependency`.
  void add_airlock(std::string_view id, std::string_view name, std::uint64_t quota_bytes,
                   std::string_view dependency) const;
  void add_attestation_specification(std::string_view id, ::attestation::AttestationSpecification&& specification) const;
  void add_authentication_method(std::string_view id, ::data_room::AuthenticationMethod&& method) const;

 private:
  std::vector<::data_room::ConfigurationElement>* elements_;
  ElementStream* stream_ = nullptr;
};

// A room's length-delimited encoding in two pieces: the bytes before its
// elements (the length prefix, the header's fields and the initial
// configuration's tag and length) and the element entries. Once destroyed,
// its entries buffer goes back to the destroying thread for its next
// ElementStream (within the same bound).
class EncodedRoom {
 public:
  EncodedRoom() = default;
  // `keep_at_most`: the largest entries buffer that goes back to the thread.
  EncodedRoom(std::string head, ByteBuffer entries, proto::SpliceList splices = {},
              std::size_t keep_at_most = SIZE_MAX)
      : head_(std::move(head)),
        entries_(std::move(entries)),
        splices_(std::move(splices)),
        keep_at_most_(keep_at_most) {}
  EncodedRoom(EncodedRoom&&) noexcept = default;
  EncodedRoom& operator=(EncodedRoom&&) noexcept;
  ~EncodedRoom();

  std::size_t size() const;
  // Writes the size() bytes to `out`.
  void write_to(char* out) const;
  std::string to_string() const;

  // Whether the entries are in storage a caller lent (LendOutput).
  bool entries_lent() const noexcept { return entries_.lent(); }
  // For entries in lent storage: writes the room there in place (the
  // entries moved to where they go, the head and the lent contents written
  // around them), so that the storage's first size() bytes are the room;
  // returns that size. The room is empty after it.
  std::size_t write_in_place();

 private:
  void give_back() noexcept;
  std::string head_;
  ByteBuffer entries_;
  // Lent contents left out of entries_.
  proto::SpliceList splices_;
  std::size_t keep_at_most_ = SIZE_MAX;
};

// While it lives, the next ElementStream that the thread makes for a room
// writes its entries into `storage` (ByteBuffer's lent storage) instead of
// a buffer of its own: the room that stream finishes is then written out
// in place (EncodedRoom::write_in_place), no copy of it made. Scopes do
// not nest; one that no stream took lends nothing once it ends.
class LendOutput {
 public:
  // `expected`: the size the caller expects the room to have, the capacity
  // the storage starts with (0: the size of the thread's last room).
  explicit LendOutput(LentStorage& storage, std::size_t expected = 0) noexcept;
  ~LendOutput();
  LendOutput(const LendOutput&) = delete;
  LendOutput& operator=(const LendOutput&) = delete;
};

// A large text handed out with a compiled room (its high-level JSON), whose
// storage goes back to the destroying thread once the text dies, for the
// thread's next text: a warm compile writes its text into pages that are
// mapped already instead of a fresh mapping that faults page by page. The
// thread keeps at most kKeptTexts buffers (room_encoding.cpp), each of at
// least kKeptTextMinBytes (smaller ones the allocator reuses well by
// itself) and at most kKeptTextMaxBytes; others are freed as usual.
class KeptText {
 public:
  // An empty buffer with room for at least `capacity` bytes: the smallest
  // kept buffer of the thread that is large enough, else a new one of that
  // capacity.
  static std::string storage(std::size_t capacity);

  KeptText() = default;
  explicit KeptText(std::string text) : text_(std::move(text)) {}
  KeptText(KeptText&&) noexcept = default;
  KeptText& operator=(KeptText&&) noexcept;
  ~KeptText();

  const std::string& str() const { return text_; }

 private:
  void give_back() noexcept;
  std::string text_;
};

// The size from which a block is a mapping of its own from the allocator,
// fresh memory on every call.
inline constexpr std::size_t kOwnMapping = std::size_t{32} << 20;

// Asks that the 2 MiB pages inside `data[0, size)` be huge pages, where
// `size` is at least kOwnMapping (smaller blocks are left alone);
// to be called before the block is first written, so that writing it
// faults once per 2 MiB rather than once per 4 KiB page. Advice only.
void advise_huge_pages(char* data, std::size_t size);

// For a block of at least kOwnMapping bytes that is fresh memory on every
// call (a result object the caller owns): has its pages made present in one
// request before the block is written, which costs less than taking one
// fault per 4 KiB page while writing. Smaller blocks are left alone. No huge
// pages here: where the host compacts memory for advised faults, fresh
// advised blocks waited for compaction. Advice only: a kernel without the
// request leaves the faults as they were.
void populate_fresh_block(char* data, std::size_t size);

// The encoded static-content worker configuration of `content` (that of an
// embedded resource encoded when the library is built, lent); what
// env::static_content_configuration gives.
proto::Blob static_content_configuration(std::string_view content);

// The same as a branch's configuration for the element writers: the
// build-time encoding of an embedded resource, lent by a Blob the thread
// keeps, else a configuration the thread keeps, viewing `content`, encoded
// where it goes (either valid until the thread's next call).
BranchConfig static_content_branch_config(std::string_view content);

// Reserves `capacity` bytes in the empty `out`, with the huge-page advice
// above where the buffer is large.
void reserve_output(std::string& out, std::size_t capacity);
void reserve_output(ByteBuffer& out, std::size_t capacity);

// The varint of `len`, as it prefixes a length-delimited message.
std::string length_prefix(std::size_t len);

// Reads the varint that starts `bytes`: its value and its length in bytes;
// false if `bytes` does not start with a whole varint of at most 64 bits.
bool read_length_prefix(std::string_view bytes, std::size_t& value, std::size_t& len);

// proto::encode_length_delimited(message), in a buffer reserved once at its
// exact size with reserve_output.
template <proto::Message M>
std::string encode_length_delimited_once(const M& message) {
  const std::size_t len = proto::encoded_len(message);
  std::string out;
  reserve_output(out, length_prefix(len).size() + len);
  out.append(length_prefix(len));
  proto::encode_append(message, out);
  return out;
}

// Whether `given` starts with exactly the length-delimited encoding of
// `message` (bytes after the frame are ignored, as decoding ignores them).
// The message is encoded once, into a buffer reserved with reserve_output
// at the length the given frame states.
template <proto::Message M>
bool is_encoding_prefix(std::string_view given, const M& message) {
  std::size_t stated = 0;
  std::size_t prefix_len = 0;
  if (!read_length_prefix(given, stated, prefix_len)) return false;
  std::string ours;
  reserve_output(ours, std::min(stated, given.size() - prefix_len));
  proto::encode_append(message, ours);
  return given.substr(0, prefix_len) == length_prefix(ours.size()) && given.substr(prefix_len, ours.size()) == ours;
}

}  // namespace kvl::room_encoding
