#include "window/console.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "text/text.h"

namespace window {

namespace {

constexpr int kBarWidth = 20;

// A control's text as a line shows it: no leading or trailing blanks.
std::string_view trimmed(std::string_view s) {
  s = text::clip(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// "[", `filled` marks, dots for the rest of the bar, "]". The console's lines
// are built by appending: GCC 12 takes "text" + std::string(...) in an
// optimised build for a copy that may overlap itself (-Wrestrict), which
// -Werror makes an error.
std::string bar_text(long long filled) {
  std::string s;
  s.reserve(static_cast<std::size_t>(kBarWidth) + 2);
  s += '[';
  s.append(static_cast<std::size_t>(filled), '#');
  s.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  s += ']';
  return s;
}

std::string bar(const ControlLayout& c, int value) {
  int filled = 0;
  if (c.high > c.low) {
    value = std::clamp(value, c.low, c.high);
    filled = (value - c.low) * kBarWidth / (c.high - c.low);
  }
  return bar_text(filled);
}

// Runs of blanks as one, so that a progress line keeps to a terminal's width.
std::string single_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// A span of time as a clock shows it: 0:07, 12:30, 1:02:03.
std::string clock_text(std::chrono::milliseconds span) {
  long long t = std::max<long long>(span.count(), 0) / 1000;
  if (t >= 3600) return fmt::format("{}:{:02}:{:02}", t / 3600, t / 60 % 60, t % 60);
  return fmt::format("{}:{:02}", t / 60, t % 60);
}

// `utf8` cut to at most `width` characters, never inside one.
std::string cut_to_columns(std::string utf8, std::size_t width) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (chars++ == width) {
      utf8.resize(i);
      break;
    }
  }
  return utf8;
}

class ConsoleWindow : public Window {
 public:
  ConsoleWindow(ConsoleUi& ui, const WindowLayout& layout) : Window(layout), ui_(ui) {
    for (int n = 1; n <= control_count(); ++n)
      if (this->layout().controls[n - 1].kind != ControlKind::kButton) order_.push_back(n);
    // Reading order: top to bottom, then left to right.
    std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) {
      const Rect& ra = this->layout().controls[a - 1].at;
      const Rect& rb = this->layout().controls[b - 1].at;
      return ra.y != rb.y ? ra.y < rb.y : ra.x < rb.x;
    });
  }
  ~ConsoleWindow() override { close(); }

 protected:
  void on_open() override {
    opened_ = std::chrono::steady_clock::now();
    written_done_ = -1;
    written_tenth_ = -1;
    // The count is read at redisplays only: the loop redisplays once it holds
    // an order, and before that the count cannot tell where it is.
    count_ = {};
    redraw();
  }
  void on_text(int) override { redraw(); }
  void on_title() override { redraw(); }
  void on_display() override {
    if (counted()) count_ = ui_.settings().progress_count();
    if (ui_.terminal()) {
      redraw();
      return;
    }
    if (counted()) {
      write_count_line();
      return;
    }
    std::string line = compose(false);
    if (line == last_) return;
    last_ = line;
    ui_.write(text::to_utf8(line) + "\n");
  }
  void on_close() override { ui_.end_line(this); }

 private:
  // Drawn as a run's progress bar: the window has a bar and the host counts.
  bool counted() const {
    if (!ui_.settings().progress_count) return false;
    return std::any_of(layout().controls.begin(), layout().controls.end(),
                       [](const ControlLayout& c) { return c.kind == ControlKind::kProgress; });
  }

  std::string count_line() const {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - opened_);
    return progress_line(text::to_utf8(single_blanks(trimmed(title()))), count_, elapsed);
  }

  // Without a terminal: a line at the first order done, at each new tenth of
  // the orders and at the last, so that a log holds a few lines, not one per
  // order.
  void write_count_line() {
    const ProgressCount& c = count_;
    if (c.total <= 0 || c.done <= 0 || c.done == written_done_) return;
    int tenth = static_cast<int>(static_cast<long long>(c.done) * 10 / c.total);
    if (tenth <= written_tenth_ && c.done < c.total) return;
    written_done_ = c.done;
    written_tenth_ = tenth;
    ui_.write(count_line() + "\n");
  }

  // The window as one line, in Windows-1252: the title, then the controls in
  // reading order; bars only when `bars` (a plain line carries texts only).
  std::string compose(bool bars) const {
    std::string line(trimmed(title()));
    bool first = true;
    for (int n : order_) {
      const ControlLayout& c = layout().controls[n - 1];
      std::string part;
      if (c.kind == ControlKind::kProgress) {
        if (!bars) continue;
        part = bar(c, value(n));
      } else {
        part = std::string(trimmed(text(n)));
      }
      if (part.empty()) continue;
      line += first ? (line.empty() ? "" : " | ") : " ";
      first = false;
      line += part;
    }
    return line;
  }

  // On a terminal: the line again, in place, cut to the terminal's width so
  // that it never wraps (a wrapped line cannot be redrawn in place).
  void redraw() {
    if (!ui_.terminal()) return;
    std::string line = counted() ? count_line() : text::to_utf8(compose(true));
    line =
        cut_to_columns(std::move(line), static_cast<std::size_t>(std::max(ui_.columns() - 1, 1)));
    if (ui_.drawing(this) && line == last_) return;
    last_ = line;
    ui_.draw_in_place(this, "\r" + line + "\x1b[K");
  }

  ConsoleUi& ui_;
  std::vector<int> order_;
  std::string last_;  // the line last drawn, UTF-8 on a terminal, else Windows-1252
  std::chrono::steady_clock::time_point opened_{};
  ProgressCount count_{};   // as read at the last redisplay
  int written_done_ = -1;   // orders done at the last plain progress line
  int written_tenth_ = -1;  // and the tenth of the orders they made
};

class ConsolePreviewer : public Previewer {
 public:
  explicit ConsolePreviewer(ConsoleUi& ui) : ui_(ui) {}

  void init(text::PageFiles page_files) override { pages_ = std::move(page_files); }
  void set_option(PreviewOption, bool) override {}  // a console shows no pages

  bool display(int, int, int, int) override {
    ui_.write(where());
    write_pdf();
    const ConsoleSettings& s = ui_.settings();
    if (s.print) {
      ui_.write(fmt::format("Impresión: {}, según {}.\n", *s.print ? "sí" : "no", s.print_source));
      return *s.print;
    }
    if (!ui_.terminal() || pages_.empty()) return false;
    ui_.write("¿Imprimir? [s/N] ");
    std::optional<std::string> answer = ui_.read_line();
    if (!answer) ui_.write("\n");
    std::string_view a = answer ? trimmed(*answer) : std::string_view();
    return !a.empty() && (a.front() == 's' || a.front() == 'S');
  }

  void shut_down() override { pages_.clear(); }

 private:
  std::string where() const {
    if (pages_.empty()) return "Vista previa: no hay páginas.\n";
    std::string folder = folder_of(pages_.front());
    bool one_folder = std::all_of(pages_.begin(), pages_.end(),
                                  [&](const std::string& p) { return folder_of(p) == folder; });
    std::string count = pages_.size() == 1 ? "1 página" : fmt::format("{} páginas", pages_.size());
    // Page files are named as the file system names them, in UTF-8 already.
    if (one_folder) return fmt::format("Vista previa: {} en {}\n", count, folder);
    std::string out = fmt::format("Vista previa: {}:\n", count);
    for (const auto& p : pages_) out += "  " + p + "\n";
    return out;
  }

  static std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
  }

  void write_pdf() const {
    const ConsoleSettings& s = ui_.settings();
    if (s.preview_pdf.empty()) return;
    if (pages_.empty()) {
      ui_.write("Vista previa PDF: no hay páginas que escribir.\n");
    } else if (!s.pdf_writer) {
      ui_.write(fmt::format("Vista previa PDF {}: esta instalación no puede escribir PDF.\n",
                            s.preview_pdf));
    } else if (auto error = s.pdf_writer(pages_, s.preview_pdf)) {
      ui_.write(fmt::format("No se pudo escribir la vista previa PDF {}: {}\n", s.preview_pdf,
                            text::to_utf8(*error)));
    } else {
      ui_.write(fmt::format("Vista previa PDF: {}\n", s.preview_pdf));
    }
  }

  ConsoleUi& ui_;
  text::PageFiles pages_;
};

const char* icon_label(Icon icon) {
  switch (icon) {
    case Icon::kStop:
      return "[ALTO] ";
    case Icon::kExclamation:
      return "[ATENCIÓN] ";
    case Icon::kQuestion:
      return "[PREGUNTA] ";
    case Icon::kInformation:
      return "[INFORMACIÓN] ";
    case Icon::kNone:
      break;
  }
  return "";
}

struct ButtonName {
  Button button;
  const char* name;
  char key;
};

constexpr ButtonName kButtonNames[] = {
    {Button::kOk, "Aceptar", 'a'},      {Button::kYes, "Sí", 's'},
    {Button::kNo, "No", 'n'},           {Button::kRetry, "Reintentar", 'r'},
    {Button::kAbort, "Abortar", 'b'},   {Button::kIgnore, "Ignorar", 'i'},
    {Button::kCancel, "Cancelar", 'c'},
};

const char* button_name(Button b) {
  for (const auto& n : kButtonNames)
    if (n.button == b) return n.name;
  return "?";
}

}  // namespace

std::string progress_line(std::string_view title_utf8, ProgressCount count,
                          std::chrono::milliseconds elapsed) {
  const long long total = std::max(count.total, 0);
  const long long done = std::clamp<long long>(count.done, 0, total);
  const long long filled = total > 0 ? done * kBarWidth / total : 0;
  std::string line(title_utf8);
  if (!line.empty()) line += ' ';
  line += bar_text(filled);
  if (total > 0) line += fmt::format(" {}/{} órdenes {} %", done, total, done * 100 / total);
  line += ' ';
  line += clock_text(elapsed);
  if (done > 0 && done < total) {
    line += ", faltan ";
    line += clock_text(elapsed * (total - done) / done);
  }
  return line;
}

ConsoleUi::ConsoleUi(ConsoleSettings settings, int out_fd, int in_fd, std::optional<bool> terminal)
    : settings_(std::move(settings)),
      out_fd_(out_fd),
      in_fd_(in_fd),
      terminal_(terminal ? *terminal : (isatty(out_fd) == 1 && isatty(in_fd) == 1)) {}

ConsoleUi::~ConsoleUi() = default;

std::unique_ptr<Window> ConsoleUi::make_window(const WindowLayout& layout) {
  return std::make_unique<ConsoleWindow>(*this, layout);
}

std::unique_ptr<Previewer> ConsoleUi::make_previewer() {
  return std::make_unique<ConsolePreviewer>(*this);
}

Button ConsoleUi::message(const Message& m) {
  std::string out = icon_label(m.icon);
  out += text::to_utf8(text::clip(m.caption));
  out += "\n  " + text::to_utf8(text::clip(m.text)) + "\n";
  write(out);

  std::vector<const ButtonName*> offered;
  for (const auto& n : kButtonNames)
    if (has(m.buttons, n.button)) offered.push_back(&n);
  Button answer = has(m.buttons, m.default_button) || offered.empty() ? m.default_button
                                                                      : offered.front()->button;
  if (!terminal_) return answer;
  if (offered.size() <= 1) {
    write("Pulse Intro para continuar.");
    if (!read_line()) write("\n");
    return answer;
  }
  std::string prompt = "Responda";
  for (std::size_t i = 0; i < offered.size(); ++i)
    prompt += fmt::format("{} {} ({})", i ? "," : ":", offered[i]->name, offered[i]->key);
  prompt += fmt::format(" [Intro: {}]: ", button_name(answer));
  for (;;) {
    write(prompt);
    std::optional<std::string> line = read_line();
    if (!line) {
      write("\n");
      return answer;
    }
    std::string_view a = trimmed(*line);
    if (a.empty()) return answer;
    for (const ButtonName* n : offered)
      if (a.front() == n->key || a.front() == text::upper(n->key)) return n->button;
  }
}

std::optional<DeviceChoice> ConsoleUi::device_dialog(const DeviceChoice& proposed,
                                                     bool host_cancels) {
  if (host_cancels) {
    write("Selección de salida cancelada.\n");
    return std::nullopt;
  }
  // The destination says where the pages go; only the printer's pages go to
  // the queue of the printer chosen.
  const std::string destination = text::to_utf8(text::clip(proposed.destination));
  const std::string upper = text::upper(destination);
  const std::string base = text::to_utf8(text::clip(proposed.tmp_base));
  std::string out = "Salida: " + destination;
  if (destination == "Disco") {
    out += " (archivo de impresión " + base + ")";
  } else if (upper == "ARCHIVO") {
    out += " (archivo de texto " + base + ".kvt)";
  } else if (upper == "METAFILE" || upper == "EMAIL") {
    out += fmt::format(" (páginas {}001.wmf ... y lista {}.mjx{})", base, base,
                       upper == "EMAIL" ? "; correo a cada proveedor" : "");
  } else {
    out += " (impresora)";
  }
  out += ", impresora: " + (text::is_blank(proposed.printer)
                                ? std::string("la predeterminada de CUPS")
                                : text::to_utf8(text::clip(proposed.printer)));
  out += fmt::format(", copias: {}\n", proposed.copies);
  write(out);
  return proposed;
}

void ConsoleUi::write(std::string_view utf8) {
  if (in_place_) {
    in_place_ = nullptr;
    put("\n");
  }
  put(utf8);
}

void ConsoleUi::draw_in_place(const void* owner, std::string_view utf8) {
  if (in_place_ && in_place_ != owner) put("\n");
  in_place_ = owner;
  put(utf8);
}

void ConsoleUi::end_line(const void* owner) {
  if (in_place_ != owner) return;
  in_place_ = nullptr;
  put("\n");
}

void ConsoleUi::put(std::string_view utf8) const {
  while (!utf8.empty()) {
    ssize_t n = ::write(out_fd_, utf8.data(), utf8.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to write: the run goes on without its display
    }
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ConsoleUi::read_line() const {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(in_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

int ConsoleUi::columns() const {
  winsize ws{};
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace window
