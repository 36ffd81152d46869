#pragma once
// What the records' writers and mappings share: list writing (with the null that some lists use
// when empty), whole-body rendering into one buffer, and the byte-wise title order.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dto/date_text.hpp"
#include "internal/json/writer.hpp"

namespace nookery::dto::detail {

template <typename List>
void WriteList(json::Writer& w, const List& list) {
  w.BeginArray();
  for (const auto& item : list) Write(w, item);
  w.EndArray();
}

template <typename List>
void WriteListOrNull(json::Writer& w, const List& list) {
  if (list.empty()) {
    w.Null();
  } else {
    WriteList(w, list);
  }
}

// A date text as a string value: one made by WriteDateText needs no escape scan.
inline json::Writer& WriteDate(json::Writer& w, const DateText& date) {
  return date.plain() ? w.PlainString(date) : w.String(date);
}

// `reserve` is sized close to the written body, so that most bodies are written into one buffer.
template <typename T>
std::string Render(const T& r, std::size_t reserve) {
  json::Writer w(reserve);
  Write(w, r);
  return w.Take();
}

// Fixed keys and punctuation of a record, before its texts (escapes may still grow a few).
inline constexpr std::size_t kRecordGuess = 160;

// Byte-wise (unsigned) order of two titles, the order std::string's operator< gives. Titles of a
// list mostly differ within their first eight bytes, so those are compared as one big-endian word
// first; the full comparison is left for the titles that agree there.
inline bool TitleLess(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return std::byteswap(x) < std::byteswap(y);
      return x < y;
    }
  }
  return a < b;
}

// Sorting pointers to the records, then converting in that order, gives the same lists as
// converting first and sorting the results, without moving the converted records around.
template <typename Pointer>
void SortPointersByTitle(Pointer* first, Pointer* last) {
  std::sort(first, last, [](Pointer a, Pointer b) { return TitleLess(a->title, b->title); });
}

// Pointers to the records (const when the records are), by title.
template <typename Records>
auto ByTitle(Records& records) {
  std::vector<decltype(records.data())> order(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) order[i] = &records[i];
  SortPointersByTitle(order.data(), order.data() + order.size());
  return order;
}

}  // namespace nookery::dto::detail
