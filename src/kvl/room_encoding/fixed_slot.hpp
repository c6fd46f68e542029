#pragma once
// Where a version's parts made once are kept (its runs of fixed elements and
// what it keeps with them): made on the version's first compile and kept
// for the life of the process, since the rooms' elements lend their bytes.

#include <mutex>

#include "kvl/proto/arena.hpp"

namespace kvl::room_encoding {

template <class Parts>
struct FixedSlot {
  std::once_flag once;
  const Parts* parts = nullptr;
};

// The slot's parts, made by `make()` on the first call. They are made in a
// message arena of their own, so that their messages keep chunks of their
// own rather than those of the compile that first asks for them.
template <class Parts, class Make>
const Parts& made_once(FixedSlot<Parts>& slot, Make&& make) {
  std::call_once(slot.once, [&] {
    proto::detail::MessageArena own;
    slot.parts = new Parts(make());
  });
  return *slot.parts;
}

}  // namespace kvl::room_encoding
