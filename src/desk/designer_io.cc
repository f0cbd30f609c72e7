// What the form designer reads and writes away from its window: the accounts
// and the layouts they name, a scan of a bank's form, the check of a layout,
// and its save (each declared in layout_designer.h).
#include "desk/layout_designer.h"

#include <fmt/format.h>
#include <poppler-qt6.h>

#include <QTemporaryDir>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app/database.h"
#include "desk/control_item.h"
#include "kdata/kdata.h"
#include "kdata/records.h"
#include "kutil/kutil.h"
#include "report/file_write.h"
#include "text/text.h"
#include "voq73/data/layout_format.h"
#include "voq73/run/bank_layouts.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// Room BCT.FORMATO has: a ZText<65>.
constexpr std::size_t kFormatoRoom = 64;

// The name the next backup of `path` takes: FILE.AAAAMMDD-HHMMSS.bak, never
// one that is there already.
std::string backup_name(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path;
  base += '.';
  base += stamp;
  std::string name = base + ".bak";
  // The first copy made in a second is BASE.bak; if that exists the loop tries BASE-2.bak,
  // BASE-3.bak and so on, and stops at the first free name.
  for (int n = 2; fs::exists(name); ++n) name = fmt::format("{}-{}.bak", base, n);
  return name;
}

// What BCT.FORMATO names `path` by: its name alone inside `folder`, else the
// path itself.
std::string formato_for(const std::string& path, const std::string& folder) {
  if (!folder.empty()) {
    fs::path dir = fs::path(folder).lexically_normal();
    // A folder written with a final slash has no file name after normalizing; its parent is the
    // same folder without the slash, the form parent_path() gives for the file. With the folder
    // /formatos/, /formatos/a.toml becomes a.toml, while /formatos/b/a.toml keeps its whole path.
    // The comparison is of text and does not look at the disk.
    if (!dir.has_filename()) dir = dir.parent_path();
    const fs::path file = fs::path(path).lexically_normal();
    if (file.parent_path() == dir) return file.filename().string();
  }
  return path;
}

}  // namespace

std::string account_title(const DesignerAccount& a) {
  return fmt::format("cuenta {} del banco {}, sucursal {}", a.account, a.bank, a.branch);
}

// Joins the rows of BCT with the layout paths from accounts_with_layouts() by bank, branch and
// account; a row with no match gets an empty path. It opens no database, so the caller must have a
// session. On false, why holds the reason and accounts keeps its former content, because it is
// cleared after the last failing return; folder may already be set by then.
bool read_designer_accounts(std::vector<DesignerAccount>* accounts, std::string* folder,
                            std::string* why) {
  std::vector<voq73::AccountLayout> named;
  if (!voq73::accounts_with_layouts(&named, why)) return false;
  kutil::SettingRead read = kutil::read_setting(*kutil::find_setting(kutil::kDirFormatos));
  if (read.failure) {
    *why = fmt::format("no se pudo leer la variable {}: {}", kutil::kDirFormatos,
                       text::to_utf8(*read.failure));
    return false;
  }
  *folder = text::to_utf8(text::clip(read.value));
  kdata::File<kdata::BCTRecord> BCT{kdata::session()};
  if (BCT.set_sql("SELECT * FROM BCT ORDER BY BCT.BANCO,BCT.SUCURSAL,BCT.CTA_BCO") != kdata::kOk) {
    *why = text::to_utf8(BCT.error_text());
    return false;
  }
  accounts->clear();
  while (BCT.next() == kdata::kOk) {
    DesignerAccount a{text::to_utf8(BCT.BANCO.clip()), text::to_utf8(BCT.SUCURSAL.clip()),
                      text::to_utf8(BCT.CTA_BCO.clip()), text::to_utf8(BCT.FORMATO.clip()), ""};
    for (const auto& n : named)
      if (n.bank == a.bank && n.branch == a.branch && n.account == a.account) a.path = n.path;
    accounts->push_back(std::move(a));
  }
  return true;
}

// Loads a picture, or renders the first page of a PDF; the ending of the name, in capitals or not,
// decides which. When it returns false the image may still have been changed.
bool read_form_scan(const std::string& path, QImage* image, std::string* why) {
  const QString name = q(path);
  if (name.endsWith(".pdf", Qt::CaseInsensitive)) {
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(name);
    if (!doc || doc->isLocked() || doc->numPages() < 1) {
      *why = fmt::format("no se pudo leer el PDF {}", path);
      return false;
    }
    std::unique_ptr<Poppler::Page> page = doc->page(0);
    *image = page ? page->renderToImage(150, 150) : QImage();
    // 150 dots per inch are 5905.5 per metre, stored as 5906, and load_scan() turns that back into
    // about 150 to draw the form at true size. A page that could not be rendered leaves a null
    // image, which the check below reports.
    if (!image->isNull()) image->setDotsPerMeterX(static_cast<int>(std::lround(150 / 0.0254)));
  } else if (!image->load(name)) {
    *why = fmt::format("no se pudo leer la imagen {} (se leen PNG, JPEG y PDF)", path);
    return false;
  }
  if (image->isNull()) {
    *why = fmt::format("el archivo {} no tiene imagen", path);
    return false;
  }
  return true;
}

// Writes the layout to a temporary file and runs the file checker on it, so what is judged is the
// text a save would write. The result is never empty: it ends with a summary line, or holds the
// single line saying that the check could not be made, which counts as one error. save_layout()
// relies on this when it takes the first line.
std::vector<std::string> designer_check(const report::Layout& layout, const std::string& title,
                                        int* errors) {
  std::vector<std::string> out;
  *errors = 0;
  QTemporaryDir dir;
  const std::string path = dir.filePath("formato.toml").toStdString();
  report::Status s = report::write_whole_file(path, voq73::layout_file_text(layout, title),
                                              "el formato", report::Durability::kLater);
  if (!dir.isValid() || !s.ok()) {
    *errors = 1;
    out.push_back("No se pudo revisar el formato: " +
                  (s.ok() ? std::string("sin carpeta temporal") : s.message()));
    return out;
  }
  report::Layout read;
  // Warnings are listed but not counted: one error and two warnings give errors = 1 and four lines
  // with the summary. A problem whose line is 0 is shown without a line number.
  for (const auto& p : voq73::check_layout_file(path, &read)) {
    *errors += p.warning ? 0 : 1;
    const char* kind = p.warning ? "aviso" : "error";
    out.push_back(p.line > 0 ? fmt::format("línea {}: {}: {}", p.line, kind, p.message)
                             : fmt::format("{}: {}", kind, p.message));
  }
  if (*errors == 0)
    out.push_back(fmt::format("formato correcto, {} controles.", layout.detail.controls.size()));
  else
    out.push_back(
        fmt::format("{} error{}: el formato no se puede usar.", *errors, *errors == 1 ? "" : "es"));
  return out;
}

// Goes from what is cheapest to undo to what is hardest: the path and the name, the check, the
// backup, the file, its reading back and last the account's row. A failure before the write leaves
// the former file as it was; one after the write leaves the new file in place with ok false, and
// message tells how far it got. It opens and closes the database session itself.
SaveResult save_layout(const std::string& db, const DesignerAccount& account,
                       const std::string& folder, const report::Layout& layout,
                       const std::string& path) {
  SaveResult r;
  if (path.empty() || path.front() != '/') {
    r.message = "Indique el archivo del formato con su ruta completa (/…/formato.toml).";
    return r;
  }
  r.formato = formato_for(path, folder);
  // A character that Windows-1252 lacks does not survive the round trip, so a difference shows
  // that the table could not give the name back.
  if (r.formato.size() > kFormatoRoom || text::to_utf8(text::from_utf8(r.formato)) != r.formato) {
    r.message = fmt::format(
        "La cuenta no puede nombrar el archivo {}: BCT.FORMATO guarda {} caracteres como máximo, "
        "sin caracteres fuera de Windows-1252. Guárdelo con un nombre más corto.",
        r.formato, kFormatoRoom);
    return r;
  }
  const std::string title = account_title(account);
  int errors = 0;
  const std::vector<std::string> check = designer_check(layout, title, &errors);
  if (errors > 0) {
    r.message = "No se guardó: el formato tiene errores. " + check.front();
    return r;
  }
  std::error_code ec;
  if (fs::exists(path, ec)) {
    r.backup = backup_name(path);
    if (!fs::copy_file(path, r.backup, ec)) {
      r.message = fmt::format("No se guardó: no se pudo copiar el formato anterior a {}: {}",
                              r.backup, ec.message());
      // Cleared so that the caller does not name a copy that was not made.
      r.backup.clear();
      return r;
    }
  }
  report::Status s =
      report::write_whole_file(path, voq73::layout_file_text(layout, title), "el formato");
  if (!s.ok()) {
    r.message = "No se guardó el formato: " + s.message();
    return r;
  }
  // The file is read back as a run will read it.
  report::Layout again;
  std::string why;
  if (!voq73::layout_named(path, &again, &why)) {
    r.message = "El formato guardado no se puede leer: " + why;
    return r;
  }
  if (auto failed = app::open_database(db)) {
    r.message = fmt::format("Se guardó {}, pero la cuenta no lo nombra: {}", path, *failed);
    return r;
  }
  kdata::File<kdata::BCTRecord> BCT{kdata::session()};
  BCT.BANCO = text::from_utf8(account.bank);
  BCT.SUCURSAL = text::from_utf8(account.branch);
  BCT.CTA_BCO = text::from_utf8(account.account);
  // code carries the failure of the fetch or of the update, whichever came first; an account that
  // is not found is not inserted.
  int code = BCT.try_fetch(BCT.BCTLLAVE);
  if (code == kdata::kOk) {
    BCT.FORMATO = text::from_utf8(r.formato);
    code = BCT.update(BCT.BCTLLAVE);
  }
  // The text is copied while the session is still open.
  const std::string error = text::to_utf8(BCT.error_text());
  kdata::close_session();
  if (code != kdata::kOk) {
    r.message = fmt::format("Se guardó {}, pero no se pudo nombrar en la cuenta: {}", path, error);
    return r;
  }
  r.ok = true;
  r.message =
      fmt::format("Guardado {}{}; la {} imprime con él.", path,
                  r.backup.empty() ? std::string() : ", copia del anterior en " + r.backup, title);
  return r;
}

}  // namespace desk
