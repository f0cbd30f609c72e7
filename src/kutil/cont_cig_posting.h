// One payment order's posting, shared by the source files of its phases:
// the checks (cont_cig_check.cc) and the writes (cont_cig_write.cc). Not part
// of the public interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/kdata.h"
#include "kutil/kutil.h"
#include "text/date.h"

namespace kutil::posting_detail {

constexpr std::string_view kSavepoint = "CONT_CIG";
constexpr std::string_view kDefaultVoucherType = "CE";

// The REAL in whole cents, rounded in decimal; nothing for NaN, infinities
// and amounts beyond what a cheque can carry.
std::optional<std::int64_t> to_cents(double amount);

double from_cents(std::int64_t cents);

std::string two_digits(int n);

// One invoice that the voucher pays, from one detail row.
struct Payment {
  std::string cnscig;     // the ordinary order the row belongs to
  std::string cnsfct;     // the invoice's consecutive
  std::string n_factura;  // its number
  std::string idtercero;  // its third party
  std::string cuenta;     // its payable account
  std::string tablacns;   // the row's table consecutive
  std::int64_t cents = 0;
};

// One accounting entry before it is written.
struct Entry {
  std::string cuenta;
  std::string idtercero;
  std::string detalle;
  std::string referencia;
  std::string cnstabla;
  std::int64_t cents = 0;  // positive
  bool debit = true;
};

// A refusal: its result code and the reason, for the error log. `as_typed`
// follows the reason as it is, not upper-cased: what the clerk must type.
struct Refusal {
  std::uint8_t code;
  std::string reason;
  std::string_view as_typed = {};
};

// A cheque number an order brings, and the ordinary order whose detail rows
// carry it (empty: the caller's DTO.N_CHEQUE, for every order it pays).
struct BroughtCheque {
  std::string cnscig;
  std::string number;
};

bool is_pending(std::string_view estado);

// The posting's own files, kept for the session's life: each order starts
// from them cleared, with no query open, as from new ones.
struct PostingFiles : kdata::Session::Keepsake {
  explicit PostingFiles(kdata::Session& s)
      : cig{s},
        cigt{s},
        cigd{s},
        cigh{s},
        fct{s},
        cue{s},
        pro{s},
        bct{s},
        cbt{s},
        cbtn{s},
        mcp{s},
        mch{s},
        sac{s},
        mbc{s},
        mbcd{s},
        rru{s} {}

  // The session's posting files, ready for one order.
  static PostingFiles& for_order(kdata::Session& s) {
    PostingFiles& files = s.kept<PostingFiles>();
    auto fresh = [](auto&... file) { ((file.close(), file.clear()), ...); };
    fresh(files.cig, files.cigt, files.cigd, files.cigh, files.fct, files.cue, files.pro, files.bct,
          files.cbt, files.cbtn, files.mcp, files.mch, files.sac, files.mbc, files.mbcd, files.rru);
    return files;
  }

  kdata::File<kdata::CIGRecord> cig;
  kdata::File<kdata::CIGTRecord> cigt;
  kdata::File<kdata::CIGDRecord> cigd;
  kdata::File<kdata::CIGHRecord> cigh;
  kdata::File<kdata::FCTRecord> fct;
  kdata::File<kdata::CUERecord> cue;
  kdata::File<kdata::PRORecord> pro;
  kdata::File<kdata::BCTRecord> bct;
  kdata::File<kdata::CBTRecord> cbt;
  kdata::File<kdata::CBTNRecord> cbtn;
  kdata::File<kdata::MCPRecord> mcp;
  kdata::File<kdata::MCHFileRecord> mch;
  kdata::File<kdata::SACRecord> sac;
  kdata::File<kdata::MBCRecord> mbc;
  kdata::File<kdata::MBCDRecord> mbcd;
  kdata::File<kdata::RRURecord> rru;
};

class Posting {
 public:
  Posting(kdata::Session& s, text::Queue<QCIGRecord>& QCIG, text::Queue<kdata::MCHRecord>& QMCH,
          DTOGroup& DTO)
      : s_(s), QCIG_(QCIG), QMCH_(QMCH), DTO_(DTO) {}

  std::uint8_t run();

 private:
  // ---- First phase: read and check, build the entries ----------------------

  std::optional<Refusal> check();

  std::optional<Refusal> check_order();

  // Whether the ledger holds entries under the voucher consecutive `cns`;
  // nullopt when it cannot be read.
  std::optional<bool> has_entries(std::string_view cns);

  // The ordinary order `cns` into cig_, pending and of this company.
  std::optional<Refusal> fetch_order(std::string_view cns);

  std::optional<Refusal> check_payments();

  std::optional<Refusal> add_payment(const std::string& cns, const kdata::CIGDRecord& row);

  std::optional<Refusal> check_account(std::string_view cuenta);

  std::optional<Refusal> check_bank_account();

  // Notes a cheque number the order brings (none when blank), once.
  void bring(std::string_view cnscig, std::string_view number);

  std::optional<Refusal> check_numbering();

  // The voucher number `n` with its prefix, which must fit the order's field.
  std::optional<Refusal> make_document(std::int32_t n);

  void build_entries();

  // ---- Second phase: write -----------------------------------------------

  int begin_own_transaction();

  Refusal write_failed(const kdata::FileBase& file);

  std::optional<Refusal> write();

  // The voucher and cheque numbers, each taken by one update of its counter,
  // which also locks the counter's row until the transaction ends.
  std::optional<Refusal> draw_numbers();

  // From the tray: the number just drawn is the form's. A number the order
  // brings is that one, or is replaced by it when the run renumbers.
  std::optional<Refusal> take_the_trays_number();

  // The numbers the run's tray replaced, as the register records them.
  std::vector<std::string> renumbered_numbers() const;

  // The order named with a number it brings.
  const std::string& order_of(const BroughtCheque& b) const;

  std::string renumbered_text(const BroughtCheque& b) const;

  std::optional<Refusal> check_numbers_free();

  std::optional<Refusal> write_voucher();

  std::optional<Refusal> add_to_balance(const Entry& e);

  std::optional<Refusal> write_bank_movement();

  // The cheque in the register, with the values printed on it.
  std::optional<Refusal> register_cheque();

  std::optional<Refusal> write_invoices();

  std::optional<Refusal> write_orders();

  // The detail rows that carried a replaced number carry the drawn one.
  std::optional<Refusal> write_renumbered_detail();

  // Once posted: each replaced number in the error log.
  void log_renumbered();

  std::string program() const;

  // Logs the refusal in RRU (which survives the caller's rollback) and
  // returns its code.
  std::uint8_t refuse(const Refusal& refusal);

  kdata::Session& s_;
  text::Queue<QCIGRecord>& QCIG_;
  text::Queue<kdata::MCHRecord>& QMCH_;
  DTOGroup& DTO_;

  // Private files on the session: the caller's record buffers and its CIGD
  // cursor stay as they were. They are kept for the session, so their
  // statements are prepared once for every order a run posts.
  PostingFiles& files_ = PostingFiles::for_order(s_);
  kdata::File<kdata::CIGRecord>& cig_ = files_.cig;
  kdata::File<kdata::CIGTRecord>& cigt_ = files_.cigt;
  kdata::File<kdata::CIGDRecord>& cigd_ = files_.cigd;
  kdata::File<kdata::CIGHRecord>& cigh_ = files_.cigh;
  kdata::File<kdata::FCTRecord>& fct_ = files_.fct;
  kdata::File<kdata::CUERecord>& cue_ = files_.cue;
  kdata::File<kdata::PRORecord>& pro_ = files_.pro;
  kdata::File<kdata::BCTRecord>& bct_ = files_.bct;
  kdata::File<kdata::CBTRecord>& cbt_ = files_.cbt;
  kdata::File<kdata::CBTNRecord>& cbtn_ = files_.cbtn;
  kdata::File<kdata::MCPRecord>& mcp_ = files_.mcp;
  kdata::File<kdata::MCHFileRecord>& mch_ = files_.mch;
  kdata::File<kdata::SACRecord>& sac_ = files_.sac;
  kdata::File<kdata::MBCRecord>& mbc_ = files_.mbc;
  kdata::File<kdata::MBCDRecord>& mbcd_ = files_.mbcd;
  kdata::File<kdata::RRURecord>& rru_ = files_.rru;

  int lock_waits_before_ = 0;
  bool own_transaction_ = false;  // the posting began the transaction itself
  std::string company_;
  bool global_ = false;
  std::string cnsorder_;             // CIG.CNSCIG or CIGT.CNSCIGT: MCP.MCPCNS, MBC.MBCCNS
  std::vector<std::string> orders_;  // the ordinary orders the voucher pays
  std::vector<std::int64_t> per_order_cents_;
  std::string own_n_cbte_;
  std::string idtercero_;
  std::string payee_;
  std::int64_t order_cents_ = 0;
  std::int64_t total_cents_ = 0;
  text::Date date_{};
  text::Date stamp_day_{};
  text::Time stamp_time_{};
  std::vector<Payment> payments_;
  std::string order_cheque_;  // the first cheque number of the detail rows
  std::string banco_, sucursal_, cta_bco_, bank_ledger_;
  std::string comprobante_, document_, cheque_;
  bool draw_cheque_ = false;
  bool from_tray_ = false, renumber_ = false;  // cheque_run(), as the order began
  std::vector<BroughtCheque> brought_;         // numbers the order brings (weighed from the tray)
  std::vector<BroughtCheque> renumbered_;      // those replaced by cheque_
  std::vector<Entry> entries_;
  std::vector<kdata::MCHRecord> written_;
};

}  // namespace kutil::posting_detail
