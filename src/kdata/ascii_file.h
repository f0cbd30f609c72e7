// A text file of the data library's file layer: one line per record.
//
// AsciiFile names its file by a zero-terminated name of 255 bytes (its own, or
// a caller's variable bound at construction) and carries one record, STRING,
// a line of 255 characters. Names and lines are Windows-1252 like every text of
// the system; names are converted to UTF-8 for the operating system.
//
// Operations return an int code (kOk is 0) and leave a Spanish text of the last
// error in error_text(); nothing throws.
//
//   code  AsciiFile::          meaning
//   0     kOk                  done
//   2     kFileNotFound        no file of that name
//   3     kPathNotFound        a folder of the path does not exist
//   4     kTooManyOpenFiles    the process has no descriptor left
//   5     kAccessDenied        permissions, or another opener's sharing
//   12    kInvalidMode         an access mode outside the table below
//   37    kFileNotOpen         the operation needs an open file
//   45    kInvalidName         the name is empty
//   52    kFileAlreadyOpen     this handle already has a file open
//   90    kSystemError         any other failure of the operating system
//
// Access modes are a mode byte: the low nibble is the access (0 read
// only, 1 write only, 2 read and write), the high nibble what others are denied
// (0x00 compatibility, 0x10 all, 0x20 writing, 0x30 reading, 0x40 nothing).
// The sharing is kept with advisory flock() locks, which bind only openers that
// take them, also between threads of one process:
//
//   deny all, deny reading, compatibility   LOCK_EX | LOCK_NB
//   deny writing, with write access         LOCK_EX | LOCK_NB
//   deny writing, read only                 LOCK_SH | LOCK_NB (readers share)
//   deny nothing                            no lock
//
// A lock that is taken elsewhere makes open() fail with kAccessDenied. So 0x22
// (read and write, others denied writing) excludes every other locking opener,
// and 0x10 (read only, all others denied) opens only a file that no other
// opener holds with a lock. create() and remove() take LOCK_EX for their work.
//
// On a network file system where flock() becomes a lock of the whole process,
// threads of one process do not exclude each other; processes still do.
//
// One AsciiFile belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace kdata {

class AsciiFile {
 public:
  // Result codes (the table above). kOk is the data library's kOk.
  static constexpr int kOk = 0;
  static constexpr int kFileNotFound = 2;
  static constexpr int kPathNotFound = 3;
  static constexpr int kTooManyOpenFiles = 4;
  static constexpr int kAccessDenied = 5;
  static constexpr int kInvalidMode = 12;
  static constexpr int kFileNotOpen = 37;
  static constexpr int kInvalidName = 45;
  static constexpr int kFileAlreadyOpen = 52;
  static constexpr int kSystemError = 90;

  // Access modes used by the system.
  static constexpr int kReadWriteDenyWrite = 0x22;
  static constexpr int kReadOnlyDenyAll = 0x10;

  using Name = text::ZText<255>;

  // The file is named by its own name().
  AsciiFile();
  // The file is named by `name`, which must outlive this object.
  explicit AsciiFile(Name& name);
  ~AsciiFile();  // closes the file
  AsciiFile(const AsciiFile&) = delete;
  AsciiFile& operator=(const AsciiFile&) = delete;

  // The record: one line.
  text::Text<255> STRING;

  Name& name() { return *name_; }
  const Name& name() const { return *name_; }

  // Opens the existing file named by name() with an access mode (see above).
  int open(int mode);
  // Closes the file if open. kOk, or the system's error when the close
  // reports that written data did not reach the file (the file is closed all
  // the same).
  int close();
  bool is_open() const { return fd_ >= 0; }

  // Creates the file empty, or empties an existing one, and leaves it closed.
  // kAccessDenied when another opener holds it.
  int create();
  // Deletes the file. kAccessDenied when another opener holds it.
  int remove();

  // Appends CLIP(STRING) and CR LF. Needs the file open with write access.
  int append();
  // Appends `bytes` as they are, lines and their CR LF made by the caller:
  // many lines in one write. Needs the file open with write access.
  int append_bytes(std::string_view bytes);

  // Forces what was appended to the open file onto the disk (fsync).
  int flush();

  // Renames the file named by name() to `destination` (a Windows-1252 path),
  // replacing it in one step. Needs the file closed. name() is not changed.
  int rename(std::string_view destination);

  // The size of the open file in bytes, into *bytes.
  int size(std::int64_t* bytes);

  // Copies the file named by name() byte for byte to `destination` (a
  // Windows-1252 path), replacing it. The copy is written beside the
  // destination, forced to disk, checked to hold as many bytes as the
  // original, and only then renamed over it: a failed copy (a full disk, a
  // short write) is removed and leaves the old destination as it was.
  int copy(std::string_view destination);

  // Gives the file named by name() the further name `destination` (a
  // Windows-1252 path), replacing it: a hard link when both are on one file
  // system, otherwise (EXDEV, or a file system without hard links) a copy
  // checked as copy() checks it. The new name is made beside the destination
  // and renamed over it, so a failure leaves nothing under it and an older
  // file of that name as it was. Nothing is forced to disk here: one
  // sync_folder() of the destination's folder does it for every name made so.
  int link_or_copy(std::string_view destination);

  // Forces to disk what was written on the file system that holds `folder`
  // (a Windows-1252 path), the folder's own entries included: syncfs(), then
  // fsync() of the folder.
  int sync_folder(std::string_view folder);

  // The last error's code and its text ("" after success).
  int error() const { return error_; }
  const std::string& error_text() const { return error_text_; }
  // The operating system's errno behind the last error; 0 when there is none
  // (success, or a failure of this layer's own, such as kFileNotOpen).
  int os_error() const { return os_error_; }

 private:
  int fail(int code, int os_errno, std::string_view what, std::string_view path);
  // copy() and the copy of link_or_copy(); `force` makes the copy fsync'ed.
  int copy_file(std::string_view destination, bool force);
  int ok();

  Name own_name_;
  Name* name_;
  int fd_ = -1;
  bool writable_ = false;
  int error_ = kOk;
  int os_error_ = 0;
  std::string error_text_;
};

}  // namespace kdata
