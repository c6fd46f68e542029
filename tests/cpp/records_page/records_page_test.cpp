// docs/records.md, the keys of every family's creation payload and stored
// room, is written from the JSON declarations of their records: this test
// writes the page anew and compares it with the one in the tree, so that the
// page cannot drift from what the readers take. With KVL_WRITE_RECORDS_PAGE=1
// in the environment it writes the page into the tree instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/data_lab/compiler/records.hpp"
#include "kvl/data_science/data_room/data_science_data_room.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/media_insights/data_room/data_room.hpp"

namespace {

using kvl::json::detail::EnumInfo;
using kvl::json::detail::RecordInfo;
using kvl::json::detail::TypeOps;
using kvl::json::detail::VariantKind;

// The sections of one family: every record and enum reachable from its
// roots, each once, in the order they are first met (breadth first).
class Sections {
 public:
  explicit Sections(std::string& out) : out_(out) {}

  void add(const TypeOps& root) { queue_.push_back(&root); }

  void write() {
    for (size_t i = 0; i < queue_.size(); ++i) write_type(*queue_[i]);
  }

 private:
  // Queues what a value of this type names (through optionals, lists, maps).
  void reach(const TypeOps& ops) {
    const TypeOps* t = &ops;
    while (t->element) t = t->element();
    if (t->record || t->enumeration) queue_.push_back(t);
  }

  void write_type(const TypeOps& ops) {
    const std::string title = ops.shape();
    if (!seen_.insert(title).second) return;
    if (ops.record) {
      write_record(*ops.record(), title);
    } else {
      write_enum(*ops.enumeration(), title);
    }
  }

  void write_record(const RecordInfo& info, const std::string& title) {
    out_ += "#### " + title + "\n\n";
    if (info.fields.empty()) {
      out_ += "No keys.\n\n";
      return;
    }
    out_ += "| key | value | |\n|---|---|---|\n";
    for (const auto& f : info.fields) {
      std::string need = "required";
      if ((f.flags & kvl::json::detail::kDefaulted) && f.ops->optional) {
        need = "optional (a default when absent; null accepted)";
      } else if (f.flags & kvl::json::detail::kDefaulted) {
        need = "optional (a default when absent)";
      } else if (f.ops->optional) {
        need = "optional (null when absent)";
      }
      out_ += "| `" + std::string(f.key) + "` | " + f.ops->shape() + " | " + need + " |\n";
      reach(*f.ops);
    }
    out_ += "\n";
  }

  void write_enum(const EnumInfo& info, const std::string& title) {
    out_ += "#### " + title + "\n\n";
    using kvl::json::detail::Tagging;
    switch (info.tagging) {
      case Tagging::External:
        out_ += "One of the forms below: a unit form is the name as a string, any other an object with the "
                "name as its one key and the value under it.\n\n";
        break;
      case Tagging::Internal:
        out_ += "An object whose key `" + std::string(info.tag) + "` names the form; the form's keys beside it.\n\n";
        break;
      case Tagging::Adjacent:
        out_ += "An object whose key `" + std::string(info.tag) + "` names the form and whose key `" +
                std::string(info.content) + "` holds its value.\n\n";
        break;
      case Tagging::Untagged:
        out_ += "The value of one of the forms below, the first that reads.\n\n";
        break;
    }
    out_ += "| form | value |\n|---|---|\n";
    size_t number = 0;
    for (const auto& v : info.variants) {
      ++number;
      std::string value;
      switch (v.kind) {
        case VariantKind::Unit:
          value = "none";
          break;
        case VariantKind::Newtype:
          value = v.payload->shape();
          reach(*v.payload);
          break;
        case VariantKind::Tuple:
        case VariantKind::Struct:
          value = v.payload->shape();
          queue_.push_back(v.payload);
          break;
      }
      const std::string form = info.tagging == Tagging::Untagged ? "form " + std::to_string(number)
                                                                  : "`" + std::string(v.json) + "`";
      out_ += "| " + form + " | " + value + " |\n";
    }
    out_ += "\n";
  }

  std::string& out_;
  std::vector<const TypeOps*> queue_;
  std::unordered_set<std::string> seen_;
};

template <class... Roots>
void family(std::string& out, const std::string& heading, const std::string& intro) {
  out += "## " + heading + "\n\n" + intro + "\n\n";
  Sections sections(out);
  (sections.add(kvl::json::detail::ops_of<Roots>()), ...);
  sections.write();
}

std::string page() {
  std::string out =
      "# The keys of the rooms and payloads\n\n"
      "Written from the library's own declarations of its JSON records (a unit test compares this page with "
      "them: `tests/cpp/records_page/`; `KVL_WRITE_RECORDS_PAGE=1` makes that test write it anew). For each "
      "family, its creation payload and its stored room, with every record they hold: each key, the form of "
      "its value, and whether it is required. A key given twice is refused (\"duplicate field\"); a key that a "
      "record does not list is skipped without a word, so a misspelt optional key is lost: spell the keys as "
      "this page does. \"null when absent\" means the key may be left out or "
      "given as null; \"a default when absent\" means it may be left out (null is refused), and \"a default "
      "when absent; null accepted\" that it may also be given as null. "
      "Integers name "
      "their range: u8 is 0 to 255, u32 0 to 4294967295, i64 a signed 64-bit integer, and so on.\n\n";
  namespace mi = kvl::media_insights::data_room;
  namespace lm = kvl::lookalike_media::data_room;
  namespace ab = kvl::ab_media::data_room;
  namespace dl = kvl::data_lab::compiler;
  namespace ds = kvl::data_science::data_room;
  family<mi::CreateMediaInsightsVud, mi::MediaInsightsVud>(
      out, "Media insights rooms",
      "`create_media_insights_vud_serialized` takes the first record, the creation payload; the stored room "
      "(the second) is what it returns and what the other media insights functions take.");
  family<lm::CreateLookalikeMediaDataRoom, lm::LookalikeMediaDataRoom>(
      out, "Lookalike media rooms",
      "`create_lookalike_media_data_room_serialized` takes the creation payload; the stored room is what it "
      "returns and what the other lookalike media functions take.");
  family<ab::CreateAbMediaVud, ab::AbMediaVud>(
      out, "Audience builder rooms",
      "`create_ab_media_vud_serialized` takes the creation payload; the stored room is what it returns and "
      "what the other audience builder functions take.");
  family<dl::CreateDataLab, dl::DataLab>(
      out, "Data labs",
      "`create_data_lab_serialized` takes the creation payload; the stored data lab is what it returns and "
      "what the other data-lab functions take.");
  family<ds::DataScienceDataRoom>(
      out, "Data science rooms",
      "Data science rooms have no creation payload: the room is written as stored and given to "
      "`compile_data_science_data_room`.");
  return out;
}

TEST(RecordsPage, IsWhatTheDeclarationsSay) {
  const std::string path = std::string(KVL_SOURCE_DIR) + "/docs/records.md";
  const std::string written = page();
  const char* write = std::getenv("KVL_WRITE_RECORDS_PAGE");
  if (write && std::string(write) == "1") {
    std::ofstream(path, std::ios::binary) << written;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_TRUE(kept.str() == written) << path << " is not what the declarations say: run this test with "
                                                "KVL_WRITE_RECORDS_PAGE=1 and commit the page";
}

}  // namespace
