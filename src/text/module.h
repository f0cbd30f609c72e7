// Module: a part of one of our libraries built as a shared library of its
// own, so that a program loads the outside library that part stands on
// (libpq, libcurl, GMime, libcups, Qt) when it first uses it rather than at
// its start.
//
// A module lies in the folder of the library that loads it (the build tree
// and the installed layout alike keep them together) and exports one symbol:
// its entry point or a table of them. It is loaded on the first find(), once
// in the process, and kept to the end of the process. A module that cannot
// be loaded, or that lacks its symbol, is a failure of what needed it: find()
// says why in a Spanish sentence naming the file, on that call and every
// later one.
//
// Thread-safe. A Module is meant to be a static of the library that loads
// it, which outlives every call of find().
#pragma once

#include <mutex>
#include <string>

namespace text {

class Module {
 public:
  // `anchor`: the address of any function of the library that loads the
  // module, whose folder holds it. `file`: the module's file name. `symbol`:
  // what it exports. `what`: what the messages call it, after "la"
  // ("biblioteca de imágenes").
  Module(const void* anchor, const char* file, const char* symbol, const char* what)
      : anchor_(anchor), file_(file), symbol_(symbol), what_(what) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The address of the module's symbol, the module loaded on the first call;
  // nullptr, with the reason in *why (unless why is nullptr), when it cannot
  // be had.
  void* find(std::string* why);

  // find() for a module whose symbol is a table of type T.
  template <class T>
  const T* table(std::string* why) {
    return static_cast<const T*>(find(why));
  }

 private:
  const void* anchor_;
  const char* file_;
  const char* symbol_;
  const char* what_;
  std::once_flag once_;
  void* found_ = nullptr;
  std::string failure_;
};

}  // namespace text
