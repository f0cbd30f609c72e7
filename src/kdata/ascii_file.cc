/*
 * Opens, writes, copies and deletes files through POSIX calls, converting each Windows-1252 name
 * to UTF-8 on the way. An open file holds its descriptor, and with it any flock() lock, until
 * close(). Creating, renaming and removing refuse to run while this object has a file open;
 * copying and linking go by name and ignore the descriptor. Results pass through ok() and fail(),
 * which replace the code, errno and text of the call before, so an error must be read before the
 * next operation.
 */
#include "kdata/ascii_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace kdata {

namespace {

std::string os_path(std::string_view cp1252) { return text::to_utf8(cp1252); }

// Writes all of data, going on after interruptions and short writes.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// True when the folder that would hold path exists.
bool parent_exists(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // A bare name lies in the current folder. For "/x" the parent is "/", not an empty text.
  if (slash == std::string::npos) return true;
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The flock() operation that keeps a mode's sharing; 0 for no lock, -1 for a
// mode outside the table of the header.
int lock_for(int mode) {
  // The low four bits are the access, the next four the sharing: 0x42 is access 2 with sharing
  // 0x40, so no lock; 0x12 is access 2 with 0x10, so an exclusive one.
  int access = mode & 0x0F;
  int deny = mode & 0xF0;
  if (access > 2 || deny > 0x40 || (mode & ~0xFF) != 0) return -1;
  switch (deny) {
    case 0x40:
      return 0;
    case 0x20:
      // Readers that deny only writing can share the file with each other; a writer needs it
      // alone.
      return access == 0 ? LOCK_SH : LOCK_EX;
    default:
      return LOCK_EX;  // deny all, deny reading, compatibility
  }
}

}  // namespace

AsciiFile::AsciiFile() : name_(&own_name_) {}
// Keeps the address of the caller's Name, which must outlive this object. The name is read afresh
// by each operation, so a change counts from the next call on.
AsciiFile::AsciiFile(Name& name) : name_(&name) {}
AsciiFile::~AsciiFile() { close(); }

int AsciiFile::ok() {
  error_ = kOk;
  os_error_ = 0;
  error_text_.clear();
  return kOk;
}

// A negative code asks for one derived from os_errno; any other code stands as given. Returning
// the code lets callers end with "return fail(...)".
int AsciiFile::fail(int code, int os_errno, std::string_view what, std::string_view path) {
  if (code < 0) {
    switch (os_errno) {
      case ENOENT:
        // ENOENT does not say which part is missing, so the folder is looked up: for "/a/b.txt"
        // the answer is file not found if "/a" exists, path not found if it does not.
        code = parent_exists(os_path(path)) ? kFileNotFound : kPathNotFound;
        break;
      case ENOTDIR:
        code = kPathNotFound;
        break;
      case EACCES:
      case EPERM:
      case EISDIR:
      case EROFS:
      case ETXTBSY:
        code = kAccessDenied;
        break;
      case EMFILE:
      case ENFILE:
        code = kTooManyOpenFiles;
        break;
      case ENAMETOOLONG:
        code = kInvalidName;
        break;
      default:
        code = kSystemError;
        break;
    }
  }
  error_ = code;
  os_error_ = os_errno;
  switch (code) {
    case kFileNotFound:
      error_text_ = fmt::format("No se encontró el archivo {}", path);
      break;
    case kPathNotFound:
      error_text_ = fmt::format("No existe la carpeta del archivo {}", path);
      break;
    case kTooManyOpenFiles:
      error_text_ = fmt::format("Demasiados archivos abiertos al abrir {}", path);
      break;
    case kAccessDenied:
      // EWOULDBLOCK comes from a refused flock(): the file is held by another opener, not barred
      // by permissions.
      error_text_ = os_errno == EWOULDBLOCK
                        ? fmt::format("El archivo {} está en uso por otro proceso", path)
                        : fmt::format("Acceso denegado al archivo {}", path);
      break;
    case kInvalidMode:
      error_text_ = fmt::format("Modo de acceso no válido para {}", path);
      break;
    case kFileNotOpen:
      error_text_ = "El archivo no está abierto";
      break;
    case kInvalidName:
      error_text_ = fmt::format("Nombre de archivo no válido: '{}'", path);
      break;
    case kFileAlreadyOpen:
      error_text_ = fmt::format("El archivo {} ya está abierto", path);
      break;
    default:
      error_text_ = fmt::format("Error del sistema al {} el archivo {} (errno {}: {})", what, path,
                                os_errno, std::strerror(os_errno));
      break;
  }
  return code;
}

int AsciiFile::open(int mode) {
  std::string_view name = name_->view();
  // A second open would overwrite fd_ and leak the first descriptor together with its lock.
  if (fd_ >= 0) return fail(kFileAlreadyOpen, 0, "abrir", name);
  if (name.empty()) return fail(kInvalidName, 0, "abrir", name);
  int lock = lock_for(mode);
  if (lock < 0) return fail(kInvalidMode, 0, "abrir", name);
  int access = mode & 0x0F;
  // Writing modes carry O_APPEND, so each write lands at the current end. There is no O_CREAT: a
  // missing file is an error here, and create() is what makes one.
  int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY | O_APPEND : O_RDWR | O_APPEND;
  // O_CLOEXEC keeps a program started later from inheriting the descriptor, and the lock with it.
  int fd = ::open(os_path(name).c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(-1, errno, "abrir", name);
  struct stat st {};
  // open() accepts a folder for reading, so folders have to be refused here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(kAccessDenied, EISDIR, "abrir", name);
  }
  // LOCK_NB fails at once where the call would otherwise wait. The lock is advisory: it holds back
  // only openers that use flock() too.
  if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
    // Saved first, because close() may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(e == EWOULDBLOCK ? kAccessDenied : -1, e, "abrir", name);
  }
  // Set only after all checks have passed, so a failed open leaves the object closed.
  fd_ = fd;
  writable_ = access != 0;
  return ok();
}

int AsciiFile::close() {
  // Closing a file that is not open is a success, which lets the destructor call this without a
  // test.
  if (fd_ < 0) return ok();
  // Closing drops the lock. Linux releases the descriptor even when close()
  // fails, so it is never closed twice; EINTR loses nothing.
  int rc = ::close(fd_);
  int e = errno;
  fd_ = -1;
  // Kept before the reset: a failed close after writing is reported as a write error.
  bool wrote = writable_;
  writable_ = false;
  if (rc != 0 && e != EINTR) return fail(-1, e, wrote ? "escribir" : "cerrar", name_->view());
  return ok();
}

int AsciiFile::flush() {
  std::string_view name = name_->view();
  if (fd_ < 0) return fail(kFileNotOpen, 0, "guardar", name);
  if (::fsync(fd_) != 0) return fail(-1, errno, "guardar", name);
  return ok();
}

int AsciiFile::rename(std::string_view destination) {
  std::string_view name = name_->view();
  if (fd_ >= 0) return fail(kFileAlreadyOpen, 0, "renombrar", name);
  if (name.empty()) return fail(kInvalidName, 0, "renombrar", name);
  if (destination.empty()) return fail(kInvalidName, 0, "renombrar", destination);
  // An existing destination is replaced. Across file systems rename() fails with EXDEV, which is
  // reported as a system error.
  if (::rename(os_path(name).c_str(), os_path(destination).c_str()) != 0)
    return fail(-1, errno, "renombrar", name);
  return ok();
}

int AsciiFile::create() {
  std::string_view name = name_->view();
  if (fd_ >= 0) return fail(kFileAlreadyOpen, 0, "crear", name);
  if (name.empty()) return fail(kInvalidName, 0, "crear", name);
  // Truncate only once the file is ours: O_TRUNC would empty a file that
  // another opener holds.
  int fd = ::open(os_path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  // With O_CREAT a missing file is no error, so ENOENT points to the folder.
  if (fd < 0) return fail(errno == ENOENT ? kPathNotFound : -1, errno, "crear", name);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e == EWOULDBLOCK ? kAccessDenied : -1, e, "crear", name);
  }
  if (::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return fail(-1, e, "crear", name);
  }
  ::close(fd);
  // The file now exists and is empty, but this object holds nothing open; writing needs open()
  // next.
  return ok();
}

int AsciiFile::remove() {
  std::string_view name = name_->view();
  if (fd_ >= 0) return fail(kFileAlreadyOpen, 0, "borrar", name);
  if (name.empty()) return fail(kInvalidName, 0, "borrar", name);
  std::string path = os_path(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Deleting depends on rights over the folder, not the file. A file that may not be read is
  // therefore still unlinked, without the lock test.
  if (fd < 0 && errno != EACCES) return fail(-1, errno, "borrar", name);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e == EWOULDBLOCK ? kAccessDenied : -1, e, "borrar", name);
  }
  // Done while the lock is still held, so a cooperating opener cannot lock the file between the
  // test and the removal.
  int rc = ::unlink(path.c_str());
  int e = errno;
  if (fd >= 0) ::close(fd);
  if (rc != 0) return fail(-1, e, "borrar", name);
  return ok();
}

int AsciiFile::append() {
  std::string_view name = name_->view();
  if (fd_ < 0) return fail(kFileNotOpen, 0, "escribir", name);
  if (!writable_) return fail(kAccessDenied, 0, "escribir", name);
  // Text and line end go out as one buffer: "ab" becomes four bytes.
  std::string line(STRING.clip());
  line += "\r\n";
  if (!write_all(fd_, line.data(), line.size())) return fail(-1, errno, "escribir", name);
  return ok();
}

// Writes the bytes as given, with no clipping and no line end.
int AsciiFile::append_bytes(std::string_view bytes) {
  std::string_view name = name_->view();
  if (fd_ < 0) return fail(kFileNotOpen, 0, "escribir", name);
  if (!writable_) return fail(kAccessDenied, 0, "escribir", name);
  if (!write_all(fd_, bytes.data(), bytes.size())) return fail(-1, errno, "escribir", name);
  return ok();
}

int AsciiFile::size(std::int64_t* bytes) {
  std::string_view name = name_->view();
  if (fd_ < 0) return fail(kFileNotOpen, 0, "medir", name);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(-1, errno, "medir", name);
  *bytes = static_cast<std::int64_t>(st.st_size);
  return ok();
}

int AsciiFile::copy(std::string_view destination) { return copy_file(destination, true); }

// With force the data is flushed to disk before the copy takes its final name. copy() asks for
// that; link_or_copy() does not, which leaves flushing to a later sync_folder().
int AsciiFile::copy_file(std::string_view destination, bool force) {
  std::string_view name = name_->view();
  if (name.empty()) return fail(kInvalidName, 0, "copiar", name);
  if (destination.empty()) return fail(kInvalidName, 0, "copiar", destination);
  int in = ::open(os_path(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(-1, errno, "copiar", name);
  struct stat st {};
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    return fail(kAccessDenied, EISDIR, "copiar", name);
  }
  std::string target = os_path(destination);
  // Placed beside the target so that the final rename stays on one file system: the target name
  // shows either the old file or the complete copy.
  std::string temp = target + ".XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fail(e == ENOENT ? kPathNotFound : -1, e, "copiar", destination);
  }
  char buf[65536];
  int e = 0;
  std::int64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buf, static_cast<std::size_t>(n))) {
      e = errno;
      break;
    }
    copied += n;
  }
  ::close(in);
  // mkostemp() creates the file for its owner only, so the source's read and write bits are
  // restored. Execute bits are dropped: 0755 becomes 0644.
  if (e == 0 && ::fchmod(out, st.st_mode & 0666) != 0) e = errno;
  if (e == 0 && force && ::fsync(out) != 0) e = errno;
  // What the file system holds must be what was read, and what was read the
  // size the file had when it was opened: a copy that grew or shrank on its
  // way is no copy.
  struct stat written {};
  bool short_copy = false;
  // The first error stays in e and turns off the remaining steps, except closing and cleaning up.
  if (e == 0 && ::fstat(out, &written) != 0) e = errno;
  if (e == 0 && (copied != st.st_size || written.st_size != st.st_size)) short_copy = true;
  // A delayed write error may surface only at close, so it too must stop the rename.
  if (::close(out) != 0 && e == 0) e = errno;
  if (e == 0 && !short_copy && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
  if (e != 0 || short_copy) {
    ::unlink(temp.c_str());  // a partial copy never stays behind
    if (e != 0) return fail(-1, e, "copiar", destination);
    // No system call failed here, so EIO is supplied and the general text is then replaced by one
    // with both sizes.
    fail(kSystemError, EIO, "copiar", destination);
    error_text_ = fmt::format("La copia {} tiene {} bytes y el archivo {} tiene {}", destination,
                              static_cast<std::int64_t>(written.st_size), name,
                              static_cast<std::int64_t>(st.st_size));
    return error_;
  }
  return ok();
}

// After a link both names are the same file, so a later write through one shows in the other; only
// the fallback makes independent data.
int AsciiFile::link_or_copy(std::string_view destination) {
  std::string_view name = name_->view();
  if (name.empty()) return fail(kInvalidName, 0, "copiar", name);
  if (destination.empty()) return fail(kInvalidName, 0, "copiar", destination);
  const std::string source = os_path(name);
  const std::string target = os_path(destination);
  // link(2): EXDEV across file systems, EPERM on one without hard links,
  // EMLINK when the file has all the links it may have.
  auto no_link = [](int error) { return error == EXDEV || error == EPERM || error == EMLINK; };
  // A free name takes the link at once. A name in use is replaced whole, by a
  // link under a free name beside it (mkstemp finds one) renamed over it; that
  // way also tells a missing folder from a missing page.
  int e = ::link(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (e == 0) return ok();
  if (no_link(e)) return copy_file(destination, false);
  std::string temp;
  // Starts as EEXIST so that the loop runs at least once. The temporary name is released before
  // link() takes it, so another process may grab it in between; that gives EEXIST again and a new
  // try, eight at most.
  e = EEXIST;
  for (int attempt = 0; attempt < 8 && e == EEXIST; ++attempt) {
    temp = target + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno == ENOENT ? kPathNotFound : -1, errno, "copiar", destination);
    ::close(fd);
    ::unlink(temp.c_str());
    e = ::link(source.c_str(), temp.c_str()) == 0 ? 0 : errno;
  }
  if (no_link(e)) return copy_file(destination, false);
  // mkostemp() has just worked in the target folder, so ENOENT can only concern the source.
  if (e != 0) return fail(e == ENOENT ? kFileNotFound : -1, e, "copiar", name);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    e = errno;
    ::unlink(temp.c_str());
    return fail(-1, e, "copiar", destination);
  }
  // rename() of two names of one file does nothing and leaves the temporary.
  ::unlink(temp.c_str());
  return ok();
}

int AsciiFile::sync_folder(std::string_view folder) {
  if (folder.empty()) return fail(kInvalidName, 0, "guardar", folder);
  int fd = ::open(os_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(-1, errno, "guardar", folder);
  int e = 0;
  // syncfs() flushes the whole file system that holds the folder, so one call covers many files
  // written before it.
  if (::syncfs(fd) != 0) e = errno;
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  ::close(fd);
  if (e != 0) return fail(-1, e, "guardar", folder);
  return ok();
}

}  // namespace kdata
