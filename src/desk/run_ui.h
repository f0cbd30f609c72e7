// The Ui a desk's run shows itself on: the desk's DesktopUi, with one rule of
// the desk's own about where the pages go.
//
// The forms in a printer are one account's chequebook, so one print job
// never holds the cheques of two accounts: a posting run (which numbers the
// cheques) chosen for "every account", and any run whose orders pay from
// more than one account, may go to files (Disco, Archivo, MetaFile, Email)
// but not to a printer. When the clerk chooses a printer for such a run the
// device dialog is answered with a message that says why and is shown again
// with the same choice, until a file is chosen or the dialog is cancelled.
// Everything else is the inner Ui's.
//
// Called on the run's thread, as any Ui; the inner Ui must outlive it.
//
// PaperUi is the Ui of a print the desk asks for itself (the cheques
// pending, the damaged forms on new numbers): the pages go to the printer
// the clerk already chose, so there is no device dialog and no previewer,
// while the progress window and every question of the run, the next cheque
// stock to load between two jobs among them, are the desk's.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "window/window.h"

namespace desk {

struct PaperRule {
  bool posting = false;       // the run numbers and posts cheques
  bool all_accounts = false;  // the clerk chose no account ("Todas")
  std::size_t accounts = 0;   // the accounts the run's orders pay from
};

// Whether a destination of the device dialog prints on paper: anything but
// the file keywords (any letter case).
bool prints_on_paper(std::string_view destination_cp1252);

// Why a run under `rule` may not go to a printer (UTF-8), or "" when it may.
std::string printer_refusal(const PaperRule& rule);

class RunUi : public window::Ui {
 public:
  RunUi(window::Ui& inner, PaperRule rule) : inner_(inner), rule_(rule) {}

  std::unique_ptr<window::Window> make_window(const window::WindowLayout& layout) override;
  std::unique_ptr<window::Previewer> make_previewer() override;
  window::Button message(const window::Message& message) override;
  std::optional<window::DeviceChoice> device_dialog(const window::DeviceChoice& proposed,
                                                    bool host_cancels) override;

  // Whether a printer was refused, from any thread; what was said (UTF-8),
  // once the run is over.
  bool refused_printer() const { return refused_.load(); }
  const std::string& refusal() const { return refusal_; }

 private:
  window::Ui& inner_;
  PaperRule rule_;
  std::string refusal_;
  std::atomic<bool> refused_{false};
};

class PaperUi : public window::Ui {
 public:
  explicit PaperUi(window::Ui& inner) : inner_(inner) {}

  std::unique_ptr<window::Window> make_window(const window::WindowLayout& layout) override;
  // A previewer that shows nothing and answers "print".
  std::unique_ptr<window::Previewer> make_previewer() override;
  window::Button message(const window::Message& message) override;
  // The choice proposed, as it is; none when the host cancels.
  std::optional<window::DeviceChoice> device_dialog(const window::DeviceChoice& proposed,
                                                    bool host_cancels) override;

 private:
  window::Ui& inner_;
};

}  // namespace desk
