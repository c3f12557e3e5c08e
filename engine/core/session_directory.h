// TSessionDirectory: what a session needs of the database directories it
// owns. The directory itself (TDataDirectory, data_directory.h) sits in the
// storage layer above the session, since it holds the shared tables, the
// folder's lock file and the journals; the session makes one through the
// factory the storage layer puts in StorageOps() (data_engine.h), counts its
// uses and frees it.
//
// Threads: as the session's (one thread at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/support/safe_object.h"

namespace kt7 {

class TDataDirectory;
class TDataSession;

class TSessionDirectory : public TSafeObject {
 public:
  TSessionDirectory(std::string name, std::string path)
      : name_(std::move(name)), path_(std::move(path)) {}

  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  int32_t RemoteHandle = 0;     // the server's handle of a remote directory
  bool KeepTablesOpen = false;  // tables stay open after their last cursor closes
  uint32_t UseCount = 0;        // raised and lowered by the session

  // The read-only flag of a remote directory, from the server's open reply.
  virtual void SetRemoteReadOnly(bool value) = 0;
  // Gives the last registered statement to the caller (null when none): the
  // session frees statements this way before any directory, since a
  // statement gives back uses of directories as it goes.
  virtual std::unique_ptr<TSafeObject> TakeStatement() = 0;
  // The storage object this is.
  virtual TDataDirectory* Directory() = 0;

 protected:
  std::string name_;
  std::string path_;
};

// A new directory of the session from the storage layer's factory; a program
// without the storage layer has none to make (std::logic_error).
std::unique_ptr<TSessionDirectory> MakeSessionDirectory(TDataSession* session,
                                                        std::string_view path,
                                                        std::string_view name);

// One directory a session owns, read as a pointer to the storage object.
class TOwnedDirectory {
 public:
  explicit TOwnedDirectory(std::unique_ptr<TSessionDirectory> directory)
      : directory_(std::move(directory)), data_(directory_->Directory()) {}

  TDataDirectory* get() const { return data_; }
  TDataDirectory* operator->() const { return data_; }
  TSessionDirectory& Owned() const { return *directory_; }

 private:
  std::unique_ptr<TSessionDirectory> directory_;
  TDataDirectory* data_;
};

}  // namespace kt7
