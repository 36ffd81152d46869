// Building and writing the place tree, and joining things with their tags, at 1k/10k/100k
// entries. The cost per entry at the smallest size is the reference: ratios near 1 mean the
// work grows linearly.
//
//   tree_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/dto/inventory.hpp"
#include "internal/mappers/inventory.hpp"

namespace {

using namespace nookery;

// A bushy tree (each place's parent among the earlier ones) in shuffled order, with a few orphans.
std::vector<models::Place> MakePlaces(int n) {
  std::mt19937_64 rng(n);
  std::vector<models::Place> places(n);
  for (int i = 0; i < n; ++i) {
    auto& p = places[i];
    p.ID = i + 1;
    p.Title = fmt::format("place {:08x}", rng() & 0xffffffff);
    if (i >= 10) p.ParentID = static_cast<int64_t>(rng() % i) + 1;
    if (i % 997 == 500) p.ParentID = n + 1000;  // names no place
  }
  std::shuffle(places.begin(), places.end(), rng);
  return places;
}

template <typename F>
double BestNsPer(int entries, F&& f) {
  // The best of a few runs, so that a stray page fault or context switch does not count.
  double best = 1e300;
  const int runs = entries >= 100000 ? 3 : 10;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / entries);
  }
  return best;
}

}  // namespace

int main() {
  std::printf("%-28s %9s %12s %9s\n", "work", "entries", "ns/entry", "vs 1k");
  double tree_ref = 0, join_ref = 0;
  for (int n : {1000, 10000, 100000}) {
    const auto places = MakePlaces(n);
    std::size_t sink = 0;
    const double tree = BestNsPer(n, [&] {
      dto::PlaceTreeResponse body{mappers::ConvertToPlaceTreeResponseDTO(places)};
      sink += dto::ToJson(body).size();
    });
    if (n == 1000) tree_ref = tree;
    std::printf("%-28s %9d %12.1f %9.2f\n", "place tree build + JSON", n, tree, tree / tree_ref);

    // n things, three tag links each on average (entries counted: things plus links).
    std::mt19937_64 rng(n);
    std::vector<models::Thing> things(n);
    for (int i = 0; i < n; ++i) {
      things[i].ID = i + 1;
      things[i].Title = fmt::format("thing {}", i);
    }
    std::vector<models::ThingTag> tags(3 * static_cast<std::size_t>(n));
    for (auto& t : tags) {
      t.ThingID = static_cast<int64_t>(rng() % n) + 1;
      t.ID = static_cast<int64_t>(rng() % 50) + 1;
      t.Title = fmt::format("tag {}", t.ID);
    }
    const int entries = n + static_cast<int>(tags.size());
    const double join = BestNsPer(entries, [&] {
      dto::ThingsExtResponse body{mappers::ConvertToThingsExtResponseDTO(things, tags)};
      sink += dto::ToJson(body).size();
    });
    if (n == 1000) join_ref = join;
    std::printf("%-28s %9d %12.1f %9.2f\n", "things with tags + JSON", entries, join, join / join_ref);
    if (sink == 0) std::puts("");
  }
  return 0;
}
