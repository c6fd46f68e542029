// Owned messages of any type, and random content for any message, filled by
// walking its table: every field kind, presence and oneof member gets
// exercised without per-message code.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kvl/proto/proto.hpp"

namespace kvl::proto::testing {

// A message of any type, created from its table and destroyed with it.
struct Owned {
  const MessageInfo* info;
  void* message;
  explicit Owned(const MessageInfo& i) : info(&i), message(i.ops->create()) {}
  Owned(const Owned&) = delete;
  ~Owned() { info->ops->destroy(message); }
};

class RandomFill {
 public:
  explicit RandomFill(std::uint64_t seed, std::size_t max_repeated = 3) : rng_(seed), max_repeated_(max_repeated) {}

  // `top_repeated` overrides the list length of the outermost message's lists.
  void fill(const MessageInfo& info, void* message, std::size_t top_repeated = 0) {
    for (std::uint32_t i = 0; i < info.field_count; ++i) {
      const FieldInfo& f = info.fields[i];
      void* slot = static_cast<char*>(message) + f.offset;
      switch (f.card) {
        case Card::Plain:
          if (f.kind == Kind::Message) {
            if (chance(4, 5)) {
              auto& box = *static_cast<BoxBase*>(slot);
              box.ptr_ = f.message->ops->create();
              fill(*f.message, box.ptr_);
            }
          } else if (chance(3, 4)) {
            set_scalar(f.kind, slot);
          }
          break;
        case Card::Optional:
          if (chance(1, 2)) set_optional(f.kind, slot);
          break;
        case Card::Repeated: {
          std::size_t n = top_repeated ? top_repeated : below(max_repeated_ + 1);
          for (std::size_t k = 0; k < n; ++k) {
            if (f.kind == Kind::Message) {
              fill(*f.message, f.vec_ops->append(slot));
            } else if (f.kind == Kind::Text) {
              static_cast<kvl::proto::TextList*>(slot)->push_back(text());
            } else if (f.kind == Kind::Blob) {
              static_cast<kvl::proto::TextList*>(slot)->push_back(bytes());
            } else {
              static_cast<std::vector<std::string>*>(slot)->push_back(
                  f.kind == Kind::String ? text() : bytes());
            }
          }
          break;
        }
        case Card::Map: {
          std::size_t n = below(4);
          for (std::size_t k = 0; k < n; ++k) {
            void* value = f.map_ops->create_value();
            if (f.kind == Kind::Message) {
              fill(*f.message, value);
            } else {
              *static_cast<std::string*>(value) = f.kind == Kind::String ? text() : bytes();
            }
            f.map_ops->assign(slot, k == 0 && chance(1, 4) ? std::string() : text(), value);
            f.map_ops->destroy_value(value);
          }
          break;
        }
        case Card::Oneof: {
          if (!f.oneof_first) break;
          std::uint32_t count = 0;
          while (i + count < info.field_count && info.fields[i + count].card == Card::Oneof &&
                 info.fields[i + count].oneof_index == f.oneof_index) {
            ++count;
          }
          std::size_t pick = below(count + 1);
          if (pick == count) break;  // unset
          const FieldInfo& member = info.fields[i + pick];
          void* value = static_cast<OneofBase*>(slot)->emplace_default(&member);
          if (member.kind == Kind::Message) {
            fill(*member.message, value);
          } else if (chance(3, 4)) {
            *static_cast<std::string*>(value) = member.kind == Kind::String ? text() : bytes();
          }
          break;
        }
      }
    }
  }

  std::string text() {
    static const char* const pieces[] = {"a", "node", "_", "é", "日本", "€", "😀", " ", "\"", "\\", "\n", "x1", "SELECT *"};
    std::string out;
    std::size_t n = below(6);
    for (std::size_t k = 0; k < n; ++k) out += pieces[below(std::size(pieces))];
    return out;
  }

  std::string bytes() {
    std::string out(below(12), '\0');
    for (char& c : out) c = static_cast<char>(below(256));
    return out;
  }

 private:
  bool chance(unsigned num, unsigned den) { return below(den) < num; }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  std::uint64_t number() {
    switch (below(5)) {
      case 0:
        return 0;
      case 1:
        return below(128);
      case 2:
        return below(1u << 20);
      case 3:
        return rng_();
      default:
        return ~std::uint64_t{0} - below(3);
    }
  }

  float real() {
    static const float values[] = {0.0f, 1.0f, 0.5f, 1e-7f, 3.25e12f, -42.125f, 2147483648.0f};
    return values[below(std::size(values))];
  }

  void set_scalar(Kind kind, void* v) {
    switch (kind) {
      case Kind::Bool:
        *static_cast<bool*>(v) = chance(1, 2);
        return;
      case Kind::Int32:
        *static_cast<std::int32_t*>(v) = static_cast<std::int32_t>(number());
        return;
      case Kind::Enum: {
        static const std::int32_t values[] = {0, 1, 7, -1};
        std::int32_t x = values[below(4)];
        std::memcpy(v, &x, sizeof x);
        return;
      }
      case Kind::Uint32:
        *static_cast<std::uint32_t*>(v) = static_cast<std::uint32_t>(number());
        return;
      case Kind::Int64:
        *static_cast<std::int64_t*>(v) = static_cast<std::int64_t>(number());
        return;
      case Kind::Uint64:
        *static_cast<std::uint64_t*>(v) = number();
        return;
      case Kind::Float:
        *static_cast<float*>(v) = real();
        return;
      case Kind::String:
        *static_cast<std::string*>(v) = text();
        return;
      case Kind::Bytes:
        *static_cast<std::string*>(v) = bytes();
        return;
      case Kind::Blob: {
        // Lent contents must outlive the message: these live forever.
        static const std::string* const lent = new std::string("\x01lent\xff" "contents");
        *static_cast<kvl::proto::Blob*>(v) = chance(1, 2) ? kvl::proto::Blob::lend(*lent) : kvl::proto::Blob(bytes());
        return;
      }
      case Kind::Text:
        *static_cast<kvl::proto::Text*>(v) = text();
        return;
      case Kind::Message:
        return;
    }
  }

  template <class T>
  void emplace_and_set(Kind kind, void* slot) {
    auto& o = *static_cast<std::optional<T>*>(slot);
    set_scalar(kind, &o.emplace());
  }

  void set_optional(Kind kind, void* slot) {
    switch (kind) {
      case Kind::Bool:
        return emplace_and_set<bool>(kind, slot);
      case Kind::Int32:
      case Kind::Enum:
        return emplace_and_set<std::int32_t>(kind, slot);
      case Kind::Uint32:
        return emplace_and_set<std::uint32_t>(kind, slot);
      case Kind::Int64:
        return emplace_and_set<std::int64_t>(kind, slot);
      case Kind::Uint64:
        return emplace_and_set<std::uint64_t>(kind, slot);
      case Kind::Float:
        return emplace_and_set<float>(kind, slot);
      case Kind::Blob:
      case Kind::Text:
        return emplace_and_set<kvl::proto::Text>(kind, slot);
      default:
        return emplace_and_set<std::string>(kind, slot);
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_repeated_;
};

}  // namespace kvl::proto::testing
