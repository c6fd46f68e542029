// Fixed texts of the binding layer that are this module's own choice (the
// rest of its messages follow the interpreter's conventions and are built
// where they are raised). Callers compare them exactly: change none lightly.
#pragma once

namespace kvl::binding::texts {

// The name of the package module as the interpreter imports it.
inline constexpr const char* kModuleName = "_kvl_py";
inline constexpr const char* kQualifiedModuleName = "velmora_vud_compiler._kvl_py";

// Second initialisation in one process.
inline constexpr const char* kInitialisedTwice =
    "the _kvl_py module may only be initialized once per interpreter process";

// Target names of "'<type>' object cannot be converted to '<target>'".
inline constexpr const char* kTextTarget = "PyString";
inline constexpr const char* kBytesTarget = "PyBytes";
inline constexpr const char* kSequenceTarget = "Sequence";
inline constexpr const char* kDataLabNodeTarget = "DataLabNode";
inline constexpr const char* kCommitContextTarget = "PyCommitCompileContext";

// A str given where a sequence (of bytes, of texts, of byte sequences) is wanted.
inline constexpr const char* kStrIsNoSequence = "Can't extract `str` to `Vec`";

// A byte-sequence element outside 0..255.
inline constexpr const char* kByteOutOfRange = "out of range integral type conversion attempted";

// The exception class of broken internal invariants (derived from
// BaseException, not reachable as a module attribute).
inline constexpr const char* kDefectClass = "velmora_vud_compiler._kvl_py.DefectException";
inline constexpr const char* kDefectWithoutText = "an internal invariant of the compiler was broken";
inline constexpr const char* kUnknownFailure = "an unknown failure escaped the compiler";

// Written to stderr before the process ends on memory exhaustion.
inline constexpr const char* kOutOfMemory = "_kvl_py: memory allocation failed, aborting\n";

}  // namespace kvl::binding::texts
