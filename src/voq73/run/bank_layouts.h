// The cheque forms of a run: the layout each selected order prints on.
//
// An order prints on the layout that its paying account (BCT, by bank, branch
// and account) names in BCT.FORMATO, and on the built-in layout when the
// account names none. FORMATO is an absolute path or a name inside the folder
// of the setting RPT:DirFormatos.
//
// read() takes the paying account of every selected order as the voucher loop
// will (the first non-blank bank, branch and account of its detail rows), and
// reads and checks every layout those accounts name before the loop starts:
// one that cannot be used refuses the run, with a stop message and an
// error-log record naming the account, the file, the line and the reason.
// Used on the run's thread only.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "report/layout.h"

namespace voq73 {

class BankLayouts {
 public:
  BankLayouts();

  // The layouts of the selection in GLO:QGCIG. False, after the message and
  // the record, when one cannot be used.
  bool read();

  // Every layout read, by name; the built-in one is always there, under "".
  const std::map<std::string, report::Layout>& layouts() const { return layouts_; }

  // The name of the layout the account prints on; "" for the built-in one.
  // Texts of the run (Windows-1252), trailing blanks ignored.
  const std::string& layout_of(std::string_view bank, std::string_view branch,
                               std::string_view account) const;

 private:
  std::map<std::string, std::string> by_account_;  // account key -> layout name
  std::map<std::string, report::Layout> layouts_;
};

// An account that names a layout in BCT.FORMATO, and the file it names.
struct AccountLayout {
  std::string bank, branch, account;  // UTF-8, trailing blanks cut
  std::string path;                   // the layout file (UTF-8), found as a run finds it
};

// Every account of BCT that names a layout, in key order, on the calling
// thread's open session. False with `why` (UTF-8) when BCT cannot be read or
// a name has no folder to be found in.
bool accounts_with_layouts(std::vector<AccountLayout>* accounts, std::string* why);

}  // namespace voq73
