/*
 * Builds the drawing of the pre-printed stock and pairs it with the company's details.
 * voucher_form_fill() takes the form's name from voucher_layout(), looks it up with
 * find_voucher_form() and adds the texts that company_values() reads through the session's EPR
 * record. Texts in braces, such as {NIT}, are placeholders whose names must match a key of
 * company_values() or of band_values.
 */
#include "voq73/data/voucher_form.h"

#include <string>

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

FormText text(const char* t, int x, int y, Font f = {}, Align align = Align::kLeft) {
  return FormText{t, x, y, std::move(f), align};
}

Font sized(int points, int weight = 0, const char* face = "") {
  return Font{face, points, weight, false, {}};
}

// Positions in thousandths of an inch from the band's corner; the band is
// 8,500 wide and 6,927 high. The overlay's fields are where the layout puts
// them; the form draws around them.
report::Form built_in() {
  report::Form f;
  f.name = std::string(kVoucherFormName);
  // The anchor repeats the text and position of caption ?STRING21 in the layout, and the
  // COMPROBANTE entry the position of field ?LOC:N_CBTE. Move them in both places together.
  f.anchor_text = "Banco Gira:";
  f.anchor_x = 604;
  f.anchor_y = 3750;
  f.band_values = {{"COMPROBANTE", 5958, 3396}};

  // The cheque part: date, amount, payee and amount in words.
  f.boxes.push_back(FormBox{60, 60, 8380, 1780});
  f.texts.push_back(text("COPIA NO NEGOCIABLE", 4250, 760,
                         Font{"Arial", 40, kBold, false, kLightGrey}, Align::kCenter));
  f.texts.push_back(text("A\xF1o", 3870, 430, sized(7), Align::kCenter));
  f.texts.push_back(text("Mes", 4375, 430, sized(7), Align::kCenter));
  // The literal is split because a hex escape takes in all hex digits that follow it: unsplit, the
  // final a would become part of the escape.
  f.texts.push_back(
      text("D\xED"
           "a",
           4718, 430, sized(7), Align::kCenter));
  f.texts.push_back(text("Valor $", 5400, 430, sized(7)));
  f.texts.push_back(text("P\xE1guese a la orden de:", 120, 990, sized(7)));
  f.texts.push_back(text("La suma de:", 120, 1290, sized(7)));
  // Zero height reduces the box to a horizontal line from x 5300 to 8200. The caption is centred
  // on its middle, 5300 + 2900 / 2 = 6750.
  f.boxes.push_back(FormBox{5300, 1700, 2900, 0});
  f.texts.push_back(text("Firma autorizada", 6750, 1715, sized(7), Align::kCenter));

  // The company and the title, between the cheque and the voucher.
  f.boxes.push_back(FormBox{60, 1900, 8380, 1240});
  f.texts.push_back(text("{EMPRESA}", 160, 1990, sized(12, kBold)));
  f.texts.push_back(text("NIT {NIT}", 160, 2250, sized(9)));
  f.texts.push_back(text("{DIRECCION}", 160, 2450, sized(8)));
  f.texts.push_back(text("Tel. {TELEFONO}", 160, 2620, sized(8)));
  f.texts.push_back(text("COMPROBANTE DE EGRESO", 8340, 1990, sized(14, kBold), Align::kRight));
  f.texts.push_back(text("No. {COMPROBANTE}", 8340, 2330, sized(12, kBold), Align::kRight));

  // The voucher part: the payment's data and its description.
  f.boxes.push_back(FormBox{60, 3190, 8380, 1340});
  f.texts.push_back(text("Fecha:", 1150, 3240, sized(9, kBold, "Tahoma")));
  f.texts.push_back(text("Comprobante No.:", 5900, 3396, sized(9, kBold, "Tahoma"), Align::kRight));
  f.boxes.push_back(FormBox{60, 4080, 8380, 0});
  f.texts.push_back(text("Concepto", 8380, 4100, sized(7), Align::kRight));

  // The accounting lines: two blocks of ten, headings over both.
  f.boxes.push_back(FormBox{60, 4540, 8380, 1790});
  f.boxes.push_back(FormBox{60, 4730, 8380, 0});
  f.boxes.push_back(FormBox{4400, 4540, 0, 1790});
  // These headings use the x of the right block's account and description fields, 4448 and 5354;
  // the left block's headings are captions in the layout.
  f.texts.push_back(text("Cuenta", 4448, 4563, sized(9, 0, "Tahoma")));
  f.texts.push_back(text("Descripci\xF3n", 5354, 4563, sized(9, 0, "Tahoma")));
  f.texts.push_back(text("Valor", 7460, 4563, sized(9, 0, "Tahoma"), Align::kRight));

  // The signatures.
  struct Signature {
    const char* caption;
    int x, width;
  };
  // The boxes abut: the fourth ends at 4560 + 1500 = 6060, where the beneficiary's box begins and
  // runs on to 8440, the right edge of the boxes above.
  for (const Signature& s :
       {Signature{"Elabor\xF3", 60, 1500}, Signature{"Revis\xF3", 1560, 1500},
        Signature{"Aprob\xF3", 3060, 1500}, Signature{"Contabiliz\xF3", 4560, 1500}}) {
    f.boxes.push_back(FormBox{s.x, 6360, s.width, 540});
    f.texts.push_back(text(s.caption, s.x + s.width / 2, 6770, sized(7), Align::kCenter));
  }
  f.boxes.push_back(FormBox{6060, 6360, 2380, 540});
  f.texts.push_back(
      text("Firma y sello del beneficiario", 6060 + 1190, 6640, sized(7), Align::kCenter));
  f.texts.push_back(text("C.C. / NIT", 6120, 6770, sized(7)));
  return f;
}

}  // namespace

std::optional<report::Form> find_voucher_form(std::string_view name) {
  if (name == kVoucherFormName) return built_in();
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

std::optional<report::FormFill> voucher_form_fill() {
  std::optional<report::Form> form = find_voucher_form(voucher_layout().form);
  if (!form) return std::nullopt;
  return report::FormFill{std::move(*form), company_values()};
}

}  // namespace voq73
