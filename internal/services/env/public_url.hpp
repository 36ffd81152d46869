#pragma once
// PUBLIC_URL, the address the household opens the app by: an absolute http or https address
// ("https://inventory.example.org", a path after the host allowed). Checked at load, since links
// in labels and the calendar feed go out with it and a wrong one would only show far from here.

#include <optional>
#include <string>
#include <string_view>

namespace nookery::services::env {

// Nothing when `url` is empty or such an address; else what is wrong with it, as a sentence.
std::optional<std::string> CheckPublicURL(std::string_view url);

}  // namespace nookery::services::env
