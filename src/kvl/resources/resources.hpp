// Enclave-side resources: the scripts, texts and package archives that the
// compilers place unchanged into static-content nodes.
//
// Every resource is a file under resources/ at the top of the repository,
// listed in resources/manifest.txt under a name that says family, version and
// role (for example "validation/v15/run_script"). The bytes are embedded into
// this library when it is built, so they never depend on the building machine,
// each with the static-content configuration that serves it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kvl::resources {

// The bytes of the resource `name`. An unknown name is a broken invariant of
// the compiler (every name it asks for is fixed in its code) and throws
// kvl::error::Defect.
std::string_view get(std::string_view name);

// The bytes of the resource `name`, or nothing when no resource has that name.
std::optional<std::string_view> find(std::string_view name);

// Whether the bytes are those of an embedded resource, whole and in place
// (a view that get() or find() gave).
bool is_embedded(std::string_view bytes);

// For the bytes of an embedded resource, whole and in place: the
// length-delimited static-content worker configuration that serves them
// (StaticContentWorkerConfiguration, encoded when the library is built, the
// resource's bytes its last ones); nothing for other bytes.
std::optional<std::string_view> static_content_configuration(std::string_view bytes);

// One embedded resource.
struct Entry {
  std::string_view name;
  std::string_view content;
  std::string_view configuration;  // see static_content_configuration
};

// Every resource, sorted by name.
std::span<const Entry> all();

namespace detail {
std::span<const Entry> entries();
}  // namespace detail

}  // namespace kvl::resources
