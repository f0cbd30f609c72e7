// toml++ as every reader of TOML files here includes it: the host's
// configuration, the bank file formats and the cheque layouts.
//
// toml++ checks what its parser expects of the next character with
// TOML_ASSERT, and where NDEBUG is defined it only assumes it instead. Some
// malformed files break those expectations: a table header "[&", a time
// "1979-05-27T:2", an array "[}", a date followed by " 0" and a line end. A
// debug build would abort on them and an optimised one has undefined
// behaviour. Every file that reads TOML includes toml++ through this header,
// so that the expectations are checked in every build and all of them
// compile the same inline code: a broken one throws the parse error the
// reader reports for any malformed file (refuse_toml_assertion, toml.cc).
#pragma once

namespace text {
[[noreturn]] void refuse_toml_assertion();
}
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::text::refuse_toml_assertion())
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")
