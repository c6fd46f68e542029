// Compiles an audience builder request and the caller's credentials into the
// one driver request it stands for, encoded length-delimited.
//
// Order of checks: the request text is read first, then the variant's driver
// request is built (for a room publication: compiling the room, then writing
// it; for a dataset publication: the dataset hash, room id, encryption key and
// scope id in that order), and the credentials are decoded last. Throws
// kvl::error::CompileError.
#pragma once

#include <string>
#include <string_view>

#include "kvl/ab_media/request/request.hpp"
#include "kvl/media/requests/requests.hpp"

namespace kvl::ab_media::request {

// The oneof of the driver request the request stands for.
media::requests::DriverRequest build_driver_request(const AbMediaRequest& request);

std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized);

}  // namespace kvl::ab_media::request
