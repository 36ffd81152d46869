#pragma once
// Helpers shared by the request handlers:
//  - location.hpp:  ApplyLocation, moving the dates of records into the caller's zone;
//  - date_text.hpp: FormatDateText, the date text of response bodies;
//  - random.hpp:    GenerateRandomString, the random part of stored image names.

#include "internal/helpers/date_text.hpp"
#include "internal/helpers/location.hpp"
#include "internal/helpers/random.hpp"
