// Reads a generated room-like document (~20 MB) into typed records and
// writes it back, printing MB/s, side by side with simdjson's parse of the
// same text. With --room FILE, also reads that document (a data science room
// text) as the room compile reads it, beside simdjson's parse of it.
// Usage: bench_json [--size MB] [--rounds N] [--out FILE] [--room FILE] [--only-read] [--only-write]
// (--only-read and --only-write: just those calls, untimed, for profilers;
// --only-write --room FILE --out OUT: OUT is the room's text as written)
// (--only-read repeats the typed read alone, for a profiler.)
//
// The typed read is timed up to the record being complete; freeing it is
// timed apart ("read + free"), as simdjson's parse reuses its buffers and
// frees nothing. The generated document's records hold their strings as
// Texts (kvl/proto/text.hpp), which a read places in its arena.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <simdjson.h>
#include <sys/resource.h>

#include "kvl/data_science/data_room/data_science_data_room.hpp"
#include "kvl/json/json.hpp"

namespace bench {

// Strings of the records are Texts and their lists Lists (kvl/proto): a read
// places their bytes and elements in its arena, with no heap block per
// string or list. Every record declares that its value may move as plain
// bytes (none of its members refers into it), so that a list moves its
// elements so when it grows.
using kvl::proto::List;
using kvl::proto::Text;

enum class ColumnType { String, Integer, Float, Email };
constexpr auto kvl_json(kvl::json::type_tag<ColumnType>) {
  using namespace kvl::json;
  return unit_enum<ColumnType>("ColumnType", unit_value("STRING", ColumnType::String, "String"),
                               unit_value("INTEGER", ColumnType::Integer, "Integer"),
                               unit_value("FLOAT", ColumnType::Float, "Float"),
                               unit_value("EMAIL", ColumnType::Email, "Email"));
}

struct Column {
  static constexpr bool kvl_relocatable = true;
  Text name;
  ColumnType type = ColumnType::String;
  bool nullable = false;
  std::optional<Text> description;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Column>("Column", field("name", &Column::name), field("formatType", &Column::type),
                          field("nullable", &Column::nullable),
                          field("description", &Column::description, omit_if_absent));
  }
};

struct TableLeaf {
  static constexpr bool kvl_relocatable = true;
  List<Column> columns;
  uint64_t row_limit = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<TableLeaf>("TableLeaf", field("columns", &TableLeaf::columns),
                             field("rowLimit", &TableLeaf::row_limit));
  }
};

struct SqlComputation {
  static constexpr bool kvl_relocatable = true;
  Text statement;
  List<Text> dependencies;
  double privacy_epsilon = 0;
  int32_t priority = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<SqlComputation>("SqlComputation", field("statement", &SqlComputation::statement),
                                  field("dependencies", &SqlComputation::dependencies),
                                  field("privacyEpsilon", &SqlComputation::privacy_epsilon),
                                  field("priority", &SqlComputation::priority));
  }
};

struct NodeKind : std::variant<TableLeaf, SqlComputation> {
  using variant::variant;
  static constexpr bool kvl_relocatable = true;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<NodeKind>("NodeKind", newtype_variant("table", "Table"),
                                       newtype_variant("sql", "Sql"));
  }
};

struct Node {
  static constexpr bool kvl_relocatable = true;
  Text id;
  Text name;
  NodeKind kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Node>("Node", field("id", &Node::id), field("name", &Node::name), field("kind", &Node::kind));
  }
};

struct Participant {
  static constexpr bool kvl_relocatable = true;
  Text user;
  List<Text> permissions;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Participant>("Participant", field("user", &Participant::user),
                               field("permissions", &Participant::permissions));
  }
};

struct RoomV16 {
  Text id;
  Text title;
  List<Node> nodes;
  List<Participant> participants;
  bool enable_development = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RoomV16>("RoomV16", field("id", &RoomV16::id), field("title", &RoomV16::title),
                           field("nodes", &RoomV16::nodes), field("participants", &RoomV16::participants),
                           field("enableDevelopment", &RoomV16::enable_development, defaulted));
  }
};

struct Room : std::variant<RoomV16> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<Room>("Room", newtype_variant("v16", "V16"));
  }
};

Room generate(size_t target_bytes) {
  RoomV16 room;
  room.id = "room-\"quoted\"\\path\\n";
  room.title = "Bench room \u00e9\u65e5\u672c \t tab";
  uint64_t seed = 42;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  size_t approx = 0;
  for (size_t i = 0; approx < target_bytes; ++i) {
    Node n;
    n.id = "node-" + std::to_string(i);
    n.name = "Node \"" + std::to_string(next() % 100000) + "\" with escapes\n\tand unicode \u00fc";
    if (i % 2 == 0) {
      TableLeaf t;
      for (int c = 0; c < 8; ++c) {
        Column col;
        col.name = "column_" + std::to_string(c) + "_" + std::to_string(next() % 1000);
        col.type = static_cast<ColumnType>(next() % 4);
        col.nullable = next() % 2;
        if (c % 3 == 0) col.description = "A column / with \"quotes\" and \\ backslashes";
        t.columns.push_back(std::move(col));
      }
      t.row_limit = next() * 1000003ull;
      approx += 756;
      n.kind = NodeKind(std::in_place_index<0>, std::move(t));
    } else {
      SqlComputation s;
      s.statement = "SELECT a, b, COUNT(*) FROM t" + std::to_string(i) + " WHERE x > " +
                    std::to_string(next() % 1000) + "\nGROUP BY a, b -- \"comment\"";
      for (int d = 0; d < 4; ++d) s.dependencies.push_back("node-" + std::to_string(next() % (i + 1)));
      s.privacy_epsilon = static_cast<double>(next() % 100000) / 1000.0;
      s.priority = static_cast<int32_t>(next() % 2000) - 1000;
      approx += 351;
      n.kind = NodeKind(std::in_place_index<1>, std::move(s));
    }
    room.nodes.push_back(std::move(n));
  }
  for (int p = 0; p < 100; ++p) {
    room.participants.push_back(
        Participant{"user" + std::to_string(p) + "@example.com", {"ExecuteCompute", "ViewGraph", "LeafCrud"}});
  }
  return Room(std::in_place_index<0>, std::move(room));
}

// Min and median of the times of `rounds` calls of `fn`, in seconds.
struct Times {
  double min = 0;
  double median = 0;
};

template <class F>
Times time_rounds(int rounds, F&& fn) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The rounds of one document: each call takes its turn in each round, so
// that all see the same load of the machine. The peer is simdjson's DOM
// parse of the same text with a parser reused across rounds (its fastest
// use), the input padded once. `read` gives the record, `write` its text.
template <class Read, class Write>
bool compare(const char* title, const std::string& text, int rounds, Read read, Write write, bool round_trip) {
  const double mb = static_cast<double>(text.size()) / 1e6;
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  if (parser.parse(padded).error()) {
    std::fprintf(stderr, "simdjson cannot read the %s document\n", title);
    return false;
  }
  std::vector<double> times[6];
  long faults = std::numeric_limits<long>::max();  // fewest minor page faults of a typed read
  std::size_t check = 0;
  for (int r = 0; r < rounds; ++r) {
    {
      decltype(read(text)) kept;
      const long faults_before = minor_faults();
      times[0].push_back(time_rounds(1, [&] { kept = read(text); }).min);
      faults = std::min(faults, minor_faults() - faults_before);
      std::string written;
      times[2].push_back(time_rounds(1, [&] { written = write(kept); }).min);
      if (round_trip && written != text) {
        std::fprintf(stderr, "round trip differs\n");
        return false;
      }
      check += kept.index() == kept.index();
    }
    times[1].push_back(time_rounds(1, [&] { check += read(text).index() < 64; }).min);
    times[3].push_back(time_rounds(1, [&] { check += kvl::json::parse_value(text).is_object(); }).min);
    times[4].push_back(time_rounds(1, [&] {
                         simdjson::dom::element doc;
                         check += parser.parse(padded).get(doc) == simdjson::SUCCESS && doc.is_object();
                       }).min);
  }
  auto report = [&](const char* what, std::vector<double>& ts) {
    std::sort(ts.begin(), ts.end());
    const double min = ts.front(), median = ts[ts.size() / 2];
    std::printf("%-22s %9.1f MB/s (min %7.2f ms, median %7.2f ms)\n", what, mb / min, min * 1e3, median * 1e3);
    return std::pair{min, median};
  };
  std::printf("%s document %*.1f MB (%d rounds)\n", title, static_cast<int>(13 - std::strlen(title)), mb, rounds);
  auto ours = report("kvl read (typed)", times[0]);
  std::printf("%-22s %9ld\n", "  minor page faults", faults);
  auto freed = report("kvl read + free", times[1]);
  report("kvl write (typed)", times[2]);
  report("kvl parse (Value)", times[3]);
  auto theirs = report("simdjson dom parse", times[4]);
  std::printf("typed read / simdjson parse: %.2f (min), %.2f (median)\n", ours.first / theirs.first,
              ours.second / theirs.second);
  std::printf("read + free / simdjson parse: %.2f (min), %.2f (median)\n", freed.first / theirs.first,
              freed.second / theirs.second);
  return check == static_cast<std::size_t>(4 * rounds);
}

}  // namespace bench

int main(int argc, char** argv) {
  size_t megabytes = 20;
  const char* out_path = nullptr;
  const char* room_path = nullptr;
  int rounds = 5;
  bool only_read = false;
  bool only_write = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--size") && i + 1 < argc) megabytes = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out_path = argv[++i];
    else if (!std::strcmp(argv[i], "--room") && i + 1 < argc) room_path = argv[++i];
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--only-read")) only_read = true;
    else if (!std::strcmp(argv[i], "--only-write")) only_write = true;
  }
  using kvl::data_science::data_room::DataScienceDataRoom;
  std::string room_text;
  if (room_path) {
    std::ifstream in(room_path, std::ios::binary);
    room_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", room_path);
      return 1;
    }
  }
  // A profile of reading the room leaves the generated document out.
  const bool generated = !((only_read || only_write) && room_path);
  const std::string text = generated ? kvl::json::to_string(bench::generate(megabytes * 1000 * 1000)) : std::string();
  if (out_path && generated) {
    std::ofstream(out_path, std::ios::binary) << text;
  }
  if (only_read) {
    std::size_t n = 0;
    for (int r = 0; r < rounds; ++r) {
      n += room_path ? DataScienceDataRoom::from_text(room_text).index() < 64
                     : kvl::json::from_text<bench::Room>(text).index() == 0;
    }
    return n == static_cast<std::size_t>(rounds) ? 0 : 1;
  }
  if (only_write) {
    std::size_t n = 0;
    if (room_path) {
      const DataScienceDataRoom room = DataScienceDataRoom::from_text(room_text);
      for (int r = 0; r < rounds; ++r) n += room.to_json_text().size() > 0;
      if (out_path) std::ofstream(out_path, std::ios::binary) << room.to_json_text();
    } else {
      const bench::Room room = kvl::json::from_text<bench::Room>(text);
      for (int r = 0; r < rounds; ++r) n += kvl::json::to_string(room) == text;
    }
    return n == static_cast<std::size_t>(rounds) ? 0 : 1;
  }
  bool ok = bench::compare(
      "generated", text, rounds, [](const std::string& t) { return kvl::json::from_text<bench::Room>(t); },
      [](const bench::Room& room) { return kvl::json::to_string(room); }, true);
  if (ok && room_path) {
    ok = bench::compare(
        "room", room_text, rounds, [](const std::string& t) { return DataScienceDataRoom::from_text(t); },
        [](const DataScienceDataRoom& room) { return room.to_json_text(); }, false);
  }
  return ok ? 0 : 1;
}
