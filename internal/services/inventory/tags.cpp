#include "internal/services/inventory/inventory.hpp"

namespace nookery::services::inventory {

MaybeError Inventory::DeleteTag(int64_t tag_id) const {
  if (auto tag = r_.tags.Get(tag_id); !tag) {
    if (tag.error().is_no_rows()) return HttpError(400, "");
    return tag.error();
  }
  // A failure leaves both links and tag in place.
  auto tx = r_.work.Begin();
  if (!tx) return tx.error();
  if (auto err = r_.thing_tags.DeleteByTagID(tag_id, &*tx)) return err;
  if (auto err = r_.tags.Delete(tag_id, &*tx)) return err;
  return tx->Commit();
}

}  // namespace nookery::services::inventory
