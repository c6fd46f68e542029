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

// What the declarations do not say of a key, written once here: what a key
// that may be null or left out means then (where the compile, not the
// record, decides it), formats the type does not give, and rules between
// keys that only the compile checks. A note holds for the key in every
// record of `records` (a comma-separated list of names, or of prefixes
// ending in "*").
struct Note {
  std::string_view key;
  std::string_view records;
  std::string_view note;
};
constexpr Note kNotes[] = {
    {"enableRateLimitingOnPublishDataset", "Create*", "absent or null: on"},
    {"rateLimitPublishDataWindowSeconds", "Create*", "absent or null: 604800 (seven days)"},
    {"rateLimitPublishDataNumPerWindow", "Create*", "absent or null: 10"},
    {"enableAdvertiserAudienceDownload", "CreateAbMediaV0,CreateAbMediaV1,CreateAbMediaV4", "absent or null: on"},
    {"enableAdvertiserAudienceDownload",
     "CreateMediaInsightsV0,CreateMediaInsightsV1,CreateMediaInsightsV2,CreateMediaInsightsV3,CreateMediaInsightsV4,"
     "CreateMediaInsightsV5,CreateAbMediaV2,CreateAbMediaV3,CreateAbMediaV5,CreateAbMediaV6,CreateAbMediaV7",
     "absent or null: off"},
    {"attestationProtoBase64", "*",
     "the standard base64 of a length-delimited AttestationSpecification (its length as a varint, then the "
     "message): an unframed message passes the create and fails the compile"},
    {"enableDataPartner", "Create*", "true needs `dataPartnerEmails` (checked by the compile)"},
    {"dataPartnerEmails", "Create*", "needed when `enableDataPartner` is true"},
};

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
      write_record(*ops.record(), title, ops);
    } else {
      write_enum(*ops.enumeration(), title);
    }
  }

  void write_record(const RecordInfo& info, const std::string& title, const TypeOps& ops) {
    out_ += "#### " + title + "\n\n";
    if (info.fields.empty()) {
      out_ += "No keys.\n\n";
      return;
    }
    out_ += "| key | value | |\n|---|---|---|\n";
    const std::string record = title.substr(title.find(' ') + 1);
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const auto& f = info.fields[i];
      std::string need = "required";
      if (f.flags & kvl::json::detail::kDefaulted) {
        // The default is what a default-constructed record holds.
        const std::string value = ops.field_default(i);
        need = value == "null" ? "optional (null when absent)"
                               : "optional (`" + value + "` when absent" + (f.ops->optional ? "; null accepted" : "") + ")";
      } else if (f.ops->optional) {
        need = "optional (null when absent)";
      }
      for (const auto& n : kNotes)
        if (f.key == n.key && listed(n.records, record)) need += "; " + std::string(n.note);
      out_ += "| `" + std::string(f.key) + "` | " + f.ops->shape() + " | " + need + " |\n";
      reach(*f.ops);
    }
    out_ += "\n";
  }

  static bool listed(std::string_view records, const std::string& record) {
    size_t start = 0;
    while (start <= records.size()) {
      size_t end = records.find(',', start);
      if (end == std::string_view::npos) end = records.size();
      const std::string_view name = records.substr(start, end - start);
      if (name.ends_with('*') ? std::string_view(record).starts_with(name.substr(0, name.size() - 1))
                              : name == record)
        return true;
      start = end + 1;
    }
    return false;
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

// A family's minimal creation payload, docs/payloads/<name>.json (every key
// it holds is required; a test creates and compiles each).
std::string payload(const std::string& name) {
  if (name.empty()) return "";
  std::ifstream in(std::string(KVL_SOURCE_DIR) + "/docs/payloads/" + name + ".json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "docs/payloads/" << name << ".json";
  return "A minimal creation payload, only the required keys (`docs/payloads/" + name + ".json`):\n\n```json\n" +
         text.str() + "```\n\n";
}

template <class... Roots>
void family(std::string& out, const std::string& heading, const std::string& intro, const std::string& minimal = "") {
  out += "## " + heading + "\n\n" + intro + "\n\n" + payload(minimal);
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
      "this page does. \"null when absent\" means the key may be left out or given as null; \"`v` when "
      "absent\" that it may be left out, which gives the value v (null is refused unless the row says \"null "
      "accepted\"); \"absent or null: ...\" what the compile makes of a key left out or null. Integers name "
      "their range: u8 is 0 to 255, u32 0 to 4294967295, i64 a signed 64-bit integer, and so on.\n\n";
  namespace mi = kvl::media_insights::data_room;
  namespace lm = kvl::lookalike_media::data_room;
  namespace ab = kvl::ab_media::data_room;
  namespace dl = kvl::data_lab::compiler;
  namespace ds = kvl::data_science::data_room;
  family<mi::CreateMediaInsightsVud, mi::MediaInsightsVud>(
      out, "Media insights rooms",
      "`create_media_insights_vud_serialized` takes the first record, the creation payload; the stored room "
      "(the second) is what it returns and what the other media insights functions take.",
      "media_insights_v5");
  family<lm::CreateLookalikeMediaDataRoom, lm::LookalikeMediaDataRoom>(
      out, "Lookalike media rooms",
      "`create_lookalike_media_data_room_serialized` takes the creation payload; the stored room is what it "
      "returns and what the other lookalike media functions take.",
      "lookalike_media_v3");
  family<ab::CreateAbMediaVud, ab::AbMediaVud>(
      out, "Audience builder rooms",
      "`create_ab_media_vud_serialized` takes the creation payload; the stored room is what it returns and "
      "what the other audience builder functions take.",
      "ab_media_v7");
  family<dl::CreateDataLab, dl::DataLab>(
      out, "Data labs",
      "`create_data_lab_serialized` takes the creation payload; the stored data lab is what it returns and "
      "what the other data-lab functions take.",
      "data_lab_v15");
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
