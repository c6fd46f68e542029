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
// Compute nodes whose parts the compiler has at hand it writes into the
// stream directly (add_leaf, add_branch), without building their messages.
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

// A byte buffer whose growth leaves the new bytes unwritten (a vector of
// bytes whose elements are default-initialized), for bytes that are
// written right after: the element entries, encoded straight into it.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() noexcept = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ByteBuffer = std::vector<char, UnfilledAllocator<char>>;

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
  ~ElementStream();
  ElementStream(const ElementStream&) = delete;
  ElementStream& operator=(const ElementStream&) = delete;

  // An empty element list for the compiler to fill and hand over; the
  // thread keeps its storage for the next room (within a bound).
  std::vector<::data_room::ConfigurationElement>& elements() { return *elements_; }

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
  // Grows the entries by `len` unfilled bytes and returns where they start.
  char* grow(std::size_t len);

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

 private:
  void give_back() noexcept;
  std::string head_;
  ByteBuffer entries_;
  // Lent contents left out of entries_.
  proto::SpliceList splices_;
  std::size_t keep_at_most_ = SIZE_MAX;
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

// The encoded static-content worker configuration of `content`, as
// env::static_content_configuration makes it (that of an embedded resource
// encoded when the library is built, lent).
proto::Blob static_content_configuration(std::string_view content);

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
