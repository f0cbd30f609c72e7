#include "voq73/data/voucher_form.h"

#include <string>
#include <vector>

#include "text/text.h"

#include "voq73/data/voucher_layout.h"
#include "voq73/outside/kdata.h"

namespace voq73 {
namespace {

using report::Align;
using report::Font;
using report::FormBox;
using report::FormText;

constexpr int kBold = 700;
constexpr std::uint32_t kLightGrey = 0x00C8C8C8;

// One caption or rule of the form and the control of the layout it stands
// by: it moves as the layout moves that control, and is left out with it.
struct Tied {
  const char* control;
  std::optional<FormText> text;
  std::optional<FormBox> box;
  const char* what;  // the rule's name in the reference; a caption names itself
};

Tied text(const char* control, const char* t, int x, int y, Font f = {},
          Align align = Align::kLeft) {
  return Tied{control, FormText{t, x, y, std::move(f), align}, std::nullopt, ""};
}

Tied box(const char* control, const char* what, int x, int y, int width, int height) {
  return Tied{control, std::nullopt, FormBox{x, y, width, height}, what};
}

Font sized(int points, int weight = 0, const char* face = "") {
  return Font{face, points, weight, false, {}};
}

// The control that prints the band's voucher number, which the title repeats.
constexpr const char* kVoucherNumber = "?LOC:N_CBTE";

// Positions in thousandths of an inch from the band's corner of the built-in
// layout; the band is 8,500 wide and 6,927 high. The overlay's fields are
// where that layout puts them; the form draws around them.
std::vector<Tied> built_in() {
  std::vector<Tied> f;
  // The cheque part: date, amount, payee and amount in words.
  f.push_back(box("?LOC:RAZONSOCIAL", "recuadro del cheque", 60, 60, 8380, 1780));
  f.push_back(text("?LINMNT1", "COPIA NO NEGOCIABLE", 4250, 760,
                   Font{"Arial", 40, kBold, false, kLightGrey}, Align::kCenter));
  f.push_back(text("?RPT:ANOPAG", "A\xF1o", 3870, 430, sized(7), Align::kCenter));
  f.push_back(text("?RPT:MESPAG", "Mes", 4375, 430, sized(7), Align::kCenter));
  f.push_back(text("?RPT:DIAPAG",
                   "D\xED"
                   "a",
                   4718, 430, sized(7), Align::kCenter));
  f.push_back(text("?VLRNET", "Valor $", 5400, 430, sized(7)));
  f.push_back(text("?LOC:RAZONSOCIAL", "P\xE1guese a la orden de:", 120, 990, sized(7)));
  f.push_back(text("?LINMNT1", "La suma de:", 120, 1290, sized(7)));
  f.push_back(box("?VLRNET", "raya de la firma autorizada", 5300, 1700, 2900, 0));
  f.push_back(text("?VLRNET", "Firma autorizada", 6750, 1715, sized(7), Align::kCenter));

  // The company and the title, between the cheque and the voucher.
  f.push_back(box(kVoucherNumber, "recuadro de la empresa", 60, 1900, 8380, 1240));
  f.push_back(text(kVoucherNumber, "{EMPRESA}", 160, 1990, sized(12, kBold)));
  f.push_back(text(kVoucherNumber, "NIT {NIT}", 160, 2250, sized(9)));
  f.push_back(text(kVoucherNumber, "{DIRECCION}", 160, 2450, sized(8)));
  f.push_back(text(kVoucherNumber, "Tel. {TELEFONO}", 160, 2620, sized(8)));
  f.push_back(
      text(kVoucherNumber, "COMPROBANTE DE EGRESO", 8340, 1990, sized(14, kBold), Align::kRight));
  f.push_back(
      text(kVoucherNumber, "No. {COMPROBANTE}", 8340, 2330, sized(12, kBold), Align::kRight));

  // The voucher part: the payment's data and its description.
  f.push_back(box("?LOC:DSC_TERCERO", "recuadro del comprobante", 60, 3190, 8380, 1340));
  f.push_back(text("?RPT:ANOPAG:2", "Fecha:", 1150, 3240, sized(9, kBold, "Tahoma")));
  f.push_back(text(kVoucherNumber, "Comprobante No.:", 5900, 3396, sized(9, kBold, "Tahoma"),
                   Align::kRight));
  f.push_back(box("?LOC:DESCRIPCION2_1", "raya sobre el concepto", 60, 4080, 8380, 0));
  f.push_back(text("?LOC:DESCRIPCION2_1", "Concepto", 8380, 4100, sized(7), Align::kRight));

  // The accounting lines: two blocks of ten, headings over both.
  f.push_back(box("?LOC:CUENTA_1", "recuadro de las líneas contables", 60, 4540, 8380, 1790));
  f.push_back(box("?LOC:CUENTA_1", "raya bajo los títulos de las líneas", 60, 4730, 8380, 0));
  f.push_back(box("?LOC:CUENTA_11", "raya entre los dos bloques de líneas", 4400, 4540, 0, 1790));
  f.push_back(text("?LOC:CUENTA_11", "Cuenta", 4448, 4563, sized(9, 0, "Tahoma")));
  f.push_back(text("?LOC:DCS_CUE_11", "Descripci\xF3n", 5354, 4563, sized(9, 0, "Tahoma")));
  f.push_back(text("?LOC:VR_CUENTA_11", "Valor", 7460, 4563, sized(9, 0, "Tahoma"), Align::kRight));

  // The signatures, beside the user who made the order.
  struct Signature {
    const char* caption;
    const char* what;
    int x, width;
  };
  for (const Signature& s : {Signature{"Elabor\xF3", "recuadro de Elaboró", 60, 1500},
                             Signature{"Revis\xF3", "recuadro de Revisó", 1560, 1500},
                             Signature{"Aprob\xF3", "recuadro de Aprobó", 3060, 1500},
                             Signature{"Contabiliz\xF3", "recuadro de Contabilizó", 4560, 1500}}) {
    f.push_back(box("?CIG:USUARIO", s.what, s.x, 6360, s.width, 540));
    f.push_back(text("?CIG:USUARIO", s.caption, s.x + s.width / 2, 6770, sized(7), Align::kCenter));
  }
  f.push_back(box("?CIG:USUARIO", "recuadro del beneficiario", 6060, 6360, 2380, 540));
  f.push_back(text("?CIG:USUARIO", "Firma y sello del beneficiario", 6060 + 1190, 6640, sized(7),
                   Align::kCenter));
  f.push_back(text("?CIG:USUARIO", "C.C. / NIT", 6120, 6770, sized(7)));
  return f;
}

const report::Control* control_named(const report::Layout& layout, std::string_view name) {
  for (const report::Control& c : layout.detail.controls)
    if (c.name == name) return &c;
  return nullptr;
}

// The caption by which the form finds a band of `layout`: "Banco Gira:"
// where the layout prints it, else the first other caption the engine draws
// whole at its left edge. False when the layout prints no such caption.
bool find_anchor(const report::Layout& layout, report::Form* form) {
  auto usable = [](const report::Control& c) {
    return c.variable.empty() && c.align == Align::kLeft && c.fit == report::Fit::kCut &&
           c.caption.find_first_not_of(' ') != std::string::npos;
  };
  const report::Control* anchor = control_named(layout, "?STRING21");
  if (anchor && !usable(*anchor)) anchor = nullptr;
  for (const report::Control& c : layout.detail.controls)
    if (!anchor && usable(c)) anchor = &c;
  if (!anchor) return false;
  std::string shown = anchor->caption;
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  form->anchor_text = shown;
  form->anchor_x = anchor->x + anchor->align_offset;
  form->anchor_y = anchor->y;
  return true;
}

// The form laid for `layout`: every caption and rule moved by as much as the
// layout moves the control it stands by (from that control's place in the
// built-in layout), and left out when the layout prints no such control.
report::Form form_for(const report::Layout& layout) {
  const report::Layout builtin = voucher_layout();
  report::Form f;
  f.name = std::string(kVoucherFormName);
  if (!find_anchor(layout, &f)) return f;  // no band can be found: nothing drawn
  auto shift_of = [&](std::string_view name, int* dx, int* dy) {
    const report::Control* moved = control_named(layout, name);
    const report::Control* home = control_named(builtin, name);
    if (!moved || !home) return false;
    *dx = moved->x - home->x;
    *dy = moved->y - home->y;
    return true;
  };
  int dx = 0, dy = 0;
  if (const report::Control* number = control_named(builtin, kVoucherNumber);
      number && shift_of(kVoucherNumber, &dx, &dy))
    f.band_values.push_back({"COMPROBANTE", number->x + dx, number->y + dy});
  for (Tied& t : built_in()) {
    if (!shift_of(t.control, &dx, &dy)) continue;
    if (t.text) {
      t.text->x += dx;
      t.text->y += dy;
      f.texts.push_back(std::move(*t.text));
    } else {
      t.box->x += dx;
      t.box->y += dy;
      f.boxes.push_back(*t.box);
    }
  }
  return f;
}

}  // namespace

std::vector<FormTie> voucher_form_ties() {
  std::vector<FormTie> out;
  for (const Tied& t : built_in())
    out.push_back(
        {t.text ? text::to_utf8(t.text->text) : std::string(t.what), t.control, t.box.has_value()});
  return out;
}

std::optional<report::Form> find_voucher_form(std::string_view name) {
  if (name == kVoucherFormName) return form_for(voucher_layout());
  return std::nullopt;
}

std::map<std::string, std::string> company_values() {
  kdata::Session& db = kdata::session();
  auto& EPR = db.EPR;
  EPR.clear();
  EPR.CODIGO = text::clip(db.GLO.CIAUSR.view());
  // Any failed fetch clears the record again, so the key just set does not linger in it. This is
  // the session's own EPR record: whatever it held before the call is gone afterwards.
  if (EPR.try_fetch(EPR.EPRLLAVE) != kdata::kOk) EPR.clear();
  return {{"EMPRESA", std::string(text::clip(EPR.DESCRIPCION.view()))},
          {"NIT", std::string(text::clip(EPR.NIT.view()))},
          {"DIRECCION", std::string(text::clip(EPR.DIRECCION.view()))},
          {"TELEFONO", std::string(text::clip(EPR.TELEFONO.view()))}};
}

std::optional<report::FormFill> voucher_form_fill() { return voucher_form_fill(voucher_layout()); }

std::optional<report::FormFill> voucher_form_fill(const report::Layout& layout) {
  if (layout.form != kVoucherFormName) return std::nullopt;
  return report::FormFill{form_for(layout), company_values()};
}

}  // namespace voq73
