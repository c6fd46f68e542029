// The data-lab front end: the operations the Python functions call. Each
// takes JSON texts, parses them whole and throws kvl::error::CompileError
// (with the JSON reader's text and position for a text that does not parse).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvl/data_lab/compiler/records.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_lab::compiler {

// The text of every refusal of an unknown compute.
inline constexpr std::string_view kUnknownComputeVersion =
    "Encountered an unknown compute version that is not known to this version of the compiler";

// The stored data lab of a JSON text (the compatibility checks read it
// with this before asking for its provided_requirements()).
DataLab parse_data_lab(std::string_view text);

// A new data lab from a creation payload: the compute of the payload's
// version, the features it asks for and the flags it provides.
DataLab new_data_lab(const CreateDataLab& payload);

// Compiles the data lab's compute with its version's compiler.
data_room::DataRoom compile_data_lab(const DataLab& data_lab);
// The same room encoded length-delimited, to be written out by the holder.
room_encoding::EncodedRoom compile_data_lab_encoded(const DataLab& data_lab);

// Replaces both enclave specifications and the root certificate.
void update_enclave_specifications(DataLab& data_lab, EnclaveSpecification driver, EnclaveSpecification python,
                                   std::string root_certificate_pem);

// The serialized forms.
room_encoding::EncodedRoom compile_data_lab_encoded(std::string_view data_lab);  // length-delimited DataRoom
std::string compile_data_lab_serialized(std::string_view data_lab);                // the same bytes
std::string create_data_lab_serialized(std::string_view payload);    // JSON of the DataLab
std::vector<std::string> get_data_lab_features_serialized(std::string_view data_lab);
std::string update_enclave_specifications_serialized(std::string_view data_lab, std::string_view driver_spec,
                                                     std::string_view python_spec,
                                                     std::string root_certificate_pem);

}  // namespace kvl::data_lab::compiler
