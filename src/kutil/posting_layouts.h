// The parameter layouts of the posting routine CONT_CIG.
//
// The caller hands over its queue of order consecutives, its queue of
// accounting entries (rows in the layout of kdata::MCHRecord) and its posting
// parameters group. Caller and routine are built separately, so these layouts
// are binding byte for byte: sizes and offsets are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text.h"

namespace kutil {

#pragma pack(push, 1)

// One order consecutive that the posting covers.
struct QCIGRecord {
  text::ZText<41> CNSCIG;
};

// Posting parameters and the numbers the posting assigns.
struct DTOGroup {
  std::uint8_t GEN_EGRESO = 0;  // how the voucher number is assigned
  std::uint8_t EGRESO_BCO = 0;  // post per bank-account voucher type
  std::uint8_t DETALLE = 0;     // detail the entries per third party
  text::ZText<21> N_CBTE;       // out: voucher number
  text::ZText<21> N_CHEQUE;     // in/out: cheque number
  text::ZText<21> BANCO;        // paying bank
  text::ZText<21> SUCURSAL;     // its branch
  text::ZText<21> CTA_BCO;      // the company's account at that bank
  text::ZText<41> TABLACNS;     // table consecutive of the detail row
  text::ZText<2> EGRESOBCO;     // bank-voucher mark (payment form kind)
};

#pragma pack(pop)

static_assert(sizeof(QCIGRecord) == 41);
static_assert(sizeof(DTOGroup) == 151);
static_assert(offsetof(DTOGroup, N_CBTE) == 3);
static_assert(offsetof(DTOGroup, BANCO) == 45);
static_assert(offsetof(DTOGroup, TABLACNS) == 108);
static_assert(offsetof(DTOGroup, EGRESOBCO) == 149);

}  // namespace kutil
