/*
 * Checks a thing's details sent as JSON and fills a record from them, and writes such a record and
 * two small calendar bodies back as JSON. The table kKeys drives the reading: a member's key finds
 * its entry there, the entry's kind picks the check, and its member pointer says which field to
 * fill. ParseDetails decodes the body and passes the object to ReadDetails, which stops at the
 * first wrong member, so a caller gets a whole record or one error sentence. Accepted texts are
 * stored exactly as sent.
 */
#include <boost/json.hpp>
#include <fmt/format.h>

#include <date/date.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "internal/core/ascii.hpp"
#include "internal/dto/details.hpp"
#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"

namespace nookery::dto {

namespace {

// Quantity and fields have their own value types; the other kinds end up in an optional text and
// differ only in the check.
enum class Kind { kQuantity, kText, kDate, kPrice, kCurrency, kFields };

// `text` is null for quantity and fields, so it may be followed only once those two kinds have
// been dealt with.
struct Key {
  std::string_view name;
  Kind kind;
  std::size_t max_chars;  // texts only
  std::optional<std::string> models::ThingDetails::*text;
};

using D = models::ThingDetails;
// A detail added here must also be added to IsDefault and DetailsJson, which name the fields
// themselves.
constexpr std::array kKeys = {
    Key{"quantity", Kind::kQuantity, 0, nullptr},
    Key{"unit", Kind::kText, 50, &D::unit},
    Key{"purchase_date", Kind::kDate, 0, &D::purchase_date},
    Key{"price", Kind::kPrice, 0, &D::price},
    Key{"currency", Kind::kCurrency, 0, &D::currency},
    Key{"warranty_until", Kind::kDate, 0, &D::warranty_until},
    Key{"serial_number", Kind::kText, 200, &D::serial_number},
    Key{"model", Kind::kText, 200, &D::model},
    Key{"notes", Kind::kText, 10000, &D::notes},
    Key{"lent_to", Kind::kText, 200, &D::lent_to},
    Key{"lent_until", Kind::kDate, 0, &D::lent_until},
    Key{"fields", Kind::kFields, 0, nullptr},
};

// Codes of ISO 4217 in use, funds and metals included.
constexpr std::string_view kCurrencies =
    "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BOV BRL BSD BTN BWP BYN BZD "
    "CAD CDF CHE CHF CHW CLF CLP CNY COP COU CRC CUC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD FKP GBP "
    "GEL GHS GIP GMD GNF GTQ GYD HKD HNL HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS KHR KMF KPW KRW "
    "KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK MXN MXV MYR MZN NAD NGN "
    "NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN PYG QAR RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLE SLL "
    "SOS SRD SSP STN SVC SYP SZL THB TJS TMT TND TOP TRY TTD TWD TZS UAH UGX USD USN UYI UYU UYW UZS VED VES "
    "VND VUV WST XAF XAG XAU XBA XBB XBC XBD XCD XCG XDR XOF XPD XPF XPT XSU XTS XUA XXX YER ZAR ZMW ZWG ZWL";

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is the two bytes C3 A9
// and counts as one.
std::size_t Chars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Error Bad(std::string text) { return Error(std::move(text)); }

// JSON can carry a NUL as an escape, but a PostgreSQL text cannot hold one, so it is refused here
// with a sentence that names the key.
MaybeError CheckText(std::string_view key, std::string_view text, std::size_t max_chars) {
  if (Chars(text) > max_chars) return Bad(fmt::format("\"{}\" must be at most {} characters long.", key, max_chars));
  if (text.find('\0') != std::string_view::npos) {
    return Bad(fmt::format("\"{}\" must not contain a NUL character.", key));
  }
  return std::nullopt;
}

bool IsDate(std::string_view t) {
  // The length is tested first because the fixed positions after it are read without a bounds
  // check.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  // Takes digits only, which the loop above has ensured; four of them at most, so the int cannot
  // overflow.
  auto num = [&](std::size_t from, std::size_t len) {
    int v = 0;
    for (std::size_t i = from; i < from + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const date::year_month_day ymd{date::year(num(0, 4)), date::month(static_cast<unsigned>(num(5, 2))),
                                 date::day(static_cast<unsigned>(num(8, 2)))};
  // ok() knows the calendar: 2024-02-29 passes and 2023-02-29 does not. It accepts year 0, hence
  // the separate test.
  return ymd.ok() && num(0, 4) >= 1;
}

// Digits without a leading zero (or a lone 0), then up to four decimals: written so, the stored
// numeric reads back exactly as sent.
bool IsPrice(std::string_view t) {
  // "1299.90" splits into "1299" and "90". Without a dot the whole text is the integer part. "0.5"
  // passes; "007", ".5", "5." and "-1" fail.
  const std::size_t dot = t.find('.');
  std::string_view whole = t.substr(0, dot);
  if (whole.empty() || whole.size() > 15) return false;
  if (whole.size() > 1 && whole[0] == '0') return false;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view fraction = t.substr(dot + 1);
  return !fraction.empty() && fraction.size() <= 4 && digits(fraction);
}

bool IsCurrency(std::string_view t) {
  if (t.size() != 3 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  // Each code takes four characters with its space, also across the joined literals, so a code
  // added there must keep that spacing. The bound i + 3 still admits the last code, which has no
  // space after it.
  for (std::size_t i = 0; i + 3 <= kCurrencies.size(); i += 4) {
    if (kCurrencies.substr(i, 3) == t) return true;
  }
  return false;
}

// The exact pass settles the usual spelling; the second accepts "Unit" for "unit". No two names in
// the table differ by case alone, so the match is unambiguous. Null means an unknown key.
const Key* FindKey(std::string_view given) {
  for (const Key& k : kKeys) {
    if (k.name == given) return &k;
  }
  for (const Key& k : kKeys) {
    if (EqualsIgnoreCase(k.name, given)) return &k;
  }
  return nullptr;
}

// Appends to `out` in input order. On an error the entries read so far stay in it, and ReadDetails
// drops them with its record.
MaybeError ReadFields(const boost::json::value& value, std::vector<models::DetailField>& out) {
  const auto* list = value.if_array();
  if (list == nullptr) return Bad("\"fields\" must be a list of objects with \"name\" and \"value\".");
  if (list->size() > kMaxFields) {
    return Bad(fmt::format("\"fields\" holds {} entries; at most {} are kept.", list->size(), kMaxFields));
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto* item = (*list)[i].if_object();
    if (item == nullptr) return Bad(fmt::format("\"fields[{}]\" must be an object with \"name\" and \"value\".", i));
    models::DetailField field;
    bool has_name = false;
    for (const auto& member : *item) {
      const std::string_view key = member.key();
      const bool is_name = EqualsIgnoreCase(key, "name");
      if (!is_name && !EqualsIgnoreCase(key, "value")) {
        return Bad(fmt::format("\"fields[{}].{}\" is not known; an entry has only \"name\" and \"value\".", i,
                               std::string(key)));
      }
      // Entries are counted from 0 in messages: a fault in the second one's name is reported as
      // "fields[1].name".
      const std::string label = fmt::format("fields[{}].{}", i, is_name ? "name" : "value");
      if (!member.value().is_string()) return Bad(fmt::format("\"{}\" must be a text.", label));
      std::string text(member.value().get_string());
      if (auto err = CheckText(label, text, kMaxFieldChars)) return err;
      (is_name ? field.name : field.value) = std::move(text);
      has_name = has_name || is_name;
    }
    // Only the name is required; an entry without "value" is kept.
    if (!has_name || field.name.empty()) return Bad(fmt::format("\"fields[{}].name\" must not be empty.", i));
    out.push_back(std::move(field));
  }
  return std::nullopt;
}

}  // namespace

Result<models::ThingDetails> ParseDetails(std::string_view body) {
  auto object = json::DecodeObject(body, json::DecodeMode::kWhole, "ThingDetails");
  if (!object) return std::unexpected(object.error());
  // The decoder reads a top-level null as {}, which would erase every detail of the thing.
  if (const auto first = body.find_first_not_of(" \t\r\n"); first != std::string_view::npos && body[first] == 'n') {
    // The body has already decoded, so a leading 'n' can only be the literal null.
    return std::unexpected(Bad("The details must be a JSON object: null would erase them all."));
  }
  return ReadDetails(*object);
}

// An absent key keeps the record's initial value. "thing_id" is not among the keys, so it is
// refused as unknown and the caller has to set it on the result.
Result<models::ThingDetails> ReadDetails(const boost::json::object& object) {
  models::ThingDetails out;
  for (const auto& member : object) {
    const std::string given(member.key());
    const Key* key = FindKey(given);
    if (key == nullptr) return std::unexpected(Bad(fmt::format("\"{}\" is not a detail of a thing.", given)));
    const boost::json::value& v = member.value();
    const std::string_view name = key->name;

    if (key->kind == Kind::kQuantity) {
      if (v.is_null()) {
        out.quantity = 1;
        continue;
      }
      // A number held as a double, such as 2.0, or as an unsigned integer beyond the int64 range
      // is refused too.
      if (!v.is_int64() || v.get_int64() < 0) {
        return std::unexpected(Bad("\"quantity\" must be a whole number of 0 or more."));
      }
      out.quantity = v.get_int64();
      continue;
    }
    if (key->kind == Kind::kFields) {
      // The key may come twice in different case ("fields", "Fields"); clearing lets the later
      // list replace the earlier one instead of extending it.
      out.fields.clear();
      if (v.is_null()) continue;
      if (auto err = ReadFields(v, out.fields)) return std::unexpected(*err);
      continue;
    }

    // The remaining kinds all have a member pointer. A new kind without one must be handled above
    // this line.
    std::optional<std::string>& slot = out.*(key->text);
    if (v.is_null()) {
      slot.reset();
      continue;
    }
    if (!v.is_string()) {
      switch (key->kind) {
        case Kind::kDate:
          return std::unexpected(Bad(fmt::format("\"{}\" must be a date written as YYYY-MM-DD, or null.", name)));
        case Kind::kPrice:
          // As a JSON number 1299.90 would become a double and lose its final zero; a text keeps
          // the digits as sent.
          return std::unexpected(
              Bad("\"price\" must be a decimal number written as text, such as \"1299.90\", or null."));
        default:
          return std::unexpected(Bad(fmt::format("\"{}\" must be a text or null.", name)));
      }
    }
    std::string text(v.get_string());
    switch (key->kind) {
      case Kind::kDate:
        if (!IsDate(text)) {
          return std::unexpected(Bad(fmt::format("\"{}\" must be a date written as YYYY-MM-DD, or null.", name)));
        }
        break;
      case Kind::kPrice:
        if (!IsPrice(text)) {
          return std::unexpected(Bad(
              "\"price\" must be a decimal number written as text, such as \"1299.90\" (up to 4 decimals), or null."));
        }
        break;
      case Kind::kCurrency:
        if (!IsCurrency(text)) {
          return std::unexpected(Bad("\"currency\" must be a three-letter ISO 4217 code such as \"EUR\", or null."));
        }
        break;
      // Only kText gets here, so max_chars is always a real limit and not the 0 of the other
      // kinds.
      default:
        if (auto err = CheckText(name, text, key->max_chars)) return std::unexpected(*err);
    }
    slot = std::move(text);
  }
  return out;
}

// An optional that holds an empty text counts as set, so such a record is not the default.
// thing_id is left out of the comparison.
bool IsDefault(const models::ThingDetails& d) {
  return d.quantity == 1 && !d.unit && !d.purchase_date && !d.price && !d.currency && !d.warranty_until &&
         !d.serial_number && !d.model && !d.notes && !d.lent_to && !d.lent_until && d.fields.empty();
}

std::string DetailsJson(const models::ThingDetails& d) {
  json::Writer w(256);
  w.BeginObject();
  w.Key<"thing_id">().Int(d.thing_id);
  w.Key<"quantity">().Int(d.quantity);
  w.Key<"unit">().OptionalString(d.unit);
  w.Key<"purchase_date">().OptionalString(d.purchase_date);
  w.Key<"price">().OptionalString(d.price);
  w.Key<"currency">().OptionalString(d.currency);
  w.Key<"warranty_until">().OptionalString(d.warranty_until);
  w.Key<"serial_number">().OptionalString(d.serial_number);
  w.Key<"model">().OptionalString(d.model);
  w.Key<"notes">().OptionalString(d.notes);
  w.Key<"lent_to">().OptionalString(d.lent_to);
  w.Key<"lent_until">().OptionalString(d.lent_until);
  w.Key<"fields">().BeginArray();
  for (const auto& f : d.fields) {
    w.BeginObject().Key<"name">().String(f.name).Key<"value">().String(f.value).EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

std::string ToJson(const CalendarFeedState& state) {
  json::Writer w;
  w.BeginObject().Key<"active">().Bool(state.active);
  // Left out when unset, not written as null. It does not depend on `active`, so the caller keeps
  // the two in step.
  if (state.created_at) w.Key<"created_at">().String(*state.created_at);
  w.EndObject();
  return w.Take();
}

std::string ToJson(const CalendarFeedAddress& address) {
  json::Writer w;
  w.BeginObject().Key<"path">().String(address.path).EndObject();
  return w.Take();
}

}  // namespace nookery::dto
