// The voucher form: what the pre-printed cheque-and-voucher stock carries,
// for the copies of the voucher page that go on blank paper or by mail.
//
// The layout names its form (report::Layout::form); the built-in voucher
// layout names kVoucherFormName, the form built here in code. A layout that
// names no form draws none; one that names a form this program does not know
// is told by find_voucher_form(), and draws none either.
//
// The form carries, once per band: the company's name, NIT, address and
// telephone (the company's EPR record, values "EMPRESA", "NIT",
// "DIRECCION", "TELEFONO"), the title "COMPROBANTE DE EGRESO" with the band's
// own voucher number, the boxes and captions of the cheque and the voucher
// part, the signature boxes, and "COPIA NO NEGOCIABLE" in light grey across
// the cheque part, under its amount in figures and in words.
//
// Every caption and rule of the form stands by a control of the layout (the
// payee's "Páguese a la orden de:" by ?LOC:RAZONSOCIAL, the boxes of the
// signatures by ?CIG:USUARIO): a bank's layout that moves a control moves
// what stands by it as much, and one that leaves a control out leaves that
// out too. The form finds each band by a caption the layout prints, "Banco
// Gira:" where the layout puts it (else the layout's first caption drawn
// from its left edge); a layout with no such caption draws no form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/form.h"

namespace voq73 {

inline constexpr std::string_view kVoucherFormName = "comprobante";

// The form of that name, laid for the built-in layout; nullopt for the empty name and for a name
// not known.
std::optional<report::Form> find_voucher_form(std::string_view name);

// The user's company (GLO:CIAUSR, read from EPR on the calling thread's
// session) as the form's values "EMPRESA", "NIT", "DIRECCION" and
// "TELEFONO", clipped; empty texts when the company is not found.
std::map<std::string, std::string> company_values();

// The form the voucher layout names, filled with the user's company
// (GLO:CIAUSR, read from EPR on the calling thread's session); nullopt when
// the layout names none. A company not found leaves its values empty.
std::optional<report::FormFill> voucher_form_fill();

// The same for `layout`, a bank's layout or the built-in one: the form that
// layout names, each caption and rule placed by the control it stands by.
std::optional<report::FormFill> voucher_form_fill(const report::Layout& layout);

// A caption or rule of the form and the control it stands by, for the format
// reference: the caption's text or the rule's name (UTF-8), and the control.
struct FormTie {
  std::string item;
  std::string control;
  bool rule = false;
};
std::vector<FormTie> voucher_form_ties();

}  // namespace voq73
