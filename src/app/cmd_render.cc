// voq73 render FILE.wmf... -o OUT.pdf|OUT.png: page files drawn as one PDF
// (all pages) or as PNG images (OUT.png for one page, OUT-1.png, OUT-2.png,
// ... for several).
#include <cstdio>
#include <memory>

#include "app/command.h"
#include "app/spanish_cli.h"
#include "report/page.h"
#include "report/render.h"

namespace {

// Turns page files into one PDF or a set of PNG images, chosen by the ending of the output name
// without regard to ASCII case. For a PDF the whole list goes to the renderer at once; for PNG
// each file is read and drawn in turn. Another ending is refused with status 2 before a page file
// is read.
bool ends_with_nocase(const std::string& s, const char* suffix) {
  std::string_view tail(suffix);
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    // Only the name is folded, so the suffix must be passed in lower case: "A.PDF" matches ".pdf".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

int run_render(const std::vector<std::string>& files, const std::string& out) {
  if (ends_with_nocase(out, ".pdf")) {
    report::Status s = report::render_pdf(files, out);
    if (!s.ok()) {
      std::fprintf(stderr, "voq73 render: %s\n", s.message().c_str());
      return 1;
    }
    return 0;
  }
  if (!ends_with_nocase(out, ".png")) {
    std::fprintf(stderr, "voq73 render: la salida debe terminar en .pdf o .png: %s\n", out.c_str());
    return 2;
  }
  // Drops the four characters of ".png" in whatever case. With two files "hoja.PNG" gives
  // hoja-1.png and hoja-2.png; a single file keeps the name as typed.
  std::string base = out.substr(0, out.size() - 4);
  for (size_t i = 0; i < files.size(); ++i) {
    report::Page page;
    report::Status s = report::read_page(files[i], &page);
    std::string target = files.size() == 1 ? out : base + "-" + std::to_string(i + 1) + ".png";
    if (s.ok()) s = report::render_png(page, target);
    // Catches a failed read or a failed drawing. Images written for earlier files stay on disk.
    if (!s.ok()) {
      std::fprintf(stderr, "voq73 render: %s\n", s.message().c_str());
      return 1;
    }
  }
  return 0;
}

app::Command render_command{
    "render", "Convierte archivos de página (.wmf) en un PDF o en imágenes PNG",
    [](CLI::App& sub) -> app::Runner {
      auto files = std::make_shared<std::vector<std::string>>();
      auto out = std::make_shared<std::string>();
      sub.add_option("paginas", *files, "Archivos de página (.wmf)")
          ->required()
          ->check(app::existing_file());
      sub.add_option("-o", *out, "Archivo de salida, obligatorio: OUT.pdf u OUT.png");
      // The long spelling earlier versions took, kept out of the help.
      sub.add_option("--salida", *out)->group("");
      return [files, out] {
        // Either spelling of the option can fill this string, so neither is marked required and
        // the check waits until here.
        if (out->empty()) {
          std::fprintf(stderr, "voq73 render: falta -o OUT.pdf u OUT.png\n");
          return 2;
        }
        return run_render(*files, *out);
      };
    }};

}  // namespace
