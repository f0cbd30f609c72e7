// The papers the report engine prints on: a fixed table of the standard
// sizes a cheque page may be laid out for, from half letter to tabloid and
// continuous forms. A page that fits none of them, either way round, would
// need a paper that no queue is asked for by name.
#pragma once

#include <span>

namespace report {

struct NamedPaper {
  const char* name;   // Spanish, UTF-8 ("Oficio")
  int width, height;  // portrait, thousandths of an inch
};

std::span<const NamedPaper> standard_papers();

// The smallest paper of the table that a page of `width` by `height` fits
// on, upright or turned; nullptr when none.
const NamedPaper* paper_for(int width, int height);

// The table's largest paper, as a refusal names it.
const NamedPaper& largest_paper();

}  // namespace report
