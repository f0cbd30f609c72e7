#include "text/module.h"

#include <dlfcn.h>

namespace text {

void* Module::find(std::string* why) {
  std::call_once(once_, [this] {
    Dl_info self{};
    std::string folder;
    if (::dladdr(anchor_, &self) != 0 && self.dli_fname) {
      folder = self.dli_fname;
      const std::size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
    }
    const std::string file = folder + file_;
    // RTLD_LOCAL: what the module brings with it (the outside library and
    // its own dependencies) stays out of the process's global symbols.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      failure_ = std::string("No se pudo cargar la ") + what_ + " " + file + ": " + (e ? e : "");
      return;
    }
    found_ = ::dlsym(handle, symbol_);
    if (!found_) failure_ = std::string("La ") + what_ + " " + file + " no tiene " + symbol_;
  });
  if (!found_ && why) *why = failure_;
  return found_;
}

}  // namespace text
