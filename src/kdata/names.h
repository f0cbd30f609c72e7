// Names bound to variables for expressions evaluated at run time.
//
// A caller binds a name ("GLO:CIAUSR") to a variable of its thread; code that
// evaluates expressions later reads the variable's current value by that name.
// Bindings are per thread and stay until the thread ends or the name is bound
// again; a run binds its names once and never removes them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kdata {

// Binds `name` to a reader of the variable's current value (Windows-1252).
void bind_name(std::string_view name, std::function<std::string()> read);

// The current value of the variable bound to `name` on this thread.
std::optional<std::string> bound_value(std::string_view name);

}  // namespace kdata
