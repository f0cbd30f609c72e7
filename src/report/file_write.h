// Writing the files a user sees, so that a failed write never destroys.
//
// Every output file (a PDF, a page file, the print file, a job list, a text
// file) reaches its name the same way: it is written whole under a temporary
// name of its own folder, forced to disk, and only then renamed over the
// target, whose folder is forced to disk after it. A full disk, a failed
// write or a kill leaves the target as it was, or absent if it was absent;
// never cut short, never emptied, never removed.
//
// A target that exists and is not a regular file (a device, a FIFO, a
// folder, or a link to one of them) is refused before anything is written:
// renaming over it would take its place, and writing through it would send
// the bytes elsewhere. A link to a regular file is followed: the file it
// names is replaced and the link stays.
//
// The temporary names are ".NAME.voq73-PID-START-XXXXXX": NAME the target's
// own name (cut to 100 bytes), PID and START the writing process and its
// start time (field 22 of /proc/PID/stat), six characters of mkstemp. The
// first write of a process into a folder removes from it the temporaries of
// this pattern whose writer is gone, as a kill leaves them.
//
// Nothing here is locked beyond what the file system does; two writers of
// one target each rename a whole file, and the later rename wins.
#pragma once

#include <string>
#include <string_view>

#include "report/status.h"

namespace report {

// Whether a file made whole is also forced to disk before it takes its name,
// and its folder after it. kLater leaves both to the caller, who syncs the
// folder's file system once for many files (see sync_folder()).
enum class Durability { kSynced, kLater };

// The folder that holds `path`: "." for a bare name, "/" for one at the root.
std::string folder_of(const std::string& path);

// Refuses a target that exists and is not a regular file, in a Spanish
// sentence that names `what` and `path`; ok for a regular file, a link to
// one, or a name not in use. Writes nothing.
Status check_output_target(const std::string& path, std::string_view what);

// One output file on its way to its name: made by begin() under a temporary
// name beside the target, written by the caller, put in place by commit().
// Destroyed without a commit (or after a failed one), it removes its
// temporary and leaves the target untouched. Move-only.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks `path` (check_output_target()), removes stale temporaries of its
  // folder, and creates the temporary, empty and open for writing. `what`
  // names the file in messages ("el PDF", "la lista de trabajo").
  static Status begin(const std::string& path, std::string_view what, OutputFile* out);

  // The temporary's descriptor, for writers that take one; and its path, for
  // writers that take a path (they write it whole and close their own handle).
  int fd() const { return fd_; }
  const std::string& temporary() const { return temporary_; }
  // The name the file takes: the path given, or the file a link names.
  const std::string& target() const { return target_; }

  // Appends bytes, going on after short writes and interruptions.
  Status write(std::string_view bytes);

  // Forces the temporary to disk (kSynced), closes it, renames it over the
  // target and forces the folder (kSynced). Fails with a Spanish sentence
  // "No se pudo escribir `what` `target` (reason)", the errno kept; the
  // target is then as it was.
  Status commit(Durability durability = Durability::kSynced);

  // Removes the temporary; the target stays as it was.
  void discard();

 private:
  Status failed(int e) const;

  int fd_ = -1;
  std::string temporary_;
  std::string target_;
  std::string what_;
};

// Writes `bytes` as the whole file `path` through an OutputFile: the target
// is replaced in one step when all is written, and left as it was otherwise.
Status write_whole_file(const std::string& path, std::string_view bytes, std::string_view what,
                        Durability durability = Durability::kSynced);

// Writes `bytes` into `fd`, a new file `path` of the caller's own (made with
// O_EXCL, empty, named by no one else), and closes it; a failure removes it.
// For the report's private page files only: it replaces nothing.
Status write_new_file(int fd, const std::string& path, std::string_view bytes,
                      std::string_view what);

// Moves the file `source` to the name `target`, replacing a regular file
// there in one step: a rename within one file system, or a copy made whole
// beside the target (and `source` removed) across two. The target is
// checked as check_output_target() does. The file is written once and
// moved, never linked. Nothing is forced to disk: the caller forces the
// file before and sync_folder() of the target's folder after.
Status move_into_place(const std::string& source, const std::string& target, std::string_view what);

// Removes `path` and forces its folder to disk, so that the removal outlives
// a crash. A name not in use is no error.
Status remove_durably(const std::string& path, std::string_view what);

// Forces the entries of `folder` to disk (fsync of the folder): the names
// made, replaced or removed there. The files' own bytes are the writer's to
// force; nothing else of the file system is.
Status sync_folder(const std::string& folder);

// Removes from `folder` the temporaries of this module's pattern whose
// writer process is gone, or, where the writer cannot be told, that are
// older than this process. Other files are never touched. Returns how many
// were removed. begin() and move_into_place() call it once per folder and
// process; callers need not.
int remove_stale_temporaries(const std::string& folder);

}  // namespace report
