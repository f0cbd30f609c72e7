/*
 * Picks a paper for a page size from one constant table, whose row order decides both lookups.
 */
#include "report/papers.h"

#include <algorithm>

namespace report {

namespace {

// Smallest first, so that paper_for() finds the closest.
const NamedPaper kPapers[] = {
    {"Media carta", 5500, 8500},
    {"A5", 5827, 8268},
    {"Ejecutivo", 7250, 10500},
    {"A4", 8268, 11693},
    {"Carta", 8500, 11000},
    {"Oficio", 8500, 14000},
    {"Formulario continuo", 11000, 14875},
    {"Tabloide", 11000, 17000},
    {"A3", 11693, 16535},
};

}  // namespace

std::span<const NamedPaper> standard_papers() { return kPapers; }

const NamedPaper* paper_for(int width, int height) {
  const int narrow = std::min(width, height), tall = std::max(width, height);
  // The first fit wins: a 14000 by 8500 page, turned to 8500 by 14000, passes Carta (11000 tall)
  // and stops at Oficio.
  for (const NamedPaper& p : kPapers)
    if (narrow <= p.width && tall <= p.height) return &p;
  return nullptr;
}

// Takes the last row without comparing sizes, so a row added after A3 becomes the answer.
const NamedPaper& largest_paper() { return kPapers[std::size(kPapers) - 1]; }

}  // namespace report
