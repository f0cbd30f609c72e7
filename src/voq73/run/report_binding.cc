#include "voq73/run/report_binding.h"

#include <string>
#include <type_traits>

#include "voq73/outside/kdata.h"

namespace voq73 {

namespace {

// A view of the field itself: the field outlives the report and keeps still
// while a band is laid.
template <class T>
report::Getter text_of(const T& field) {
  return [&field] { return report::Value(field.view()); };
}

// Binds entries 1..count of an array of texts under "NAME[i]". Texts are
// byte arrays, so a reference to one inside a packed record is aligned.
template <class T, std::size_t N, class Make>
void bind_array(report::Binding& b, const std::string& name, T (&array)[N], std::size_t count,
                Make make) {
  for (std::size_t i = 1; i <= count && i <= N; ++i) {
    b[name + "[" + std::to_string(i) + "]"] = make(array[i - 1]);
  }
}

}  // namespace

report::Binding voucher_binding(WorkingData& w) {
  kdata::Session& db = kdata::session();
  LOCGroup& LOC = w.LOC;
  report::Binding b;
  b["CIG:CORTE"] = text_of(db.CIG.CORTE);
  b["CIG:USUARIO"] = text_of(db.CIG.USUARIO);
  b["CIGD:CTA_BCO"] = text_of(db.CIGD.CTA_BCO);
  b["PRO:NIT"] = text_of(db.PRO.NIT);
  b["VLRNET"] = text_of(w.VLRNET);
  b["LINMNT1"] = text_of(w.LINMNT1);
  b["LINMNT2"] = text_of(w.LINMNT2);
  b["RPT:ANOPAG"] = text_of(w.RPT.ANOPAG);
  b["RPT:MESPAG"] = text_of(w.RPT.MESPAG);
  b["RPT:DIAPAG"] = text_of(w.RPT.DIAPAG);
  b["LOC:RAZONSOCIAL"] = text_of(LOC.RAZONSOCIAL);
  b["LOC:N_CBTE"] = text_of(LOC.N_CBTE);
  b["LOC:BCO_DESCRIPCION"] = text_of(LOC.BCO_DESCRIPCION);
  b["LOC:N_CHEQUE"] = text_of(LOC.N_CHEQUE);
  b["LOC:CBTE_CNT"] = text_of(LOC.CBTE_CNT);
  b["LOC:CUENTA_PRO"] = text_of(LOC.CUENTA_PRO);
  b["LOC:BENEFICIARIO"] = text_of(LOC.BENEFICIARIO);
  b["LOC:DSC_TERCERO"] = text_of(LOC.DSC_TERCERO);
  auto texts = [](const auto& field) { return text_of(field); };
  bind_array(b, "LOC:DESCRIPCION2", LOC.DESCRIPCION2, 10, texts);
  bind_array(b, "LOC:CUENTA", LOC.CUENTA, 30, texts);
  bind_array(b, "LOC:DCS_CUE", LOC.DCS_CUE, 30, texts);
  bind_array(b, "LOC:TIPO", LOC.TIPO, 30, texts);
  // A double inside the packed group may be unaligned: each getter reads its
  // entry by value, never through a reference to the array or the entry.
  for (std::size_t i = 1; i <= std::extent_v<decltype(LOC.VR_CUENTA)>; ++i)
    b["LOC:VR_CUENTA[" + std::to_string(i) + "]"] = [&LOC, i] {
      double value = LOC.VR_CUENTA[i - 1];
      return report::Value(value);
    };
  return b;
}

}  // namespace voq73
