/*
 * Defines the keys a layout file may have and writes the two texts that depend on them: the
 * Markdown reference and a layout as a TOML file. The reader looks up its keys and ranges with
 * layout_key(), and both writers take the explanations from the same table, so a change to a row
 * shows in all three. Small helpers turn fonts, alignments and fits into the words the reader
 * accepts. control_meaning() describes a control in Spanish, for the reference and for the
 * comments of an exported file.
 */
#include "voq73/data/layout_format.h"

#include <fmt/format.h>

#include <iterator>
#include <map>

#include "report/papers.h"
#include "text/text.h"
#include "voq73/data/voucher_form.h"
#include "voq73/data/voucher_layout.h"

namespace voq73 {

namespace {

// Thirty inches, in thousandths. It also keeps the sums of the geometry checks small: body_left,
// the band's left, x and width at their largest add up to 120000, far from the limit of an int.
constexpr int kMax = 30000;

// The table the reader, the reference and the exporter share. The order
// within a section is the order an exported file writes the keys in.
const LayoutKey kKeys[] = {
    {"page", "width", KeyType::kInteger, true, 1000, kMax, "",
     "Ancho de la página (del papel), en milésimas de pulgada."},
    {"page", "height", KeyType::kInteger, true, 1000, kMax, "",
     "Alto de la página (del papel), en milésimas de pulgada."},
    {"page", "body_left", KeyType::kInteger, false, 0, kMax, "0",
     "Margen izquierdo del cuerpo de la página: las bandas empiezan ahí."},
    {"page", "body_top", KeyType::kInteger, false, 0, kMax, "0",
     "Margen superior del cuerpo de la página: la primera banda empieza ahí."},
    {"page", "body_height", KeyType::kInteger, false, 0, kMax, "0",
     "Alto del cuerpo de la página, donde caben las bandas; 0: hasta el pie del papel."},
    {"page", "font", KeyType::kFont, false, 0, 0, "Tahoma 9 regular",
     "Fuente por omisión: la que toman los controles sin fuente propia, o sin alguna de sus "
     "partes."},
    {"detail", "left", KeyType::kInteger, false, 0, kMax, "0",
     "Distancia de la banda al borde izquierdo del cuerpo."},
    {"detail", "height", KeyType::kInteger, true, 1, kMax, "",
     "Alto de la banda de detalle: un cheque con su comprobante. Caben en una página tantas "
     "bandas como quepan en el alto del cuerpo."},
    {"footer", "height", KeyType::kInteger, false, 0, kMax, "0",
     "Alto del pie de grupo, el espacio en blanco tras el último cheque de cada grupo."},
    {"control", "name", KeyType::kText, true, 0, 0, "",
     "Nombre de un control de la página integrada (`?VLRNET`); cada control una vez. Un "
     "control que el archivo no nombra no se imprime."},
    {"control", "x", KeyType::kInteger, true, -kMax, kMax, "",
     "Distancia del borde izquierdo de la banda al del control."},
    {"control", "y", KeyType::kInteger, true, -kMax, kMax, "",
     "Distancia del borde superior de la banda al del control."},
    {"control", "width", KeyType::kInteger, false, 0, kMax, "el del control integrado",
     "Ancho del control; 0: el que pide su máscara (o su rótulo) en su fuente."},
    {"control", "height", KeyType::kInteger, false, 0, kMax, "el del control integrado",
     "Alto del control; 0: una línea de su fuente."},
    {"control", "font", KeyType::kFont, false, 0, 0, "la del control integrado",
     "Fuente del control; las partes vacías o en 0 se toman de la fuente por omisión."},
    {"control", "align", KeyType::kText, false, 0, 0, "la del control integrado",
     "Alineación del texto en el control: \"left\", \"right\" o \"center\"."},
    {"control", "offset", KeyType::kInteger, false, 0, kMax, "el del control integrado",
     "Sangría: con \"right\", distancia del texto al borde derecho; con \"left\", al "
     "izquierdo."},
    {"control", "picture", KeyType::kText, false, 0, 0, "la del control integrado",
     "Máscara de un campo (\"s65\": 65 posiciones de texto; \"n2b\": número de 2 posiciones, "
     "en blanco si es 0; \"N15.2B\": importe con dos decimales). Los rótulos no la llevan."},
    {"control", "text", KeyType::kText, false, 0, 0, "el del rótulo integrado",
     "Texto de un rótulo. Los campos no lo llevan."},
    {"control", "fit", KeyType::kText, false, 0, 0, "se corta",
     "Qué hace un campo de texto con un texto más ancho que su control: \"shrink\" baja el "
     "tamaño de la letra, de medio punto en medio punto, hasta `min_size`; \"wrap\" lo pone "
     "en dos líneas dentro del alto del control (bajando la letra hasta `min_size` si dos "
     "líneas no caben en ese alto); \"refuse\", en el beneficiario o el valor en letras, no "
     "imprime la orden (nada se contabiliza) y deja en el log de errores "
     "\"NOMBRE DEL BENEFICIARIO NO CABE EN EL CHEQUE: \" (o \"VALOR EN LETRAS NO CABE EN EL "
     "CHEQUE: \") con el texto. Con `fit` el texto no se corta en las posiciones de la máscara "
     "y nunca sale de su control; lo que no cabe ni con la letra más pequeña se corta en el "
     "borde. Sin `fit`, el texto se corta en las posiciones de la máscara. Un beneficiario o un "
     "valor en letras cortado se imprime, pero queda en el log de errores y en los avisos del "
     "resumen."},
    {"control", "min_size", KeyType::kInteger, false, 1, 72, "6",
     "Tamaño más pequeño, en puntos, al que `fit = \"shrink\"` o `\"wrap\"` baja la letra."},
    {"control", "overlap", KeyType::kNameList, false, 0, 0, "[]",
     "Controles que este control pisa a propósito: la revisión no avisa de esas "
     "superposiciones."},
    {"font", "face", KeyType::kText, false, 0, 0, "la del control integrado",
     "Tipo de letra: \"Tahoma\", \"Garamond\", \"Times New Roman\" o \"Arial\"; \"\": el de "
     "la fuente por omisión."},
    {"font", "points", KeyType::kInteger, false, 0, 72, "el del control integrado",
     "Tamaño en puntos; 0: el de la fuente por omisión."},
    {"font", "weight", KeyType::kInteger, false, 0, 1000, "el del control integrado",
     "Grosor: 400 normal, 700 negrita; 0: el de la fuente por omisión."},
    {"font", "italic", KeyType::kBoolean, false, 0, 0, "false", "Cursiva: true o false."},
};

// The word for the type column of the reference. There is no default case, so a compiler that
// checks switches over enums can point out a new KeyType that has no word here; the return after
// the switch covers values outside the enum.
const char* type_name(KeyType t) {
  switch (t) {
    case KeyType::kInteger:
      return "entero";
    case KeyType::kText:
      return "texto";
    case KeyType::kBoolean:
      return "true o false";
    case KeyType::kFont:
      return "fuente (tabla)";
    case KeyType::kNameList:
      return "lista de nombres";
  }
  return "";
}

// What a field shows, by its variable without the entry ("LOC:CUENTA").
const std::map<std::string, std::string, std::less<>> kFieldMeanings = {
    {"VLRNET", "valor del cheque en números"},
    {"RPT:ANOPAG", "año de la fecha del cheque"},
    {"RPT:MESPAG", "mes de la fecha del cheque"},
    {"RPT:DIAPAG", "día de la fecha del cheque"},
    {"LOC:RAZONSOCIAL", "beneficiario del cheque (páguese a la orden de)"},
    {"LINMNT1", "valor del cheque en letras, primera línea"},
    {"LINMNT2", "valor del cheque en letras, segunda línea"},
    {"LOC:N_CBTE", "número del comprobante de egreso"},
    {"LOC:BCO_DESCRIPCION", "nombre del banco del que se gira"},
    {"CIGD:CTA_BCO", "cuenta bancaria de la que se gira"},
    {"LOC:N_CHEQUE", "número del cheque"},
    {"LOC:CBTE_CNT", "comprobante contable (tipo y número)"},
    {"LOC:CUENTA_PRO", "cuenta bancaria del proveedor"},
    {"LOC:BENEFICIARIO", "otro beneficiario de la orden"},
    {"LOC:DSC_TERCERO", "nombre del proveedor, en el comprobante"},
    {"PRO:NIT", "NIT del proveedor"},
    {"LOC:DESCRIPCION2", "descripción del pago, línea"},
    {"CIG:USUARIO", "usuario que elaboró la orden"},
    {"LOC:CUENTA", "cuenta contable de la línea"},
    {"LOC:DCS_CUE", "nombre de la cuenta de la línea"},
    {"LOC:VR_CUENTA", "valor de la línea"},
    {"LOC:TIPO", "tipo de movimiento de la línea"},
};

// Writes s as a TOML basic string. Quotes and backslashes get a backslash before them, because a
// bare quote would end the string and a bare backslash would start an escape. The other bytes are
// copied as they are, so the text must be UTF-8 already, as TOML requires; callers convert
// captions and typefaces first.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// An inline TOML table on a single line; the doubled braces are how fmt prints one brace. Tahoma 9
// at weight 400 comes out as { face = "Tahoma", points = 9, weight = 400, italic = false }. Empty
// or zero parts are written too: the reader stores them as they are, so a font that leans on the
// default font still does after a round trip, where a missing key would take the built-in
// control's value.
std::string font_text(const report::Font& f) {
  return fmt::format("{{ face = {}, points = {}, weight = {}, italic = {} }}",
                     quoted(text::to_utf8(f.typeface)), f.points, f.weight,
                     f.italic ? "true" : "false");
}

// These are the words check_layout_file() compares "align" with, so the two must change together.
// Left is also the answer for a value outside the enum.
const char* align_name(report::Align a) {
  switch (a) {
    case report::Align::kRight:
      return "right";
    case report::Align::kCenter:
      return "center";
    case report::Align::kLeft:
      break;
  }
  return "left";
}

// One table row for each control, in the layout's order. A label has no picture as a rule, and an
// empty one leaves its cell blank instead of printing an empty pair of backticks.
std::string control_list_markdown(const report::Layout& layout) {
  std::string out =
      "\n## Los controles de la página integrada\n\n"
      "| control | qué muestra | x | y | máscara |\n|---|---|---|---|---|\n";
  for (const report::Control& c : layout.detail.controls)
    out += fmt::format("| `{}` | {} | {} | {} | {} |\n", c.name, control_meaning(c), c.x, c.y,
                       c.picture.empty() ? "" : "`" + c.picture + "`");
  return out;
}

}  // namespace

// The reader uses this function backwards: it tries the fits one by one until a name matches the
// file's text. kCut has no word in the format, as it is what happens without a "fit" key, so it
// gives an empty string and layout_file_text() leaves the key out for it.
const char* fit_name(report::Fit fit) {
  switch (fit) {
    case report::Fit::kShrink:
      return "shrink";
    case report::Fit::kWrap:
      return "wrap";
    case report::Fit::kRefuse:
      return "refuse";
    case report::Fit::kCut:
      break;
  }
  return "";
}

// The span refers to a constant table that lives as long as the program, so it can be kept.
std::span<const LayoutKey> layout_keys() { return kKeys; }

// Compares the texts of section and key, row by row, and returns a pointer into the constant
// table, valid for the whole run. Null means that the format has no such key, which is how
// Checker::keys() finds unknown ones. Checker::integer() and the exporter use the result without a
// test, so a row that is renamed or removed here has to be followed there.
const LayoutKey* layout_key(std::string_view section, std::string_view key) {
  for (const LayoutKey& k : kKeys)
    if (section == k.section && key == k.key) return &k;
  return nullptr;
}

// A label is described by its caption, converted because captions are held in Windows-1252 and the
// result is UTF-8. A field is described by its variable, plus the entry number when the variable
// has one and a note when the control's name ends in ":2".
std::string control_meaning(const report::Control& c) {
  if (c.variable.empty()) return fmt::format("rótulo «{}»", text::to_utf8(c.caption));
  std::string_view var = c.variable;
  std::string entry;
  if (auto open = var.find('['); open != std::string_view::npos) {
    // Takes what stands between the brackets and counts on the closing one being the last
    // character. In "LOC:CUENTA[3]" the bracket is at 10 and the size is 13, so one character is
    // taken from position 11: "3". This must come before `var` is shortened to "LOC:CUENTA" on the
    // next line.
    entry = std::string(var.substr(open + 1, var.size() - open - 2));
    var = var.substr(0, open);
  }
  // The map's std::less<> lets find() take the string_view without building a string.
  auto it = kFieldMeanings.find(var);
  // A variable missing from the map is shown by its own name, so a new field still gets a readable
  // row. With an entry the number goes last: "LOC:CUENTA[3]" becomes "cuenta contable de la línea
  // 3".
  std::string meaning = it != kFieldMeanings.end() ? it->second : std::string(var);
  if (!entry.empty()) meaning += " " + entry;
  // The size test comes first, because size() - 2 would wrap around for a shorter name.
  // "?LOC:N_CHEQUE:2" reads "número del cheque, en el comprobante".
  if (c.name.size() > 2 && c.name.compare(c.name.size() - 2, 2, ":2") == 0)
    meaning += ", en el comprobante";
  return meaning;
}

// Puts together fixed prose and four sets of generated tables: the keys by section, the papers,
// the controls of the built-in page and the ties of the form. Only the tables follow the code by
// themselves. The prose, which lists the checks and the typefaces, must be edited by hand when
// those change.
std::string layout_reference() {
  std::string out =
      "# Formatos de cheque\n\n"
      "Un formato de cheque es un archivo TOML que coloca los controles de la página "
      "integrada sobre el formulario de un banco. La cuenta bancaria lo nombra en "
      "`BCT.FORMATO` (una ruta absoluta, o un nombre dentro de la carpeta de la variable "
      "`RPT:DirFormatos`).\n\n"
      "Las medidas son milésimas de pulgada; la posición de un control se mide desde la "
      "esquina superior izquierda de su banda.\n\n"
      "Para empezar, `voq73 layout --export -o banco.toml` escribe el formato integrado "
      "completo (o `--db BASE --account BANCO:CUENTA` el de una cuenta), y "
      "`voq73 layout --check banco.toml [--printer COLA]` lo revisa. La revisión, y la "
      "de cada corrida antes de su primera orden, rechaza:\n\n"
      "- una clave, un control o una fuente desconocidos, o una clave obligatoria que falta;\n"
      "- una banda más alta que el cuerpo de su página;\n"
      "- un control fuera de la página o de su banda;\n"
      "- una página mayor que cualquier papel que conozca la impresión;\n"
      "- un formato al que le falta un campo del cheque: beneficiario, valor en números, "
      "valor en letras (sus dos líneas), fecha (año, mes y día) o número del cheque.\n\n"
      "Avisa, sin rechazar, de dos controles que se superponen (salvo los que declara "
      "`overlap`) y, con `--printer`, de los controles que caen en los márgenes que esa "
      "cola no imprime.\n\n"
      "Este documento se escribe con `voq73 layout --reference`, desde la misma tabla con la "
      "que se leen los formatos.\n";
  // Pairs each section name of kKeys with its heading and sets the order of the document. A
  // section added to kKeys but not here would be read from files and yet be absent from the
  // reference.
  const char* titles[][2] = {
      {"page", "## `[page]`: la página"},
      {"detail", "## `[detail]`: la banda de cada cheque"},
      {"footer", "## `[footer]`: el pie de grupo"},
      {"control", "## `[[control]]`: un control, uno por cada `[[control]]`"},
      {"font", "## `font = { ... }`: una fuente"}};
  for (const auto& [section, title] : titles) {
    out += fmt::format(
        "\n{}\n\n| clave | tipo | obligatoria | valores | si falta | qué es |\n"
        "|---|---|---|---|---|---|\n",
        title);
    for (const LayoutKey& k : kKeys) {
      // The string_view makes this a comparison of the texts and not of the addresses of two
      // literals.
      if (std::string_view(k.section) != section) continue;
      // Only integers have a range, as in "0 a 72" for points; for the other types the table holds
      // zeros in both limits, which would mislead if printed.
      const std::string range =
          k.type == KeyType::kInteger ? fmt::format("{} a {}", k.low, k.high) : "";
      out += fmt::format("| `{}` | {} | {} | {} | {} | {} |\n", k.key, type_name(k.type),
                         k.required ? "sí" : "no", range, k.fallback, k.meaning);
    }
  }
  out +=
      "\nLos tipos de letra son los que la impresión sabe dibujar: Tahoma, Garamond, "
      "Times New Roman y Arial.\n";
  out +=
      "\nLos papeles que conoce la impresión (una página debe caber en uno, de pie o "
      "apaisada):\n\n| papel | ancho | alto |\n|---|---|---|\n";
  // Sizes are printed in thousandths of an inch, the unit of the page's own keys, so they can be
  // compared directly.
  for (const report::NamedPaper& p : report::standard_papers())
    out += fmt::format("| {} | {} | {} |\n", p.name, p.width, p.height);
  out += control_list_markdown(voucher_layout());
  out +=
      "\n## En papel en blanco: los rótulos y las rayas del formulario\n\n"
      "Con `--form blank` (y en el correo al proveedor) la página se imprime sobre el "
      "formulario del comprobante. Cada rótulo y cada raya del formulario está junto a un "
      "control: el formato que mueve ese control lo mueve con él, tanto como al control, y el "
      "que no lo nombra lo deja fuera. El formulario encuentra cada banda por el rótulo "
      "`?STRING21` («Banco Gira:») donde el formato lo pone (si no lo imprime, por el primer "
      "otro rótulo alineado a la izquierda y sin `fit`); un formato sin rótulos se imprime sin "
      "formulario.\n\n| rótulo o raya | sigue al control |\n|---|---|\n";
  // A rule's description is printed plain, while a label's text goes between « and » to show that
  // it is the wording on the form.
  for (const FormTie& t : voucher_form_ties())
    out += t.rule ? fmt::format("| {} | `{}` |\n", t.item, t.control)
                  : fmt::format("| «{}» | `{}` |\n", t.item, t.control);
  return out;
}

// Writes the layout as a file that check_layout_file() can read, with the keys spelled out even
// where they hold their defaults. `title` goes into a TOML comment and must be a single line,
// since whatever followed a line break would be read as TOML.
std::string layout_file_text(const report::Layout& l, std::string_view title) {
  std::string out = fmt::format(
      "# Formato de cheque: {}\n"
      "# Medidas en milésimas de pulgada; la posición de un control se mide desde la esquina\n"
      "# superior izquierda de su banda. Cada clave se describe en docs/formatos.md\n"
      "# (voq73 layout --reference). Revíselo con: voq73 layout --check ARCHIVO\n\n",
      title);
  // Puts a key's explanation from the table above its value, as one comment line; the explanations
  // must therefore hold no line break. The pair has to exist in kKeys, because the result of
  // layout_key() is used directly.
  auto comment = [&out](const char* section, const char* key) {
    out += "# " + std::string(layout_key(section, key)->meaning) + "\n";
  };
  out += "[page]\n";
  comment("page", "width");
  out += fmt::format("width = {}\n", l.page_width);
  comment("page", "height");
  out += fmt::format("height = {}\n", l.page_height);
  comment("page", "body_left");
  out += fmt::format("body_left = {}\n", l.body_left);
  comment("page", "body_top");
  out += fmt::format("body_top = {}\n", l.body_top);
  comment("page", "body_height");
  out += fmt::format("body_height = {}\n", l.body_height);
  comment("page", "font");
  // The next header is written together with the last key of a section. Keys belong to the header
  // above them, so a new page key has to be added before this line, and a new detail key before
  // the [footer] header below.
  out += "font = " + font_text(l.default_font) + "\n\n[detail]\n";
  comment("detail", "left");
  out += fmt::format("left = {}\n", l.detail.left);
  comment("detail", "height");
  out += fmt::format("height = {}\n\n[footer]\n", l.detail.height);
  comment("footer", "height");
  out += fmt::format("height = {}\n", l.group.footer.height);
  for (const report::Control& c : l.detail.controls) {
    // The comment above each control tells a person what it shows; the reader sees only `name`,
    // quoted, which must be one of the built-in page's controls.
    out += fmt::format("\n# {}: {}\n[[control]]\nname = {}\n", c.name, control_meaning(c),
                       quoted(c.name));
    // Width and height go out as the control has them and not as control_box() works them out. A 0
    // stays a 0, so the size goes on following the picture or the font when either is edited.
    out += fmt::format("x = {}\ny = {}\nwidth = {}\nheight = {}\n", c.x, c.y, c.width, c.height);
    out += "font = " + font_text(c.font) + "\n";
    out += fmt::format("align = \"{}\"\noffset = {}\n", align_name(c.align), c.align_offset);
    // Writes the one key the reader allows for this kind of control: "text" for a label and
    // "picture" for a field. The other one would be refused as an error.
    if (c.variable.empty())
      out += "text = " + quoted(text::to_utf8(c.caption)) + "\n";
    else
      out += "picture = " + quoted(c.picture) + "\n";
    // min_size matters only to a control with a fit, so the two are written together or not at
    // all.
    if (c.fit != report::Fit::kCut)
      out += fmt::format("fit = \"{}\"\nmin_size = {}\n", fit_name(c.fit), c.min_size);
    // An empty list is left out. Two names come out as overlap = ["?VLRNET", "?LINMNT1"], with the
    // comma before each name but the first.
    if (!c.may_overlap.empty()) {
      out += "overlap = [";
      for (std::size_t i = 0; i < c.may_overlap.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(c.may_overlap[i]);
      }
      out += "]\n";
    }
  }
  return out;
}

}  // namespace voq73
