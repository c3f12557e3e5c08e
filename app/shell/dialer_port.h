// The modem port of the phone dialer: "COM1" to "COM4" as serial devices.
//
// The ports map to /dev/ttyS0 .. /dev/ttyS3 unless "KT7.ini" names another
// device for a port in section "SerialPorts" (keys "COM1" .. "COM4", for
// example COM1=/dev/ttyUSB0). A port is opened for writing only, as an
// existing terminal device (never created, never a plain file), exclusively
// (a second dial, here or in a cooperating program, is refused while one is
// in progress), with the line settings it already has: nothing is set and
// nothing is ever read.
#pragma once

#include <string>
#include <string_view>

namespace kt7 {

// The device of port index 0..3 (COM1..COM4) under the ini file's
// overrides.
std::string DialerDevicePath(int port_index);

class DialerPort {
 public:
  DialerPort() = default;
  ~DialerPort() { Close(); }
  DialerPort(const DialerPort&) = delete;
  DialerPort& operator=(const DialerPort&) = delete;

  // False when the device is missing, is no terminal, or is in use.
  bool Open(const std::string& device);
  // Writes all the bytes in one write; false when they did not all go out
  // within two seconds.
  bool Write(std::string_view bytes);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kt7
