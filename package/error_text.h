// The texts of the result numbers.
#pragma once

#include <cstdint>

// The text of a result number; null for a number with no entry.
const char* resultText(std::int32_t number);
