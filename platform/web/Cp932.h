// Code page 932 by the project's own table, for C libraries whose iconv lacks it (the
// browser's knows Shift_JIS but not the code page's extensions). The table is made at build
// time from the same mapping glibc's iconv uses (tools/cp932/cp932.py).
#pragma once
#include <cstddef>

namespace plat::cp932 {

// Converts all of `in`; false on an invalid or incomplete sequence or when the output would
// exceed `capacity` characters.
bool Decode(const char* in, size_t size, char32_t* out, size_t capacity, size_t* produced);
// False when a character has no code in the code page or the output would exceed `capacity`.
bool Encode(const char32_t* in, size_t size, char* out, size_t capacity, size_t* produced);
// UTF-8 to UTF-32; false on a malformed sequence.
bool Utf8ToUtf32(const char* in, size_t size, char32_t* out, size_t capacity, size_t* produced);

}  // namespace plat::cp932
