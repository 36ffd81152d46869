// Building and writing the place tree, and joining things with their tags, at 1k/10k/100k
// entries. The cost per entry at the smallest size is the reference: ratios near 1 mean the
// work grows linearly. "build" is the mapping alone (destruction included), "JSON" the writing
// of a built body, "both" what a handler does.
//
//   tree_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/dto/place.hpp"
#include "internal/dto/thing.hpp"

namespace {

using namespace nookery;

// A bushy tree (each place's parent among the earlier ones) in shuffled order, with a few orphans.
std::vector<models::Place> MakePlaces(int n) {
  std::mt19937_64 rng(n);
  std::vector<models::Place> places(n);
  for (int i = 0; i < n; ++i) {
    auto& p = places[i];
    p.id = i + 1;
    p.title = fmt::format("place {:08x}", rng() & 0xffffffff);
    if (i >= 10) p.parent_id = static_cast<int64_t>(rng() % i) + 1;
    if (i % 997 == 500) p.parent_id = n + 1000;  // names no place
  }
  std::shuffle(places.begin(), places.end(), rng);
  return places;
}

template <typename F>
double BestNsPer(int entries, F&& f) {
  // The best of many runs, so that a stray page fault, context switch or a neighbour's burst on
  // a shared machine does not count.
  double best = 1e300;
  const int runs = entries >= 100000 ? 8 : entries >= 10000 ? 40 : 300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / entries);
  }
  return best;
}

// Build and write timed apart, so that a growth in the cost per entry can be told apart.
struct Costs {
  double build = 0, write = 0, total = 0;
};

template <typename Build, typename Render>
Costs Measure(int entries, Build&& build, Render&& render) {
  Costs c;
  c.build = BestNsPer(entries, [&] { auto r = build(); });
  auto built = build();
  std::size_t sink = 0;
  c.write = BestNsPer(entries, [&] { sink += render(built).size(); });
  c.total = BestNsPer(entries, [&] { sink += render(build()).size(); });
  if (sink == 0) std::puts("");
  return c;
}

void Print(const char* work, int entries, const Costs& c, const Costs& ref) {
  std::printf("%-26s %8d %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f\n", work, entries, c.build, c.write, c.total,
              c.build / ref.build, c.write / ref.write, c.total / ref.total);
}

}  // namespace

int main() {
  std::printf("%-26s %8s %9s %9s %9s %8s %8s %8s\n", "work (ns per entry)", "entries", "build", "JSON", "both",
              "build/1k", "JSON/1k", "both/1k");
  Costs tree_ref, join_ref;
  for (int n : {1000, 10000, 100000}) {
    const auto places = MakePlaces(n);
    const Costs tree = Measure(
        n, [&] { return dto::PlaceTreeResponse{dto::ConvertToPlaceTreeResponseDTO(places)}; },
        [](const dto::PlaceTreeResponse& body) { return dto::ToJson(body); });
    if (n == 1000) tree_ref = tree;
    Print("place tree", n, tree, tree_ref);

    // n things, three tag links each on average (entries counted: things plus links).
    std::mt19937_64 rng(n);
    std::vector<models::Thing> things(n);
    for (int i = 0; i < n; ++i) {
      things[i].id = i + 1;
      things[i].title = fmt::format("thing {}", i);
    }
    std::vector<models::ThingTag> tags(3 * static_cast<std::size_t>(n));
    for (auto& t : tags) {
      t.thing_id = static_cast<int64_t>(rng() % n) + 1;
      t.id = static_cast<int64_t>(rng() % 50) + 1;
      t.title = fmt::format("tag {}", t.id);
    }
    const int entries = n + static_cast<int>(tags.size());
    const Costs join = Measure(
        entries, [&] { return dto::ThingsExtResponse{dto::ConvertToThingsExtResponseDTO(things, tags)}; },
        [](const dto::ThingsExtResponse& body) { return dto::ToJson(body); });
    if (n == 1000) join_ref = join;
    Print("things with tags", entries, join, join_ref);
  }
  return 0;
}
