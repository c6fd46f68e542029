// The four classes of the module. Their type objects are created once per
// process, on first use, and live as long as the process.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commit_context.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "python.hpp"

namespace kvl::binding {

// The five datasets of a data lab, as the DataLabNode members name them.
enum class DataLabNode : int { Users = 1, Segments = 2, Demographics = 3, Embeddings = 4, Statistics = 5 };

// One owned reference to a Python object (none when empty); destroyed,
// moved and reset only with the GIL held.
class OwnedObject {
 public:
  OwnedObject() noexcept = default;
  explicit OwnedObject(PyObject* object) noexcept : object_(object) {}
  OwnedObject(OwnedObject&& other) noexcept : object_(other.release()) {}
  OwnedObject& operator=(OwnedObject&& other) noexcept {
    OwnedObject(std::move(other)).swap(*this);
    return *this;
  }
  ~OwnedObject() { Py_XDECREF(object_); }
  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  void swap(OwnedObject& other) noexcept { std::swap(object_, other.object_); }

 private:
  PyObject* object_ = nullptr;
};

// A bytes object that a room compile writes its room's entries into (the
// room encoding's lent storage, see room_encoding::LendOutput), grown as
// the room grows; the room is then written out in place, so that the bytes
// the caller receives are the only copy of the room ever made.
class LentBytes final : public kvl::room_encoding::LentStorage {
 public:
  // `populate`: whether a large first allocation has its pages made present
  // before it is written (for a size known to be the room's).
  explicit LentBytes(bool populate = false) noexcept : populate_(populate) {}
  LentBytes(const LentBytes&) = delete;
  LentBytes& operator=(const LentBytes&) = delete;
  ~LentBytes() { Py_XDECREF(bytes_); }

  char* resize(std::size_t capacity, std::size_t keep) override;

  // The room as a bytes object of its exact size: written in place where
  // its entries are here, else written into a new one. A new reference, or
  // nullptr with a Python error set.
  PyObject* take(kvl::room_encoding::EncodedRoom&& room);

 private:
  PyObject* bytes_ = nullptr;
  bool populate_ = false;
};

// What compile_data_science_data_room hands back to Python.
struct DataRoomCompileOutput {
  OwnedObject data_room;  // bytes: length-delimited data_room::DataRoom
  std::vector<std::string> commits;  // length-delimited ConfigurationCommits, commit order
  kvl::room_encoding::KeptText high_level;  // the room's JSON, UTF-8 (its storage kept by the thread once it dies)
  CommitContextValue commit_context;
};

// What compile_data_science_commit hands back to Python.
struct CommitCompileOutput {
  std::string commit;      // length-delimited data_room::ConfigurationCommit
  std::string high_level;  // the commit's JSON, UTF-8
  CommitContextValue commit_context;
};

// The type objects (borrowed references), in the order the module adds them.
// Each returns nullptr with a Python error set if the type cannot be made.
PyTypeObject* commit_context_type();
PyTypeObject* commit_output_type();
PyTypeObject* data_room_output_type();
PyTypeObject* data_lab_node_type();

// New instances (new references; nullptr with a Python error set on failure).
PyObject* new_commit_context(CommitContextValue value);
PyObject* new_commit_output(CommitCompileOutput value);
PyObject* new_data_room_output(DataRoomCompileOutput value);

// A bytes object of the encoding's size, written once (no zero-filled or
// intermediate buffer); nullptr with a Python error set on failure.
PyObject* bytes_of(const kvl::room_encoding::EncodedRoom& encoded);

// Access to instances whose type was checked by the caller.
const CommitContextValue& commit_context_of(PyObject* object);
DataLabNode data_lab_node_of(PyObject* object);

}  // namespace kvl::binding
