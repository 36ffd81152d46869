#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::tag {

http::Handler DeleteTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto tag_id = helpers::ReadPathID(ctx, "tagId");
    if (!tag_id) return tag_id.error();

    const interfaces::TagRepository& tags = container->GetTagRepository();
    if (auto tag = tags.Get(*tag_id); !tag) {
      if (tag.error().is_no_rows()) return HttpError(400, "");
      return HttpError(500, tag.error().message());
    }

    // The links go first, in the same transaction: a failure leaves both links and tag in place
    // (the handle rolls back when it goes out of scope uncommitted).
    auto tx = tags.BeginTx(db::IsolationLevel::ReadCommitted);
    if (!tx) return HttpError(500, tx.error().message());
    if (auto err = container->GetThingTagRepository().DeleteByTagID(*tag_id, &*tx)) {
      return HttpError(500, err->message());
    }
    if (auto err = tags.Delete(*tag_id, &*tx)) return HttpError(500, err->message());
    if (auto err = tags.CommitTx(&*tx)) return HttpError(500, err->message());

    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::tag
