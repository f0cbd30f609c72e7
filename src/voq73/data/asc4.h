// The procedure's per-thread text file ASC4 and its name ARC:NOMBRE.
//
// Every thread that runs the procedure has its own instance, created on its
// first call of asc4_instance() and destroyed when the thread ends (a file left
// open is closed then). A per-thread guard has three values: 0 not created, -1
// creation under way, 1 created. A call that arrives while this thread's
// instance is being created (the creation re-entered) gets no instance and
// internal error 411; nothing is created twice and nothing crashes.
#pragma once

#include <string_view>

#include "kdata/ascii_file.h"
#include "text/text.h"

namespace voq73 {

inline constexpr int kInternalError411 = 411;
inline constexpr std::string_view kInternalError411Text =
    "Error interno 411: el archivo de texto ASC4 se pidió mientras se estaba creando";

struct Asc4 {
  struct Arc {
    text::ZText<255> NOMBRE;
  };
  Arc ARC;                            // ARC.NOMBRE names the file
  kdata::AsciiFile ASC4{ARC.NOMBRE};  // ASC4.STRING is its line
};

// This thread's instance, created on the first call. On re-entry during the
// creation: nullptr, and *error (when given) is kInternalError411; otherwise
// *error is 0.
Asc4* asc4_instance(int* error = nullptr);

// This thread's guard: 0, -1 or 1.
int asc4_guard();

// For tests: a function called while an instance is being created, after the
// guard went to -1 and before it goes to 1. nullptr for none. Process-wide.
void set_asc4_creation_hook(void (*hook)());

}  // namespace voq73
