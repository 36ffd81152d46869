#pragma once
// JSON for the API:
//  - writer.hpp: the compact, HTML-safe writer of every response body;
//  - body.hpp:   request records, ParseJson<T> and Validate<T>;
//  - decode.hpp: JSON texts into Boost.JSON objects (token header and claims).

#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"
