// The settings the system reads, and the values each one takes.
#include <fmt/format.h>

#include <array>

#include "kutil/kutil.h"

namespace kutil {

namespace {

constexpr std::array<std::int32_t, 3> kZeroOneTwo{0, 1, 2};
constexpr std::array<std::int32_t, 2> kSwitch{0, 1};

// The advice's paper: its two sizes by name, exactly.
std::optional<std::string> refuse_paper(std::string_view value) {
  // The comparison is byte for byte, so "carta", "A4 " with a trailing blank and an empty value
  // are all refused. refuse_setting_value() calls this through the row's check member.
  if (value == "Carta" || value == "A4") return std::nullopt;
  return fmt::format("la variable {} toma \"Carta\" o \"A4\", no \"{}\"", kPapelAviso, value);
}

// Descriptions as the procedure records them: "ó" is one Windows-1252 byte.
const SettingSpec kCatalogue[] = {
    {kNroEgreso, 0, "Forma de generar nro egreso", kTypeNumeric, "1", kZeroOneTwo,
     "0 el n\xFAmero propio de la orden, 1 el siguiente del tipo de comprobante, 2 el siguiente "
     "del "
     "tipo de la cuenta bancaria"},
    {kCbteBco, 0, "Contabilizar Egresos por Comporbante de Cuenta Bancaria", kTypeNumeric, "0",
     kSwitch, "1 cada cuenta bancaria con su propio tipo de comprobante"},
    {kMchDetalle, 0, "Detalle de Contabilizaci\xF3n por el Tercero", kTypeNumeric, "0", kSwitch,
     "1 un d\xE9"
     "bito por factura, 0 uno por cuenta por pagar"},
    {kRptLiquidacion, 0, "Imprimir en Egreso Liquidaci\xF3n de Conocimientos Economicos",
     kTypeNumeric, "0", kSwitch, "1 imprime \"LIQ. DE RECONOC ECONOMICOS\" en las liquidaciones"},
    {kAutoEmail, 1, "Generar Email de Pagos Automatico", kTypeNumeric, "1", kSwitch,
     "1 env\xED"
     "a los correos, 0 los deja para revisar"},
    {kDirEnviaPago,
     1,
     "Direccion que Remite Email de Pagos",
     kTypeAlphanumeric,
     "",
     {},
     "la direcci\xF3n que remite los correos de pago"},
    {kCopiaPagos,
     1,
     "Copia Oculta de los Email de Pagos",
     kTypeAlphanumeric,
     "",
     {},
     "la direcci\xF3n de la empresa que recibe copia oculta de cada correo de pago; vac\xEDo: "
     "ninguna"},
    {kDirFormatos,
     0,
     "Carpeta de los Formatos de Cheque",
     kTypeAlphanumeric,
     "",
     {},
     "la carpeta donde se buscan los formatos que BCT.FORMATO nombra sin ruta absoluta"},
    {kAdjuntarPagina, 1, "Adjuntar la Pagina del Comprobante al Email de Pagos", kTypeNumeric, "0",
     kSwitch,
     "1 adjunta tambi\xE9n la p\xE1gina del comprobante (.wmf) al aviso de pago, 0 solo el aviso "
     "en PDF"},
    {kPapelAviso,
     1,
     "Papel del Aviso de Pago",
     kTypeAlphanumeric,
     "Carta",
     {},
     "\"Carta\" o \"A4\": el papel del aviso de pago que se env\xED"
     "a al proveedor",
     refuse_paper},
    {kDirArchivoBanco,
     0,
     "Carpeta del Archivo de Cheques para el Banco",
     kTypeAlphanumeric,
     "",
     {},
     "la carpeta donde cada corrida que imprime escribe el archivo de sus cheques para el "
     "banco, uno por cuenta; vac\xED"
     "a: ninguno"},
    {kFormatoArchivoBanco,
     0,
     "Formato del Archivo de Cheques para el Banco",
     kTypeAlphanumeric,
     "csv",
     {},
     "el formato de ese archivo: csv, ancho-fijo o la ruta de un formato TOML"},
};

}  // namespace

// The view covers a static array, so it and the pointers that find_setting() returns stay valid
// for the whole run.
std::span<const SettingSpec> setting_catalogue() { return kCatalogue; }

// Walks the catalogue in order and compares names exactly, letter case included. The loop variable
// is a reference, so the address returned is that of the catalogue row itself. A name with no row
// gives nullptr, which a caller must test before using it.
const SettingSpec* find_setting(std::string_view name) {
  for (const SettingSpec& s : kCatalogue)
    if (s.name == name) return &s;
  return nullptr;
}

// nullopt means the value is accepted; otherwise the text says why not, with its accents as
// Windows-1252 bytes. The tests run from general to particular: whole number, list of allowed
// values, then the row's own check. The first one that fails decides the message.
std::optional<std::string> refuse_setting_value(const SettingSpec& setting,
                                                std::string_view value) {
  if (setting.type == kTypeNumeric) {
    auto n = setting_number(value);
    // This return has to come before the list is searched, because the search dereferences n.
    if (!n)
      return fmt::format("la variable {} es num\xE9rica y \"{}\" no es un n\xFAmero entero",
                         setting.name, value);
    // A numeric row with an empty list takes any whole number that setting_number() can read.
    if (!setting.allowed.empty()) {
      bool known = false;
      std::string listed;
      // One pass both looks for the number and builds the list for the message. For kNroEgreso and
      // the value "3", listed becomes "0, 1, 2", known stays false and the refusal quotes all
      // three with their meanings.
      for (std::int32_t a : setting.allowed) {
        known = known || a == *n;
        listed += (listed.empty() ? "" : ", ") + std::to_string(a);
      }
      if (!known)
        return fmt::format("la variable {} toma {} ({}), no {}", setting.name, listed,
                           setting.meanings, value);
    }
  }
  // Reached by text settings directly and by numeric ones that passed the tests above. A text row
  // without a check accepts whatever it is given, an empty value included.
  if (setting.check) return setting.check(value);
  return std::nullopt;
}

// Hands the row's fields to the overload that takes them one by one, so name, byte, description,
// type and default come from a single place. It does not call refuse_setting_value() itself.
SettingRead read_setting(const SettingSpec& setting) {
  return read_setting(setting.name, setting.byte, setting.description, setting.type,
                      setting.default_value);
}

// Same forwarding for a number; the type is not passed on.
NumberRead read_setting_number(const SettingSpec& setting) {
  return read_setting_number(setting.name, setting.byte, setting.description,
                             setting.default_value);
}

}  // namespace kutil
