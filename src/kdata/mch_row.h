// The row of the accounting entries file MCH, byte for byte.
//
// The voucher's entry queue and the posting routine exchange rows in exactly
// this layout (1,218 bytes, no gaps), so a row read from MCH is copied whole.
// Two 8-byte fields carry a date and a time: each is overlaid by a group of the
// two over the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/date.h"
#include "text/text.h"

namespace kdata {

#pragma pack(push, 1)

// The two date-and-time groups, each over the same 8 bytes as its T(8) field.
struct FechaMdfGroup {
  text::Date FECHA_MDF_DATE;
  text::Time FECHA_MDF_TIME;
};
struct FchPrgGroup {
  text::Date FCH_PRG_DATE;
  text::Time FCH_PRG_TIME;
};

struct MCHRecord {
  using Z2 = text::ZText<2>;
  using Z3 = text::ZText<3>;
  using Z5 = text::ZText<5>;
  using Z21 = text::ZText<21>;
  using Z31 = text::ZText<31>;
  using Z41 = text::ZText<41>;

  Z21 COMPANIA;
  Z5 ANO;
  Z3 MES;
  Z21 UBICACION;
  Z41 MCPCNS;
  Z21 COMPROBANTE;
  Z21 DOCUMENTO;
  Z41 NROASIENTO;
  text::Date FECHACTABLE;
  Z31 CUENTA;
  Z21 IDTERCERO;
  text::ZText<61> DETALLE;
  double VALOR = 0;
  double CANTIDAD = 0;
  Z3 TIPO;
  text::ZText<4> MONEDA;
  double TASA = 0;
  double VALOROTRO = 0;
  double VALORBASE = 0;
  double PORCENTAJE = 0;
  Z5 CPTORETEN;
  Z21 REFERENCIA2;
  Z21 REFERENCIA1;
  Z21 CCOSTO;
  Z21 AREA;
  Z21 DPTO;
  Z21 GRUPO;
  Z21 SUBGRUPO;
  Z21 PRODUCTO;
  Z21 SECCION;
  Z21 SUCURSAL;
  Z5 BANCO_G;
  Z21 SUCURSAL_G;
  Z21 CTA_BCO_G;
  Z21 N_CHEQUE;
  Z31 USUARIO;
  union {
    text::Text<8> FECHA_MDF{};
    FechaMdfGroup FECHA_MDF_GROUP;
  };
  Z21 PROGRAMA;
  text::ZText<131> AUXILIAR;
  text::ZText<9> TABLA;
  Z41 CNSTABLA;
  Z21 PROYECTO;
  Z21 NIVEL;
  text::ZText<6> IDSEDE;
  Z31 CNSPUC;
  Z3 DIA;
  Z21 DIVISION;
  Z21 SUBDIVISION;
  std::int16_t N_CUOTA = 0;
  Z2 IDMANUAL;
  Z2 MNJ_CONVENIO;
  Z21 CONVENIO;
  Z31 CPTCONVENIO;
  Z41 LOTE_SUMINISTRO;
  union {
    text::Text<8> FCH_PRG{};
    FchPrgGroup FCH_PRG_GROUP;
  };
  Z21 REMISION;
  text::ZText<13> N_PRESTAMO;
  std::int32_t CNSEMPZ = 0;
  Z2 INDCPTORET;
  Z5 ANO_CAUS;
  Z3 MES_CAUS;
  Z21 DOCUMENTOEQ;
  text::ZText<17> LIBRO;
  Z31 IMPUTACION;
};

#pragma pack(pop)

static_assert(sizeof(MCHRecord) == 1218);
static_assert(offsetof(MCHRecord, CUENTA) == 178);
static_assert(offsetof(MCHRecord, TIPO) == 307);

}  // namespace kdata
