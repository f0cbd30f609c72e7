/*
 * Builds the voucher page as plain data and lists the variables it shows. voucher_layout() walks
 * the names from control_order() and gives the detail band one control for each: from
 * head_controls() when the map has the name, otherwise from line_control(), which works the
 * control out from the name itself. voucher_variables() reads the finished layout, so a new field
 * is picked up there without a second list. No state is shared; each call builds the layout anew.
 */
#include "voq73/data/voucher_layout.h"

#include "voq73/data/voucher_form.h"

#include <map>
#include <set>
#include <string>

namespace voq73 {
namespace {

using report::Align;
using report::Control;
using report::Font;

constexpr int kBold = 700;
constexpr int kRegular = 400;

Font font(const char* face, int points, int weight = 0) {
  return Font{face, points, weight, false, {}};
}

Control field(const char* name, std::string variable, int x, int y, int w, int h, Font f,
              const char* picture, Align align = Align::kLeft, int offset = 0) {
  Control c;
  c.name = name;
  c.variable = std::move(variable);
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.font = std::move(f);
  c.picture = picture;
  c.align = align;
  c.align_offset = offset;
  return c;
}

// Leaves variable unset, which is how voucher_variables() tells a fixed text from a field.
Control caption(const char* name, const char* text, int x, int y, Font f) {
  Control c;
  c.name = name;
  c.caption = text;
  c.x = x;
  c.y = y;
  c.font = std::move(f);
  return c;
}

// The cheque part and the voucher head, by control name.
std::map<std::string, Control> head_controls() {
  const Align R = Align::kRight, L = Align::kLeft;
  std::map<std::string, Control> m;
  // A repeated name would replace the earlier control. The key is still intact when it is read,
  // since the move happens in the assignment, after the lookup.
  auto add = [&m](Control c) { m[c.name] = std::move(c); };
  add(field("?VLRNET", "VLRNET", 5438, 594, 0, 0, font("Times New Roman", 12, kBold), "s18", R, 4));
  add(field("?RPT:ANOPAG", "RPT:ANOPAG", 3667, 594, 0, 219, font("Garamond", 11, kBold), "n4b", R,
            20));
  add(field("?RPT:MESPAG", "RPT:MESPAG", 4260, 594, 229, 219, font("Garamond", 11, kBold), "n2b", R,
            20));
  add(field("?RPT:DIAPAG", "RPT:DIAPAG", 4604, 594, 229, 219, font("Garamond", 11, kBold), "n2b", R,
            20));
  add(field("?LOC:RAZONSOCIAL", "LOC:RAZONSOCIAL", 1448, 948, 5448, 208,
            font("Times New Roman", 11, kBold), "s65", L, 4));
  add(field("?LINMNT1", "LINMNT1", 719, 1260, 6073, 208, font("Times New Roman", 10, kRegular),
            "s90", L, 4));
  add(field("?LINMNT2", "LINMNT2", 604, 1510, 5813, 208, font("Times New Roman", 10, kRegular),
            "s90", L, 4));
  // The payment date is shown a second time, under names ending in :2 because the map's keys must
  // differ while the variables stay the same. By x it reads year, month, day (1813, 2354, 2667).
  add(field("?RPT:ANOPAG:2", "RPT:ANOPAG", 1813, 3240, 0, 0, font("Garamond", 11), "n4b"));
  add(field("?RPT:DIAPAG:2", "RPT:DIAPAG", 2667, 3240, 0, 0, font("Garamond", 11), "n2b"));
  add(field("?RPT:MESPAG:2", "RPT:MESPAG", 2354, 3240, 0, 0, font("Garamond", 11), "n2b"));
  add(field("?LOC:N_CBTE", "LOC:N_CBTE", 5958, 3396, 0, 0, font("Tahoma", 10, kBold), "s16"));
  add(field("?LOC:BCO_DESCRIPCION", "LOC:BCO_DESCRIPCION", 1365, 3760, 1729, 188,
            font("Tahoma", 8, kRegular), "s25", L, 1));
  add(caption("?STRING21", "Banco Gira:", 604, 3750, font("Tahoma", 9, kBold)));
  add(field("?CIGD:CTA_BCO", "CIGD:CTA_BCO", 4115, 3760, 0, 0, font("Tahoma", 8, kRegular), "s20"));
  add(caption("?STRING44", "Nit:", 3229, 3240, font("Tahoma", 9, kBold)));
  add(caption("?STRING39", "Cheque Nro:", 5438, 3760, font("Tahoma", 9, kBold)));
  add(field("?LOC:N_CHEQUE:2", "LOC:N_CHEQUE", 6271, 3760, 0, 0, font("Tahoma", 8, kRegular),
            "s20"));
  add(caption("?STRING22", "Cuenta Bco. Prov. :", 83, 3938, font("Tahoma", 9, kBold)));
  add(caption("?STRING147", "Cbte Contable :", 5219, 3948, font("", 0, kBold)));
  add(field("?LOC:CBTE_CNT", "LOC:CBTE_CNT", 6271, 3948, 0, 0, font("", 8), "s20"));
  add(field("?LOC:CUENTA_PRO", "LOC:CUENTA_PRO", 1365, 3948, 3823, 167, font("Tahoma", 8, kRegular),
            "s60"));
  add(caption("?STRING22:2", "Cta Bco. Gira :", 3156, 3760, font("Tahoma", 9, kBold)));
  add(field("?LOC:BENEFICIARIO", "LOC:BENEFICIARIO", 1365, 3573, 3865, 188, font("Tahoma", 8),
            "s60"));
  add(caption("?STRING61", "Otro Beneficiario:", 208, 3573, font("Tahoma", 0, kBold)));
  add(field("?LOC:DSC_TERCERO", "LOC:DSC_TERCERO", 1365, 3396, 3823, 177, font("Tahoma", 8),
            "s60"));
  add(caption("?STRING25:2", "Beneficiario:", 552, 3396, font("Tahoma", 0, kBold)));
  add(field("?PRO:NIT", "PRO:NIT", 3469, 3240, 0, 0, font("Tahoma", 8, kRegular), "s16"));
  // LOC.DESCRIPCION2 holds ten lines, but the page has controls for the first three; the next row,
  // at 4563, is that of the column headings.
  add(field("?LOC:DESCRIPCION2_1", "LOC:DESCRIPCION2[1]", 417, 4094, 7396, 177, Font{}, "s100"));
  add(field("?LOC:DESCRIPCION2_2", "LOC:DESCRIPCION2[2]", 417, 4250, 7396, 177, Font{}, "s100"));
  add(field("?LOC:DESCRIPCION2_3", "LOC:DESCRIPCION2[3]", 417, 4396, 7396, 177, Font{}, "s100"));
  add(caption("?STRING139", "Cuenta", 417, 4563, Font{}));
  add(caption("?STRING142", "Descripci\xF3n", 1385, 4563, Font{}));  // ó in Windows-1252
  add(caption("?STRING140", "Valor", 3760, 4563, Font{}));
  add(caption("?STRING141", "Tipo", 4156, 4563, Font{}));
  add(field("?CIG:USUARIO", "CIG:USUARIO", 417, 6469, 0, 0, Font{}, "s12"));
  return m;
}

// The y of accounting line i (1 .. 20): lines i and i + 10 share a row.
int line_y(int i) {
  static constexpr int kRows[10] = {4740, 4896, 5052, 5208, 5344, 5500, 5656, 5833, 5990, 6146};
  return kRows[(i - 1) % 10];
}

// A control of the accounting lines, from its name ("?LOC:CUENTA_12").
Control line_control(const std::string& name) {
  // The last underscore is the separator, since array names such as LOC:DCS_CUE contain their own.
  // In ?LOC:CUENTA_12 it is at index 11, so substr(1, 10) drops the question mark and yields
  // LOC:CUENTA; the number is 12, and the variable becomes LOC:CUENTA[12], placed at x 4448, y
  // 4896.
  size_t underscore = name.rfind('_');
  std::string array = name.substr(1, underscore - 1);  // "LOC:CUENTA"
  int i = std::stoi(name.substr(underscore + 1));
  bool left = i <= 10;
  std::string variable = array + "[" + std::to_string(i) + "]";
  int y = line_y(i);
  if (array == "LOC:CUENTA")
    return field(name.c_str(), variable, left ? (i == 10 ? 427 : 417) : 4448, y, 0, 0,
                 font("Garamond", 0), "s16");
  if (array == "LOC:DCS_CUE")
    return field(name.c_str(), variable, left ? 1385 : 5354, y, 0, 0, font("Garamond", 0),
                 left ? "s25" : "s20");
  if (array == "LOC:VR_CUENTA")
    return field(name.c_str(), variable, left ? 3104 : 6479, y, 0, 0, font("Arial", 0), "N15.2B",
                 Align::kRight, 60);
  return field(name.c_str(), variable, 4219, y, 0, 0, font("Garamond", 0), "s2");  // LOC:TIPO
}

// The band's controls in control order, numbers 3 to 107.
std::vector<std::string> control_order() {
  // Position sets the control number: these 34 names are controls 3 to 36, the three runs that
  // follow are 37 to 66, and the rest are 67 to 107. An insertion or swap renumbers controls, so
  // the irregular order further down must stay.
  std::vector<std::string> order = {"?VLRNET",
                                    "?RPT:ANOPAG",
                                    "?RPT:MESPAG",
                                    "?RPT:DIAPAG",
                                    "?LOC:RAZONSOCIAL",
                                    "?LINMNT1",
                                    "?LINMNT2",
                                    "?RPT:ANOPAG:2",
                                    "?RPT:DIAPAG:2",
                                    "?RPT:MESPAG:2",
                                    "?LOC:N_CBTE",
                                    "?LOC:BCO_DESCRIPCION",
                                    "?STRING21",
                                    "?CIGD:CTA_BCO",
                                    "?STRING44",
                                    "?STRING39",
                                    "?LOC:N_CHEQUE:2",
                                    "?STRING22",
                                    "?STRING147",
                                    "?LOC:CBTE_CNT",
                                    "?LOC:CUENTA_PRO",
                                    "?STRING22:2",
                                    "?LOC:BENEFICIARIO",
                                    "?STRING61",
                                    "?LOC:DSC_TERCERO",
                                    "?STRING25:2",
                                    "?PRO:NIT",
                                    "?STRING139",
                                    "?STRING140",
                                    "?STRING141",
                                    "?LOC:DESCRIPCION2_1",
                                    "?LOC:DESCRIPCION2_2",
                                    "?LOC:DESCRIPCION2_3",
                                    "?STRING142"};
  auto run = [&order](const char* array, int from, int to) {
    int step = from <= to ? 1 : -1;
    // The end test comes after the push, so both ends are included and equal ends give one name.
    // From 20 to 16 it counts down: 20, 19, 18, 17, 16.
    for (int i = from;; i += step) {
      order.push_back(std::string("?") + array + "_" + std::to_string(i));
      if (i == to) break;
    }
  };
  run("LOC:CUENTA", 1, 10);
  run("LOC:DCS_CUE", 1, 10);
  run("LOC:VR_CUENTA", 1, 10);
  for (const char* n : {"?LOC:TIPO_1",     "?LOC:CUENTA_11",  "?LOC:DCS_CUE_11", "?LOC:TIPO_2",
                        "?LOC:CUENTA_12",  "?LOC:DCS_CUE_12", "?LOC:TIPO_3",     "?LOC:CUENTA_13",
                        "?LOC:DCS_CUE_13", "?LOC:TIPO_4",     "?LOC:CUENTA_14",  "?LOC:DCS_CUE_14",
                        "?LOC:TIPO_5",     "?LOC:TIPO_6",     "?LOC:CUENTA_16",  "?LOC:CUENTA_15",
                        "?LOC:TIPO_7",     "?LOC:CUENTA_17",  "?LOC:TIPO_8",     "?LOC:CUENTA_18",
                        "?LOC:TIPO_9",     "?LOC:CUENTA_19",  "?LOC:TIPO_10",    "?LOC:CUENTA_20",
                        "?LOC:DCS_CUE_16", "?LOC:DCS_CUE_15", "?CIG:USUARIO"})
    order.push_back(n);
  run("LOC:VR_CUENTA", 20, 16);
  for (const char* n : {"?LOC:DCS_CUE_20", "?LOC:VR_CUENTA_15", "?LOC:VR_CUENTA_14",
                        "?LOC:DCS_CUE_19", "?LOC:DCS_CUE_18", "?LOC:VR_CUENTA_13",
                        "?LOC:VR_CUENTA_11", "?LOC:DCS_CUE_17", "?LOC:VR_CUENTA_12"})
    order.push_back(n);
  return order;
}

}  // namespace

report::Layout voucher_layout() {
  report::Layout l;
  l.page_width = 8500;
  l.page_height = 14000;
  l.body_height = 14000;
  l.default_font = Font{"Tahoma", 9, kRegular, false, 0x000000};
  l.group.break_variable = "CIG:CORTE";
  l.group.footer.height = 52;
  // Two bands with a group footer each take 2 * (6927 + 52) = 13958 of the body's 14000, which
  // leaves 42 for either to grow.
  l.detail.height = 6927;
  l.form = kVoucherFormName;
  std::map<std::string, Control> head = head_controls();
  for (const std::string& name : control_order()) {
    auto it = head.find(name);
    // The map is tried first because ?LOC:DESCRIPCION2_1 also ends in a number, and line_control()
    // would place it as an accounting line. A name that is neither in the map nor numbered makes
    // std::stoi throw. A map entry that control_order() does not list is left off the page.
    l.detail.controls.push_back(it != head.end() ? it->second : line_control(name));
  }
  return l;
}

std::vector<std::string> voucher_variables() {
  std::vector<std::string> out = {"CIG:CORTE"};
  std::set<std::string> seen(out.begin(), out.end());
  // Binding to controls keeps the whole temporary layout alive during the loop. insert() reports
  // false for a repeat, so RPT:ANOPAG, shown twice on the page, is listed once. The vector keeps
  // control order, which the sorted set would lose.
  for (const Control& c : voucher_layout().detail.controls)
    if (!c.variable.empty() && seen.insert(c.variable).second) out.push_back(c.variable);
  return out;
}

}  // namespace voq73
