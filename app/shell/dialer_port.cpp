// Writing modem commands to a serial device.
//
// Relies on POSIX terminals: open(2) without O_CREAT so only an existing
// device opens, isatty/tcgetattr to make sure it is a terminal (the current
// settings are read to check, never changed), flock and TIOCEXCL for the
// exclusive use, poll for a bounded write. The port must never be read and
// the program must never block on it for good.
#include "app/shell/dialer_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/app_paths.h"
#include "platform/core/ini_file.h"

namespace kt7 {

std::string DialerDevicePath(int port_index) {
  if (port_index < 0 || port_index > 3) port_index = 0;
  const std::string port = "COM" + std::to_string(port_index + 1);
  IniFile ini(IniFileName());
  return ini.ReadString("SerialPorts", port, "/dev/ttyS" + std::to_string(port_index));
}

bool DialerPort::Open(const std::string& device) {
  Close();
  // Non-blocking so that a line without carrier cannot hang the open.
  int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  termios settings{};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd) ||
      ::tcgetattr(fd, &settings) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  return true;
}

bool DialerPort::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  int waited_ms = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (waited_ms >= 2000) return false;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 100);
    waited_ms += 100;
  }
  return true;
}

void DialerPort::Close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kt7
