# kvl_proto_reference: the same .proto files compiled by Debian's protoc into
# libprotobuf classes, for the cross-check test and the benchmark only (never
# linked into the product). The packages are moved below `kvlpb` so that
# protoc's classes and ours can live in one binary.
include_guard(GLOBAL)

function(kvl_proto_reference_library)
  if(TARGET kvl_proto_reference)
    return()
  endif()
  find_package(Protobuf REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_dir ${PROJECT_BINARY_DIR}/generated/kvlpb)
  set(_copies "")
  set(_outputs "")
  set(_sources "")
  foreach(_proto IN LISTS KVL_PROTO_FILES)
    get_filename_component(_name ${_proto} NAME_WE)
    list(APPEND _copies ${_dir}/proto/${_name}.proto)
    list(APPEND _outputs ${_dir}/${_name}.pb.cc ${_dir}/${_name}.pb.h)
    list(APPEND _sources ${_dir}/${_name}.pb.cc)
  endforeach()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/protogen/protogen.py
            --protoc-copy ${_dir}/proto ${KVL_PROTO_FILES}
    COMMAND protobuf::protoc -I ${_dir}/proto --cpp_out ${_dir} ${_copies}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/protogen/protogen.py ${KVL_PROTO_FILES}
    COMMENT "Compiling the protocol messages with protoc (reference)"
    VERBATIM)
  add_library(kvl_proto_reference OBJECT ${_sources})
  target_include_directories(kvl_proto_reference PUBLIC ${_dir})
  target_link_libraries(kvl_proto_reference PUBLIC protobuf::libprotobuf)
  target_compile_options(kvl_proto_reference PRIVATE -w)
endfunction()
