/*
 * Passes window, preview and message requests through to an inner Ui and steps in chiefly at the
 * device dialog. One wrapper keeps asking while its rule forbids paper and the clerk picks a
 * printer; the other answers for the clerk and previews on an object that shows nothing. The
 * refusal text also serves as the decision: an empty one means that any destination is accepted.
 */
#include "desk/run_ui.h"

#include <fmt/format.h>

#include "text/text.h"

namespace desk {

bool prints_on_paper(std::string_view destination) {
  // A keyword not listed here counts as paper, so a new kind of file output must be added or a
  // restricted run could not use it.
  const std::string d = text::upper(text::clip(destination));
  return d != "DISCO" && d != "ARCHIVO" && d != "METAFILE" && d != "EMAIL";
}

std::string printer_refusal(const PaperRule& rule) {
  // Tested before the count, so posting for all accounts is refused even when the orders pay from
  // one. The same choice without posting falls through and is refused only from two accounts up.
  if (rule.posting && rule.all_accounts)
    return "Una corrida que contabiliza imprime los cheques de una sola chequera: elija en "
           "«Cuenta que paga» la cuenta de las órdenes, o envíe esta corrida a un archivo "
           "(Disco, Archivo, MetaFile o Email).";
  if (rule.accounts > 1)
    return fmt::format(
        "Las órdenes marcadas pagan de {} cuentas, y en la impresora hay una sola chequera: "
        "imprima cada cuenta por separado, o envíe esta corrida a un archivo (Disco, Archivo, "
        "MetaFile o Email).",
        rule.accounts);
  return {};
}

std::unique_ptr<window::Window> RunUi::make_window(const window::WindowLayout& layout) {
  return inner_.make_window(layout);
}

std::unique_ptr<window::Previewer> RunUi::make_previewer() { return inner_.make_previewer(); }

window::Button RunUi::message(const window::Message& message) { return inner_.message(message); }

std::optional<window::DeviceChoice> RunUi::device_dialog(const window::DeviceChoice& proposed,
                                                         bool host_cancels) {
  const std::string why = printer_refusal(rule_);
  window::DeviceChoice offer = proposed;
  for (;;) {
    std::optional<window::DeviceChoice> choice = inner_.device_dialog(offer, host_cancels);
    // A cancelled dialog returns at once, so a refused clerk can always leave the loop.
    if (!choice || why.empty() || !prints_on_paper(choice->destination)) return choice;
    // Each further refusal assigns this string again, and only the flag is atomic: seeing the flag
    // set does not make the text readable while the run goes on.
    refusal_ = why;
    refused_ = true;
    inner_.message(
        {text::from_utf8(why), text::from_utf8("Una chequera a la vez"), window::Icon::kStop});
    offer = *choice;
  }
}

namespace {

class PrintingPreviewer : public window::Previewer {
 public:
  void init(text::PageFiles) override {}
  void set_option(window::PreviewOption, bool) override {}
  bool display(int, int, int, int) override { return true; }
  void shut_down() override {}
};

}  // namespace

std::unique_ptr<window::Window> PaperUi::make_window(const window::WindowLayout& layout) {
  return inner_.make_window(layout);
}

std::unique_ptr<window::Previewer> PaperUi::make_previewer() {
  return std::make_unique<PrintingPreviewer>();
}

window::Button PaperUi::message(const window::Message& message) { return inner_.message(message); }

std::optional<window::DeviceChoice> PaperUi::device_dialog(const window::DeviceChoice& proposed,
                                                           bool host_cancels) {
  if (host_cancels) return std::nullopt;
  return proposed;
}

}  // namespace desk
