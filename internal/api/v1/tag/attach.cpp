/*
 * Attaches a tag to a thing and detaches it. Both handlers begin with ReadPair, which turns the
 * path into two ids and looks up both records; the link is touched only when that succeeds.
 * ReadPair's errors are already in their HTTP form, so the handlers return them as they are.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/tag.hpp"

namespace nookery::api::v1::tag {

namespace {

// Keeps the tag because the attach answer is built from it; of the thing only the id is needed.
struct Pair {
  int64_t tag_id = 0;
  int64_t thing_id = 0;
  models::Tag tag;
};

// A lookup that found no row is 400 {} here.
Error Missing(const Error& err) { return err.is_no_rows() ? HttpError(400, "") : common::Failed(err); }

// Both path values (tag first), then both records. A thing without a place link reads as
// missing, like everywhere else.
Result<Pair> ReadPair(const interfaces::TagRepository& tags, const interfaces::ThingRepository& things,
                      const http::Context& ctx) {
  auto tag_id = common::PathId(ctx, "tagId");
  if (!tag_id) return std::unexpected(tag_id.error());
  auto thing_id = common::PathId(ctx, "thingId");
  if (!thing_id) return std::unexpected(thing_id.error());
  auto tag = tags.Get(*tag_id);
  if (!tag) return std::unexpected(Missing(tag.error()));
  // Loaded only to prove that the thing exists; the record is dropped at once.
  if (auto thing = things.Get(*thing_id); !thing) return std::unexpected(Missing(thing.error()));
  return Pair{*tag_id, *thing_id, std::move(*tag)};
}

}  // namespace

http::Handler AddThingTagHandler(const interfaces::TagRepository& tags, const interfaces::ThingRepository& things,
                                 const interfaces::ThingTagRepository& thing_tags) {
  return [&tags, &things, &thing_tags](http::Context& ctx) -> MaybeError {
    auto pair = ReadPair(tags, things, ctx);
    if (!pair) return pair.error();
    if (auto err = thing_tags.Add(models::AddThingTagRequest{.thing_id = pair->thing_id, .tag_id = pair->tag_id})) {
      // No look-up for an existing link comes first: the insert itself reports the duplicate, so
      // of two equal attaches at once the second gets the 409.
      if (err->is_unique_violation()) return HttpError(409, "The thing already carries this tag.");
      // The tag or the thing went away since it was read.
      if (err->is_foreign_key_violation()) return HttpError(400, "");
      return common::Failed(*err);
    }
    // Answers with the tag as ReadPair loaded it, before the insert; it is not read again.
    return common::Ok(ctx, dto::ConvertToTagResponseDTO(pair->tag, ctx.zone()));
  };
}

http::Handler DeleteThingTagHandler(const interfaces::TagRepository& tags, const interfaces::ThingRepository& things,
                                    const interfaces::ThingTagRepository& thing_tags) {
  return [&tags, &things, &thing_tags](http::Context& ctx) -> MaybeError {
    auto pair = ReadPair(tags, things, ctx);
    if (!pair) return pair.error();
    // Whether the link was there is not asked: only an error from Delete changes the answer.
    if (auto err =
            thing_tags.Delete(models::DeleteThingTagRequest{.thing_id = pair->thing_id, .tag_id = pair->tag_id})) {
      return common::Failed(*err);
    }
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::tag
